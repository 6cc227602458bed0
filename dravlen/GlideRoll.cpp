/*
 * Does the arithmetic behind pitch glides and rolled chords. A glide runs along an eased curve
 * from the pitch sounding at its start to the target, and its distance from the struck note
 * becomes a 14-bit bend. A roll sorts the notes by pitch and gives each an onset offset computed
 * from ripple and seed. The templates in the header drive these helpers: glide::advance moves the
 * voices block by block, and ChordRoll::roll starts the notes due at once and stores the others as
 * pending.
 */
#include "dravlen/GlideRoll.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace marvane::dravlen
{
namespace glide
{
double ease (double t) noexcept
{
    // Two cubic halves meet at 0.5, where both give 0.5. For example, 0.25 gives 0.0625 and 0.75
    // gives 1 - 0.125 / 2 = 0.9375.
    if (t < 0.5)
        return 4.0 * t * t * t;
    const double a = 2.0 - 2.0 * t;
    return 1.0 - a * a * a / 2.0;
}

double pitch (const ChordVoice& voice) noexcept
{
    const double t = voice.progress;
    if (t <= 0.0)
        return voice.glideStart;
    // Returning the target itself lets a finished glide land exactly on the note, free of
    // rounding.
    if (t >= 1.0)
        return voice.glideTarget;
    return voice.glideStart + (voice.glideTarget - voice.glideStart) * ease (t);
}

double glideTime (double maxMs, double percent) noexcept
{
    // Percent and milliseconds are scaled together: 1000 ms at 50 percent gives 0.5 s.
    return std::clamp (maxMs, 0.0, 4000.0) * std::clamp (percent, 0.0, 100.0) * 0.01 * 0.001;
}

double rollTime (double rollMs) noexcept
{
    return std::clamp (rollMs, 10.0, 2000.0) * 0.001;
}

uint32_t bendValue (double glideCents) noexcept
{
    // 4800 cents span 8192 steps, so 100 cents give 171 + 8192 = 8363. A full upward bend reaches
    // 16384 and is held at 16383; NaN becomes the centre.
    const double raw = std::round (glideCents / 4800.0 * 8192.0) + 8192.0;
    return static_cast<uint32_t> (std::clamp (std::isnan (raw) ? 8192.0 : raw, 0.0, 16383.0));
}

uint32_t channelBend (const BendTable& table, int channel) noexcept
{
    if (channel < 1 || channel > 16)
        return 8192;
    return bendValue (table[static_cast<size_t> (channel - 1)]);
}

bool mayGlide (bool glideWanted, const ChordVoice& voice, bool singleChannel, int scaleDegrees, int note) noexcept
{
    // The distance counts from the struck note, not the sounding pitch, because the bend is
    // relative to that note: from 40, note 88 is reachable and 89 is not.
    return glideWanted && voice.active && ! singleChannel && scaleDegrees == 0
           && std::abs (note - voice.note) * 100 <= 4800;
}

void beginGlide (ChordVoice& voice, int note) noexcept
{
    // The current pitch must be read before the target and progress it depends on are overwritten.
    voice.glideStart = pitch (voice);
    voice.glideTarget = note;
    voice.progress = 0.0;
}
} // namespace glide

namespace roll
{
uint32_t lowbias32 (uint32_t x) noexcept
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

std::array<double, kVoiceSlots> rippleOffsets (double r, int n, uint32_t seed) noexcept
{
    std::array<double, kVoiceSlots> offsets {};
    n = std::min (n, kVoiceSlots);
    // Written as a negated comparison so that a NaN ripple also leaves all notes starting
    // together.
    if (n < 1 || ! (r > 0.0))
        return offsets;

    r = std::min (r, 1.0);
    constexpr double third = 1.0 / 3.0;
    for (int i = 0; i < n; ++i)
    {
        const double pos = n == 1 ? 0.0 : static_cast<double> (i) / (n - 1);
        const uint32_t x = static_cast<uint32_t> (i) * 40503u + seed * 2654435761u;
        const double rnd = lowbias32 (x) / 4294967296.0;
        double v;
        // The three ranges join without a jump: pos at 1/3, rnd at 2/3 and 1 - pos at 1. With r =
        // 1/6 and three notes the offsets are 0, 0.25 and 0.5.
        if (r <= third)
            v = (r / third) * pos;
        else if (r <= 2.0 / 3.0)
            v = ((r - third) / third) * (rnd - pos) + pos;
        else
            v = (1.0 - pos - rnd) * ((r - 2.0 / 3.0) / 0.33333333333333337) + rnd;
        offsets[static_cast<size_t> (i)] = std::clamp (v, 0.0, 1.0);
    }

    // A random order may give no note the offset 0, so the earliest is moved there: 0.4, 0.7, 0.5
    // become 0, 0.3, 0.1.
    const double smallest = *std::min_element (offsets.begin(), offsets.begin() + n);
    for (int i = 0; i < n; ++i)
        offsets[static_cast<size_t> (i)] -= smallest;
    return offsets;
}

uint32_t transportSeed (double ppq) noexcept
{
    // Positions within the same 1/960 of a quarter note share a seed; 1.5 becomes tick 1440.
    const double ticks = std::trunc (ppq * 960.0);
    // Out-of-range positions still give a defined seed.
    const int64_t whole = std::isfinite (ticks) ? static_cast<int64_t> (std::clamp (ticks, -9.0e18, 9.0e18)) : 0;
    return static_cast<uint32_t> (whole) * 2654435761u;
}
} // namespace roll

void ChordRoll::reset() noexcept
{
    clearPending();
    rollCounter = 0;
}

void ChordRoll::clearPending() noexcept
{
    pending = {};
}

uint32_t ChordRoll::nextSeed (bool playing, double ppq) noexcept
{
    if (playing)
        return roll::transportSeed (ppq);
    // The first seed after reset is 1. clearPending leaves the counter alone, so chords played
    // while stopped keep getting new seeds.
    return ++rollCounter;
}

int ChordRoll::sortByNote (const RollNote* notes, int count, std::array<int, kVoiceSlots>& order) noexcept
{
    const int n = std::clamp (count, 0, kVoiceSlots);
    for (int i = 0; i < n; ++i)
        order[static_cast<size_t> (i)] = i;
    // Insertion sort: stable, and no temporary buffer on the audio thread.
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && notes[order[static_cast<size_t> (j)]].note < notes[order[static_cast<size_t> (j - 1)]].note; --j)
            std::swap (order[static_cast<size_t> (j)], order[static_cast<size_t> (j - 1)]);
    return n;
}
} // namespace marvane::dravlen
