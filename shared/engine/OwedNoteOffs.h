#pragma once

#include "shared/engine/MpeChannelAllocator.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace marvane
{
/** Output notes that a re-prepare cut off before their note-off went out (prepareToPlay runs on
    the message thread and may not write MIDI): the next block sends them first, so that the
    synthesiser never keeps a note the instrument forgot. Counted per note-on: two note-ons of
    one channel and note are owed two note-offs. Plain data. */
struct OwedNoteOffs
{
    /** One note-on of (channel 1..16, note 0..127) is owed its note-off; others are ignored. */
    void owe (int channel, int note) noexcept
    {
        if (channel < 1 || channel > 16 || note < 0 || note > 127)
            return;
        auto& count = counts[(size_t) (channel - 1)][(size_t) note];
        if (count < 255)
            ++count;
        anyOwed = true;
    }

    bool isEmpty() const noexcept { return ! anyOwed; }

    int owed (int channel, int note) const noexcept
    {
        if (channel < 1 || channel > 16 || note < 0 || note > 127)
            return 0;
        return counts[(size_t) (channel - 1)][(size_t) note];
    }

    /** Appends a note-off (velocity 0) at samplePosition for every owed note-on, channel by
        channel, calls onEach (channel, note) for each and forgets them all. */
    template <typename Buffer, typename OnEach>
    void flush (Buffer& buffer, int samplePosition, OnEach&& onEach)
    {
        if (! anyOwed)
            return;
        for (int channel = 1; channel <= 16; ++channel)
            for (int note = 0; note < 128; ++note)
                for (auto& count = counts[(size_t) (channel - 1)][(size_t) note]; count > 0; --count)
                {
                    buffer.addEvent (juce::MidiMessage::noteOff (channel, note, (juce::uint8) 0), samplePosition);
                    onEach (channel, note);
                }
        anyOwed = false;
    }

    template <typename Buffer>
    void flush (Buffer& buffer, int samplePosition)
    {
        flush (buffer, samplePosition, [] (int, int) {});
    }

    std::array<std::array<uint8_t, 128>, 16> counts {};
    bool anyOwed = false;
};
} // namespace marvane
