#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace marvane::midi
{
/** What the performance port has heard of each channel's notes, so that it hears only whole
    notes: while recording everything goes but a note-off of a note whose start it never heard
    (recording was switched on mid-note); while not recording only the note-offs of notes it heard
    start go, so that none is left hanging in the recording. Counted per note-on. Plain data. */
struct PortNoteLedger
{
    /** Whether a 1..3-byte message goes to the port now. */
    bool admits (const uint8_t* data, int size, bool recording) const noexcept
    {
        if (size < 1 || size > 3)
            return false;
        const int kind = data[0] & 0xF0;
        const bool noteMessage = size == 3 && (kind == 0x80 || kind == 0x90);
        if (! noteMessage)
            return recording;
        const bool on = kind == 0x90 && data[2] != 0;
        if (on)
            return recording;
        return heardCount (data) > 0;
    }

    /** Counts a message the port took. */
    void took (const uint8_t* data, int size) noexcept
    {
        const int kind = size == 3 ? (data[0] & 0xF0) : 0;
        if (kind != 0x80 && kind != 0x90)
            return;
        auto& count = heard[(size_t) (data[0] & 0x0F)][(size_t) (data[1] & 0x7F)];
        if (kind == 0x90 && data[2] != 0)
        {
            if (count < 255)
                ++count;
        }
        else if (count > 0)
            --count;
    }

    /** Note-ons of (channel 1..16, note) the port heard without their note-off yet. */
    int heardOf (int channel, int note) const noexcept
    {
        if (channel < 1 || channel > 16 || note < 0 || note > 127)
            return 0;
        return heard[(size_t) (channel - 1)][(size_t) note];
    }

    std::array<std::array<uint8_t, 128>, 16> heard {};

private:
    uint8_t heardCount (const uint8_t* data) const noexcept
    {
        return heard[(size_t) (data[0] & 0x0F)][(size_t) (data[1] & 0x7F)];
    }
};
} // namespace marvane::midi
