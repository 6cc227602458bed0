#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <string>

namespace marvane::test
{
/** Follows a MIDI stream as a synthesiser's keys: per channel and note, the note-ons that have
    not had their note-off yet. An all-notes-off or all-sound-off controller ends its channel. A
    note-off with nothing open is counted as a stray: harmless at a synthesiser when a host's
    note-off is passed on unchanged, a fault where only whole notes may go (the performance port). */
struct NoteBalance
{
    void hear (const uint8_t* data, int size)
    {
        if (size < 3)
            return;
        const int kind = data[0] & 0xF0, ch = data[0] & 0x0F, note = data[1] & 0x7F;
        if (kind == 0x90 && data[2] != 0)
        {
            ++open[ch][note];
            ++noteOns;
        }
        else if (kind == 0x80 || kind == 0x90)
        {
            if (open[ch][note] > 0)
                --open[ch][note];
            else
                ++strays;
        }
        else if (kind == 0xB0 && (data[1] == 120 || data[1] == 123))
            for (auto& count : open[ch])
                count = 0;
    }

    void hear (const juce::MidiBuffer& midi)
    {
        for (const auto m : midi)
            hear (m.data, m.numBytes);
    }

    int openCount() const
    {
        int n = 0;
        for (auto& row : open)
            for (int count : row)
                n += count;
        return n;
    }

    /** The first few open notes, "channel/note xcount", for a failure message. */
    std::string openList() const
    {
        std::string s;
        int shown = 0;
        for (int ch = 0; ch < 16; ++ch)
            for (int note = 0; note < 128; ++note)
                if (open[ch][note] > 0 && shown++ < 8)
                    s += std::to_string (ch + 1) + "/" + std::to_string (note) + " x" + std::to_string (open[ch][note]) + " ";
        return s;
    }

    int open[16][128] {};
    int strays = 0;
    int noteOns = 0;
};

/** Everything the performance port's ring holds, in order, into balance. */
template <typename Port>
void hearPort (Port& port, NoteBalance& balance)
{
    juce::MidiBuffer drained;
    while (port.drainInto (drained, 1.0e15) > 0)
    {
        balance.hear (drained);
        drained.clear();
    }
}
} // namespace marvane::test
