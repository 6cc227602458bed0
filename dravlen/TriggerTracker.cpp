/*
 * Turns host note-ons, note-offs and bends into trigger events, with the newest held note deciding
 * the value. The methods share one list ordered oldest to newest, and return an event when a note
 * is struck or the newest entry changes. Releasing the last note only arms pendingRelease:
 * takeReleaseBefore hands it out in the block that reaches it, and advance carries it over to the
 * next block.
 */
#include "dravlen/TriggerTracker.h"

#include <algorithm>
#include <cmath>

namespace marvane::dravlen
{
int TriggerTracker::quantise (double x, int fallback) noexcept
{
    return (x > -1000.0 && x < 1000.0) ? static_cast<int> (std::lround (x)) : fallback;
}

void TriggerTracker::removeAll (int note, int channel) noexcept
{
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (entries[(size_t) i].note != note || entries[(size_t) i].channel != channel)
            entries[(size_t) kept++] = entries[(size_t) i];
    count = kept;
}

TriggerEvent TriggerTracker::push (int note, int channel, int pos) noexcept
{
    bool legato = false;
    // A release still waiting counts as a held note, so this strike is legato and the off event is
    // cancelled.
    if (count > 0 || pendingRelease >= 0)
    {
        legato = true;
        pendingRelease = -1;
        // A repeated note moves to the newest place instead of being listed twice. If the list is
        // still full after that, the oldest entry gives way.
        removeAll (note, channel);
        if (count == maxEntries)
        {
            std::move (entries.begin() + 1, entries.end(), entries.begin());
            --count;
        }
    }
    else
    {
        count = 0;
    }

    const double b = (channel >= 1 && channel <= 16) ? bends[(size_t) (channel - 1)] : 0.0;
    const int value = quantise (note + b, note);
    entries[(size_t) count++] = { note, channel, value };
    return { TriggerEvent::on, value, legato, pos };
}

TriggerEvent TriggerTracker::release (int note, int channel, int pos) noexcept
{
    const bool hadBefore = count > 0;
    const Entry before = hadBefore ? entries[(size_t) (count - 1)] : Entry {};
    removeAll (note, channel);
    const bool hasAfter = count > 0;
    const Entry after = hasAfter ? entries[(size_t) (count - 1)] : Entry {};

    if (hadBefore == hasAfter && (! hasAfter || (after.note == before.note && after.channel == before.channel)))
        return {}; // an older note was released, or nothing was held
    if (! hasAfter)
    {
        // A pos of 100 with a delay of 200 gives 300; advance (256) turns that into 44 for the
        // next block.
        pendingRelease = releaseDelay + pos;
        return {};
    }
    return { TriggerEvent::on, after.value, true, pos };
}

TriggerEvent TriggerTracker::bend (int channel, int value14, int pos) noexcept
{
    // Channels 2 to 16 span 48 semitones each way. There a value14 of 8363 gives 171 / 8192 * 48,
    // about 1.0, which moves an unbent note up by one.
    const double range = (channel >= 2 && channel <= 16) ? 4800.0 : 200.0;
    const double semitones = (value14 - 8192) / 8192.0 * range / 100.0;
    TriggerEvent result;
    if (channel < 1 || channel > 16)
        return result;

    bends[(size_t) (channel - 1)] = semitones;
    for (int i = 0; i < count; ++i)
    {
        auto& entry = entries[(size_t) i];
        if (entry.channel != channel)
            continue;
        const double x = entry.note + semitones;
        // Three quarters of a semitone past the current note before it moves: a hysteresis.
        if (std::abs (x - entry.value) <= 0.75)
            continue;
        const int v = quantise (x, entry.note);
        if (v == entry.value)
            continue;
        // Older notes move without an event, so that release can return to them at their bent
        // value.
        entry.value = v;
        if (i == count - 1)
            result = { TriggerEvent::on, v, true, pos };
    }
    return result;
}

void TriggerTracker::reset() noexcept
{
    count = 0;
    bends = {};
    pendingRelease = -1;
}

bool TriggerTracker::takeReleaseBefore (int pos, TriggerEvent& event) noexcept
{
    if (pendingRelease < 0 || pendingRelease >= pos)
        return false;
    event = { TriggerEvent::off, 0, false, pendingRelease };
    pendingRelease = -1;
    return true;
}

void TriggerTracker::advance (int numSamples) noexcept
{
    if (pendingRelease >= 0)
        pendingRelease = std::max (0, pendingRelease - numSamples);
}
} // namespace marvane::dravlen
