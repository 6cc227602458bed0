#pragma once

#include "dravlen/ChordTables.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace marvane::dravlen
{
inline constexpr int kVoiceSlots = 5;

/** Search ranges and weights for one chord, in steps: MIDI notes in chromatic mode, white-key
    ladder steps with a scale-degree count in force. */
struct VoicingParams
{
    int bassLow = 33, bassHigh = 50, bassCenter = 41;
    int chordLow = 55, chordHigh = 85;
    double center = 66.0;
    bool bassOn = true;
    int modulus = 12;
    bool scaleMode = false;
    double spread = 0.0;
    bool voiceMatch = true;

    /** scaleDegrees 0 = chromatic, 1..16 = that many steps per class cycle; spreadPercent 0..100. */
    static VoicingParams make (int scaleDegrees, bool bassOn, double spreadPercent, bool voiceMatch) noexcept;
};

/** The chord that is sounding, as the search sees it. */
struct PreviousVoicing
{
    std::array<int, kVoiceSlots> notes { -1, -1, -1, -1, -1 };
    int bassVoice = -1;
    bool valid = false;
};

enum class VoiceAction : uint8_t
{
    silent = 0,
    held = 1,
    moved = 2,
    started = 3,
    dropped = 4
};

struct VoicingResult
{
    std::array<int, kVoiceSlots> notes { -1, -1, -1, -1, -1 };
    int bassVoice = -1;
    bool valid = false;
    std::array<VoiceAction, kVoiceSlots> action {};
    std::array<int, kVoiceSlots> previous { -1, -1, -1, -1, -1 };
    int totalMove = 0;
    double movement = 0.0;
    uint32_t held = 0, moved = 0, started = 0, dropped = 0;
};

/** Voices chord against the previous voicing: bass, tone choice, kept common tones, the
    least-cost assignment and octave placement. Pure; no allocation. */
VoicingResult voiceChord (const PreviousVoicing& previous, const Chord& chord, const VoicingParams& params) noexcept;

namespace voicing
{
/** MIDI note to white-key step (a black key takes the step of the white key below it). */
int noteToStep (int note) noexcept;
/** White-key step to MIDI note. */
int stepToNote (int step) noexcept;

/** The span that count upper notes aim at for the spread in params. */
double targetSpan (const VoicingParams& params, int count) noexcept;
} // namespace voicing
} // namespace marvane::dravlen
