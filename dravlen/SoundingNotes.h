#pragma once

#include <array>
#include <cstdint>

namespace marvane::dravlen
{
/** The notes this instrument switched on, by channel 1..16 and note 0..127. Two voices on one
    channel may sound the same note (single-channel output): the note goes on once and off when
    its last voice lets go, so every note-on meets exactly one note-off. A host note passed
    through on the same channel and note is one more owner: the key is struck and let go once,
    by whichever comes first and whichever goes last. Plain data. */
struct SoundingNotes
{
    struct Entry
    {
        uint8_t holders = 0;  // voices sounding this note; 0 = empty
        uint8_t onPort = 0;   // the note-on went to the performance port too
    };

    Entry* find (int channel, int note) noexcept
    {
        if (channel < 1 || channel > 16 || note < 0 || note > 127)
            return nullptr;
        return &entries[(size_t) (channel - 1)][(size_t) note];
    }

    bool holds (int channel, int note) noexcept
    {
        const auto* e = find (channel, note);
        return e != nullptr && e->holders > 0;
    }

    void clear() noexcept
    {
        entries = {};
        count = 0;
    }

    std::array<std::array<Entry, 128>, 16> entries {};
    int count = 0; // non-empty entries
};
} // namespace marvane::dravlen
