/*
 * Grants member channels by counting the notes on each, and keeps note sets as bits. Each
 * successful allocate adds one to a channel's count through grant, so it has to be matched by one
 * release. A takeover leaves the earlier notes counted, and their releases are still due.
 */
#include "shared/engine/MpeChannelAllocator.h"

namespace marvane
{
MpeChannelAllocator::Allocation MpeChannelAllocator::grant (uint32_t index, bool reserved, uint32_t stolen) noexcept
{
    ++useCount[index];
    // This cannot drop a reservation: unreserved grants come only from free channels or from those
    // with busy at 0.
    busy[index] = reserved ? 1 : 0;
    ++clock;
    lastUse[index] = clock;
    return { index + firstMemberChannel, stolen };
}

MpeChannelAllocator::Allocation MpeChannelAllocator::allocate (uint32_t requested) noexcept
{
    // A voice that arrives on a member channel keeps it, even when that channel already sounds.
    if (requested >= firstMemberChannel && requested <= lastMemberChannel)
        return grant (requested - firstMemberChannel, true, 0);

    // The search starts after the last channel granted by turn or takeover, so free channels are
    // used in rotation: cursor 14 gives channel 16, then wraps to channel 2.
    for (uint32_t i = 0; i < memberChannels; ++i)
    {
        const auto index = (cursor + i) % memberChannels;
        if (useCount[index] == 0)
        {
            cursor = (index + 1) % memberChannels;
            return grant (index, false, 0);
        }
    }

    // All in use: take over the unreserved channel granted longest ago (lowest channel on a tie).
    uint32_t oldest = memberChannels;
    for (uint32_t index = 0; index < memberChannels; ++index)
        if (busy[index] == 0 && (oldest == memberChannels || lastUse[index] < lastUse[oldest]))
            oldest = index;

    // With all fifteen reserved, the caller gets channel 0 and no count changes.
    if (oldest == memberChannels)
        return {};

    cursor = (oldest + 1) % memberChannels;
    return grant (oldest, false, oldest + firstMemberChannel);
}

void MpeChannelAllocator::release (uint32_t channel) noexcept
{
    if (channel < firstMemberChannel || channel > lastMemberChannel)
        return;
    const auto index = channel - firstMemberChannel;
    // A surplus release stops at zero; the unsigned count would otherwise wrap and keep the
    // channel in use.
    if (useCount[index] > 0)
        --useCount[index];
    if (useCount[index] == 0)
        busy[index] = 0;
}

void MpeChannelAllocator::reset() noexcept
{
    useCount = {};
    busy = {};
    lastUse = {};
    clock = 0;
    cursor = 0;
}

bool NoteSet::bitIndex (int channel, int note, uint32_t& index) noexcept
{
    if (channel < 1 || channel > 16 || note < 0 || note > 127)
        return false;
    // Channel 2, note 60 is bit 188, which is word 5, bit 28.
    index = (uint32_t) (channel - 1) * 128u + (uint32_t) note;
    return true;
}

void NoteSet::set (int channel, int note) noexcept
{
    uint32_t index = 0;
    if (bitIndex (channel, note, index))
        bits[index >> 5] |= 1u << (index & 31u);
}

void NoteSet::clear (int channel, int note) noexcept
{
    uint32_t index = 0;
    if (bitIndex (channel, note, index))
        bits[index >> 5] &= ~(1u << (index & 31u));
}

bool NoteSet::test (int channel, int note) const noexcept
{
    uint32_t index = 0;
    return bitIndex (channel, note, index) && (bits[index >> 5] & (1u << (index & 31u))) != 0;
}

void NoteSet::clearNoteTable() noexcept
{
    bits = {};
    flag = 0;
}

bool NoteSet::isEmpty() const noexcept
{
    // The flag byte has no part in this test.
    for (auto word : bits)
        if (word != 0)
            return false;
    return true;
}
} // namespace marvane
