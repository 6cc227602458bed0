#pragma once

#include "dravlen/Voicing.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace marvane::dravlen
{
/** One of the five chord voices. An inactive voice has progress 1; its other fields mean
    nothing until it starts again. */
struct ChordVoice
{
    bool active = false;
    int channel = 0;
    int note = 0;            // the note that was switched on; a glide keeps it and bends
    double glideStart = 0.0; // semitones, MIDI scale
    int glideTarget = 0;
    double progress = 1.0;
    uint32_t lastBend = 8192;
};

using ChordVoices = std::array<ChordVoice, kVoiceSlots>;

/** Per-channel bend offsets in cents, channels 1..16 at index 0..15. */
using BendTable = std::array<double, 16>;

namespace glide
{
/** Cubic ease-in-out over 0..1. */
double ease (double t) noexcept;

/** Where the voice sounds now, in semitones. */
double pitch (const ChordVoice& voice) noexcept;

/** Glide time in seconds from GLIDEMAXMS and GLIDE (percent). */
double glideTime (double maxMs, double percent) noexcept;

/** Roll time in seconds from ROLLMS. */
double rollTime (double rollMs) noexcept;

/** The 14-bit pitch bend for an offset in cents on a member channel of 48 semitones. */
uint32_t bendValue (double glideCents) noexcept;

/** The bend value of channel 1..16 in table; centre for any other channel. */
uint32_t channelBend (const BendTable& table, int channel) noexcept;

/** Whether a voice moving to note may bend there instead of being struck again: only an
    active voice, in MPE mode, chromatic, within the 48-semitone bend range. */
bool mayGlide (bool glideWanted, const ChordVoice& voice, bool singleChannel, int scaleDegrees, int note) noexcept;

/** Starts a glide from wherever the voice sounds now (also mid-glide) towards note. */
void beginGlide (ChordVoice& voice, int note) noexcept;

/** One block of glide: progress grows by dt (block length over glide time); for each voice whose
    bend changed, sendBend (channel, value14) is called. */
template <typename SendBend>
void advance (ChordVoices& voices, BendTable& table, double dt, SendBend&& sendBend)
{
    for (auto& voice : voices)
    {
        if (! voice.active || voice.progress >= 1.0)
            continue;
        voice.progress = voice.progress + dt < 1.0 ? voice.progress + dt : 1.0;
        const double p = pitch (voice);
        if (voice.channel >= 1 && voice.channel <= 16)
            table[static_cast<std::size_t> (voice.channel - 1)] = (p - voice.note) * 100.0;
        const uint32_t b = channelBend (table, voice.channel);
        if (b != voice.lastBend)
        {
            voice.lastBend = b;
            sendBend (voice.channel, b);
        }
    }
}
} // namespace glide

namespace roll
{
/** The 32-bit integer hash lowbias32. */
uint32_t lowbias32 (uint32_t x) noexcept;

/** Onset offsets 0..1 of n notes (sorted by pitch, lowest first) for ripple r 0..1: an upward
    strum up to 1/3, then towards a random order, then towards a downward strum at 1. The smallest
    offset is 0. The page draws the same curve, so the constants must not change. */
std::array<double, kVoiceSlots> rippleOffsets (double r, int n, uint32_t seed) noexcept;

/** Seed of a roll while the transport plays: the same position gives the same order. */
uint32_t transportSeed (double ppq) noexcept;
} // namespace roll

/** A changed note handed to the roll: its slot, new note, the note the slot had and whether it
    may glide. */
struct RollNote
{
    int slot = 0;
    int note = 0;
    int previousNote = -1;
    bool glide = false;
};

struct PendingRollEntry
{
    bool active = false;
    int slot = 0;
    int note = 0;
    bool glide = false;
    int delay = 0; // samples from the start of the current block
};

/** The chord roll: orders the changed notes, spreads their onsets over the roll time and keeps
    the ones due later as pending entries that fire exactly on their sample, across blocks. */
class ChordRoll
{
public:
    /** Clears the pending entries and the stopped-transport seed counter. */
    void reset() noexcept;

    /** Drops every note not yet sounded (a new chord or a release). */
    void clearPending() noexcept;

    /** The seed of the next roll: from the position while playing, else a new one per chord. */
    uint32_t nextSeed (bool playing, double ppq) noexcept;

    /** Rolls count notes (at most five) of a new chord starting at samplePos; notes of an
        earlier roll that have not sounded yet are dropped. A note due at once calls
        startNow (slot, note, pitch, glide, pos) with the slot's previous note as pitch; the
        others wait. ripple is 0..1, rollSamples the full roll time in samples. */
    template <typename StartNow>
    void roll (const RollNote* notes, int count, uint32_t seed, double ripple, double rollSamples, int samplePos,
               StartNow&& startNow)
    {
        clearPending();
        std::array<int, kVoiceSlots> order {};
        const int n = sortByNote (notes, count, order);
        const auto offsets = roll::rippleOffsets (ripple, n, seed);
        for (int k = 0; k < n; ++k)
        {
            const RollNote& rn = notes[order[static_cast<std::size_t> (k)]];
            const int delay = static_cast<int> (rollSamples * offsets[static_cast<std::size_t> (k)] + 0.5);
            if (delay < 1 || rn.slot < 0 || rn.slot >= kVoiceSlots)
                startNow (rn.slot, rn.note, static_cast<double> (rn.previousNote), rn.glide, samplePos);
            else
                pending[static_cast<std::size_t> (rn.slot)] = { true, rn.slot, rn.note, rn.glide, samplePos + delay };
        }
    }

    /** Fires the entries due in a block of numSamples, in slot order, through
        fire (slot, note, glide, pos) (the caller starts the note from where the slot's voice
        sounds now, or from the note itself when the voice is silent); the rest count down.
        True when any fired. */
    template <typename Fire>
    bool fire (int numSamples, Fire&& fireNote)
    {
        bool fired = false;
        for (auto& entry : pending)
        {
            if (! entry.active)
                continue;
            if (entry.delay < numSamples)
            {
                entry.active = false;
                fired = true;
                fireNote (entry.slot, entry.note, entry.glide, entry.delay);
            }
            else
            {
                entry.delay -= numSamples;
            }
        }
        return fired;
    }

    /** Fires, in slot order, the entries due before pos in the current block (no countdown), so
        that notes due earlier sound before later events of the block are handled. */
    template <typename Fire>
    bool fireBefore (int pos, Fire&& fireNote)
    {
        bool fired = false;
        for (auto& entry : pending)
            if (entry.active && entry.delay < pos)
            {
                entry.active = false;
                fired = true;
                fireNote (entry.slot, entry.note, entry.glide, entry.delay);
            }
        return fired;
    }

    const std::array<PendingRollEntry, kVoiceSlots>& entries() const noexcept { return pending; }
    uint32_t counter() const noexcept { return rollCounter; }

private:
    static int sortByNote (const RollNote* notes, int count, std::array<int, kVoiceSlots>& order) noexcept;

    std::array<PendingRollEntry, kVoiceSlots> pending {};
    uint32_t rollCounter = 0;
};
} // namespace marvane::dravlen
