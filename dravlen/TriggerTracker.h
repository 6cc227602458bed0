#pragma once

#include <array>
#include <cstdint>

namespace marvane::dravlen
{
/** What a host trigger note, its release or a pitch bend asks of the chord engine. */
struct TriggerEvent
{
    enum Kind : uint8_t
    {
        nothing = 0,
        on = 1,
        off = 2
    };

    Kind kind = nothing;
    int value = 0;      // the (bent) trigger note
    bool legato = false; // another trigger was held: moved voices may glide
    int pos = 0;         // sample position in the block
};

/** The host trigger notes being held, newest last, with per-channel pitch bend. The release of the
    last held note waits a short delay, so that a new note played right after it plays legato. */
class TriggerTracker
{
public:
    struct Entry
    {
        int note = 0;
        int channel = 0;
        int value = 0; // the note moved by its channel's bend
    };

    static constexpr int maxEntries = 8;

    TriggerEvent push (int note, int channel, int pos) noexcept;
    TriggerEvent release (int note, int channel, int pos) noexcept;
    /** A host pitch bend (14-bit value): re-quantises the held notes of that channel. */
    TriggerEvent bend (int channel, int value14, int pos) noexcept;

    /** Forgets held notes, bends and a pending release; the release delay stays. */
    void reset() noexcept;

    /** The pending release when it falls before pos (the off event, and the release is gone). */
    bool takeReleaseBefore (int pos, TriggerEvent& event) noexcept;
    /** End of a block of numSamples: a pending release still waiting counts down. */
    void advance (int numSamples) noexcept;
    void cancelPendingRelease() noexcept { pendingRelease = -1; }

    int count = 0;
    std::array<Entry, maxEntries> entries {};
    std::array<double, 16> bends {}; // semitones, channels 1..16
    int pendingRelease = -1;          // sample position, -1 none
    int releaseDelay = 0;             // samples

private:
    void removeAll (int note, int channel) noexcept;
    static int quantise (double x, int fallback) noexcept;
};
} // namespace marvane::dravlen
