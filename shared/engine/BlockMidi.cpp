#include "shared/engine/BlockMidi.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace marvane
{
namespace
{
constexpr size_t headerBytes = sizeof (int32_t) + sizeof (uint16_t); // juce::MidiBuffer's event header

// The length juce::MidiBuffer::addEvent keeps of a message, so that the host gets the same bytes.
int actualEventLength (const uint8_t* data, int maxBytes) noexcept
{
    const auto byte = (unsigned int) *data;
    if (byte == 0xf0 || byte == 0xf7)
    {
        int i = 1;
        while (i < maxBytes)
            if (data[i++] == 0xf7)
                break;
        return i;
    }
    if (byte == 0xff)
    {
        if (maxBytes == 1)
            return 1;
        const auto var = juce::MidiMessage::readVariableLengthValue (data + 1, maxBytes - 1);
        return std::min (maxBytes, var.value + 2 + var.bytesUsed);
    }
    if (byte >= 0x80)
        return std::min (maxBytes, juce::MidiMessage::getMessageLengthFromFirstByte ((uint8_t) byte));
    return 0;
}
} // namespace

BlockMidi::BlockMidi (int maxEventCount, int maxByteCount)
    : maxEvents (std::max (1, maxEventCount)),
      maxBytes (std::max (1, maxByteCount)),
      hostBytes ((size_t) maxEvents * headerBytes + (size_t) maxBytes),
      entries (new Entry[(size_t) maxEvents]),
      scratch (new Entry[(size_t) maxEvents]),
      bytes (new uint8_t[(size_t) maxBytes])
{
    orderedMidi.ensureSize (hostBytes);
    spare.ensureSize (hostBytes);
    ownStorage[0] = orderedMidi.data.begin();
    ownStorage[1] = spare.data.begin();
}

void BlockMidi::clear() noexcept
{
    numEvents = 0;
    numBytes = 0;
    inOrder = true;
    built = false;
    spilled = false;
}

bool BlockMidi::addEvent (const void* data, int maxByteCount, int samplePosition) noexcept
{
    const auto* d = static_cast<const uint8_t*> (data);
    const int size = actualEventLength (d, maxByteCount);
    if (size <= 0)
        return true;
    if (size > std::numeric_limits<uint16_t>::max())
        return false;

    if (! spilled && (numEvents == maxEvents || numBytes + size > maxBytes))
        spill();
    if (spilled)
        return orderedMidi.addEvent (d, size, samplePosition);

    if (numEvents == 0)
        minSample = maxSample = samplePosition;
    else
    {
        inOrder = inOrder && samplePosition >= lastSample;
        minSample = std::min (minSample, samplePosition);
        maxSample = std::max (maxSample, samplePosition);
    }
    lastSample = samplePosition;
    entries[(size_t) numEvents++] = { samplePosition, (uint32_t) numBytes, (uint32_t) size };
    std::memcpy (bytes.get() + numBytes, d, (size_t) size);
    numBytes += size;
    built = false;
    return true;
}

int BlockMidi::getNumEvents() const noexcept { return spilled ? orderedMidi.getNumEvents() : numEvents; }

void BlockMidi::sortEntries() const noexcept
{
    if (inOrder)
        return;
    // Least significant digit first, eight bits a pass: each pass is stable, so equal sample
    // positions keep the order in which they were added. A block of up to 256 samples takes one
    // pass, one of up to 65536 two.
    const auto range = (uint32_t) ((int64_t) maxSample - (int64_t) minSample);
    Entry* from = entries.get();
    Entry* to = scratch.get();
    for (int shift = 0; shift < 32 && (range >> shift) != 0; shift += 8)
    {
        int count[257] {};
        for (int i = 0; i < numEvents; ++i)
            ++count[(((uint32_t) (from[i].sample - minSample)) >> shift & 0xFF) + 1];
        for (int b = 0; b < 256; ++b)
            count[b + 1] += count[b];
        for (int i = 0; i < numEvents; ++i)
            to[count[((uint32_t) (from[i].sample - minSample)) >> shift & 0xFF]++] = from[i];
        std::swap (from, to);
    }
    if (from != entries.get())
        std::copy (from, from + numEvents, entries.get());
    inOrder = true;
    lastSample = maxSample;
}

void BlockMidi::writeEntries (juce::MidiBuffer& target) const noexcept
{
    size_t total = 0;
    for (int i = 0; i < numEvents; ++i)
        total += headerBytes + entries[(size_t) i].size;
    // Within the reserve this only moves the end marker: the reserve covers a full block.
    target.data.resize ((int) total);
    auto* out = target.data.getRawDataPointer();
    for (int i = 0; i < numEvents; ++i)
    {
        const auto& e = entries[(size_t) i];
        juce::writeUnaligned<int32_t> (out, e.sample);
        juce::writeUnaligned<uint16_t> (out + sizeof (int32_t), (uint16_t) e.size);
        std::memcpy (out + headerBytes, bytes.get() + e.offset, e.size);
        out += headerBytes + e.size;
    }
}

const juce::MidiBuffer& BlockMidi::ordered() const noexcept
{
    if (! built && ! spilled)
    {
        sortEntries();
        orderedMidi.data.clearQuick();
        writeEntries (orderedMidi);
        built = true;
    }
    return orderedMidi;
}

void BlockMidi::spill() noexcept
{
    // Past the worst case the fixed arrays were sized for: the block carries on in a MidiBuffer,
    // whole and in order, at addEvent's cost.
    ordered();
    spilled = true;
}

void BlockMidi::writeTo (juce::MidiBuffer& host) noexcept
{
    ordered();
    host.swapWith (orderedMidi);
    // What came back is the host's old storage. When it is not one of the reserved two, it is
    // parked in place of the spare, which carries the next block.
    if (! isOwn (orderedMidi) && isOwn (spare))
        orderedMidi.swapWith (spare);
    orderedMidi.clear();
    clear();
}
} // namespace marvane
