#pragma once

#include "shared/engine/MpeChannelAllocator.h"

#include <cstddef>

namespace marvane
{
/** Host MPE input keeps the member channel (2..16) it arrives on, and no two sounding notes share
    a member channel's bend: a note of the instrument's own there would take the newcomer's bend,
    and with the same note number its release. So before a host note-on on a member channel sounds,
    endOwnNotes (channel) ends the instrument's own notes there, as stolen voices with their
    events; the host's own notes on the channel share it by the host's choice and stay. Called
    only while the allocator has the channel in use; the host note then claims it as usual. */
template <typename EndOwnNotes>
void yieldMemberChannelToHost (int channel, const MpeChannelAllocator& allocator, EndOwnNotes&& endOwnNotes)
{
    constexpr int first = (int) MpeChannelAllocator::firstMemberChannel;
    if (channel < first || channel > (int) MpeChannelAllocator::lastMemberChannel
        || allocator.useCount[(size_t) (channel - first)] == 0)
        return;
    endOwnNotes (channel);
}

/** Host notes an instrument passes through to the synthesiser, and the member channels the
    allocator keeps for them, so that no voice of the instrument's own takes a channel on which a
    host note sounds and bends it. A release-all of the instrument's own notes resets the
    allocator; restore then claims again for every host note that still sounds. Plain data. */
struct HostNoteClaims
{
    /** A host note-on passed through. claim: its member channel (2..16) is reserved while it
        sounds. False for a note already sounding, which keeps its one claim. */
    bool noteOn (int channel, int note, MpeChannelAllocator& allocator, bool claim) noexcept
    {
        if (notes.test (channel, note))
            return false;
        notes.set (channel, note);
        if (claim && channel >= (int) MpeChannelAllocator::firstMemberChannel
            && channel <= (int) MpeChannelAllocator::lastMemberChannel)
        {
            claims.set (channel, note);
            allocator.allocate ((uint32_t) channel);
        }
        return true;
    }

    /** A host note-off: false when the note was not sounding. Its claim goes with it. */
    bool noteOff (int channel, int note, MpeChannelAllocator& allocator) noexcept
    {
        if (! notes.test (channel, note))
            return false;
        notes.clear (channel, note);
        if (claims.test (channel, note))
        {
            claims.clear (channel, note);
            allocator.release ((uint32_t) channel);
        }
        return true;
    }

    /** Every host note of the channel ended (an all-notes-off went to the synthesiser). */
    void channelEnded (int channel, MpeChannelAllocator& allocator) noexcept
    {
        for (int note = 0; note < 128; ++note)
            noteOff (channel, note, allocator);
    }

    /** After allocator.reset(): the sounding host notes claim their channels again (none when
        claim is false, as in single-channel output). */
    void restore (MpeChannelAllocator& allocator, bool claim) noexcept
    {
        claims.clearNoteTable();
        if (! claim)
            return;
        for (int channel = (int) MpeChannelAllocator::firstMemberChannel;
             channel <= (int) MpeChannelAllocator::lastMemberChannel; ++channel)
            for (int note = 0; note < 128; ++note)
                if (notes.test (channel, note))
                {
                    claims.set (channel, note);
                    allocator.allocate ((uint32_t) channel);
                }
    }

    bool sounds (int channel, int note) const noexcept { return notes.test (channel, note); }

    NoteSet notes;  // sounding host notes, every channel
    NoteSet claims; // those whose member channel the allocator holds for them
};
} // namespace marvane
