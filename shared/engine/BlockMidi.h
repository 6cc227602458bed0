#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>

namespace marvane
{
/** One block's outgoing MIDI, built at a cost linear in its events and handed to the host in
    time order.

    juce::MidiBuffer::addEvent scans the buffer from its start for every event, so a block of n
    events costs n squared. Here an event is appended to fixed arrays, and the block is put in
    time order once, when it is read or written out: a stable sort by sample position (radix, so
    linear too), which keeps events at the same sample in the order they were added, exactly as
    addEvent keeps them. The bytes that reach the host are the ones addEvent would have made.

    All storage is allocated in the constructor, off the audio thread. A block that outgrows it
    still goes out whole, through a juce::MidiBuffer (which may then allocate): size the capacity
    for the worst case the instrument's rings and fan-out allow. */
class BlockMidi
{
public:
    BlockMidi (int maxEvents, int maxBytes);

    BlockMidi (const BlockMidi&) = delete;
    BlockMidi& operator= (const BlockMidi&) = delete;

    void clear() noexcept;

    /** As juce::MidiBuffer::addEvent: the message's real length is taken from its bytes, an empty
        one is ignored, and one of 64 KB or more is refused. */
    bool addEvent (const void* data, int maxBytes, int samplePosition) noexcept;
    bool addEvent (const juce::MidiMessage& m, int samplePosition) noexcept
    {
        return addEvent (m.getRawData(), m.getRawDataSize(), samplePosition);
    }

    bool isEmpty() const noexcept { return numEvents == 0 && ! spilled; }
    int getNumEvents() const noexcept;

    /** Replaces the host buffer's content with this block in time order. The host's buffer is
        swapped with a reserved one, never grown: the host's own storage (of a size nobody knows)
        is parked, and the host and this block then trade the two reserved storages. */
    void writeTo (juce::MidiBuffer& host) noexcept;

    /** The block in time order, for reading (a performance port copy, a test). */
    juce::MidiBufferIterator begin() const noexcept { return ordered().cbegin(); }
    juce::MidiBufferIterator end() const noexcept { return ordered().cend(); }
    const juce::MidiBuffer& ordered() const noexcept;

    int eventCapacity() const noexcept { return maxEvents; }
    /** Bytes a juce::MidiBuffer needs to hold a block that fills this one. */
    size_t hostBytesNeeded() const noexcept { return hostBytes; }

private:
    struct Entry
    {
        int32_t sample;
        uint32_t offset;
        uint32_t size;
    };

    void sortEntries() const noexcept;
    void writeEntries (juce::MidiBuffer& target) const noexcept;
    void spill() noexcept;

    int maxEvents;
    int maxBytes;
    size_t hostBytes;
    std::unique_ptr<Entry[]> entries, scratch;
    std::unique_ptr<uint8_t[]> bytes;
    mutable int numEvents = 0;
    int numBytes = 0;
    mutable int32_t lastSample = 0;
    int32_t minSample = 0, maxSample = 0;
    mutable bool inOrder = true;
    mutable bool built = false;
    bool spilled = false;
    mutable juce::MidiBuffer orderedMidi; // the block in time order (or, once spilled, the block itself)
    juce::MidiBuffer spare;               // reserved room for a host whose buffer is short
    const uint8_t* ownStorage[2] {};      // the two reserved storages, told apart from a host's

    bool isOwn (const juce::MidiBuffer& b) const noexcept
    {
        return b.data.begin() != nullptr && (b.data.begin() == ownStorage[0] || b.data.begin() == ownStorage[1]);
    }
};
} // namespace marvane
