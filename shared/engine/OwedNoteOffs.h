#pragma once

#include "shared/engine/MpeChannelAllocator.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace marvane
{
/** Output notes that a re-prepare cut off before their note-off went out (prepareToPlay runs on
    the message thread and may not write MIDI): the next block sends them first, so that the
    synthesiser never keeps a note the instrument forgot. Plain data. */
struct OwedNoteOffs
{
    void owe (int channel, int note) noexcept { notes.set (channel, note); }
    bool isEmpty() const noexcept { return notes.isEmpty(); }

    /** Appends a note-off (velocity 0) at samplePosition for every owed note, channel by channel,
        calls onEach (channel, note) for each and forgets them all. */
    template <typename Buffer, typename OnEach>
    void flush (Buffer& buffer, int samplePosition, OnEach&& onEach)
    {
        if (notes.isEmpty())
            return;
        for (int channel = 1; channel <= 16; ++channel)
            for (int note = 0; note < 128; ++note)
                if (notes.test (channel, note))
                {
                    buffer.addEvent (juce::MidiMessage::noteOff (channel, note, (juce::uint8) 0), samplePosition);
                    onEach (channel, note);
                }
        notes.clearNoteTable();
    }

    template <typename Buffer>
    void flush (Buffer& buffer, int samplePosition)
    {
        flush (buffer, samplePosition, [] (int, int) {});
    }

    NoteSet notes;
};
} // namespace marvane
