#pragma once

#include <array>

namespace marvane::dravlen
{
/** One control the page relays to a parameter: kind 0 slider, 1 toggle. The two choice
    parameters and the chord-map index travel as sliders and are read back as rounded indices. */
struct ControlRow
{
    int kind;
    const char* controlName;
    const char* parameterId;
};

inline constexpr std::array<ControlRow, 14> controlBindings { {
    { 0, "outputMode", "OUTPUTMODE" },
    { 0, "chordMap", "CHORDMAP" },
    { 0, "spread", "SPREAD" },
    { 0, "ripple", "RIPPLE" },
    { 0, "glide", "GLIDE" },
    { 0, "glideMaxMs", "GLIDEMAXMS" },
    { 0, "rollMs", "ROLLMS" },
    { 0, "scaleDegrees", "SCALEDEGREES" },
    { 0, "portMode", "PORTMODE" },
    { 1, "sendPort", "SENDPORT" },
    { 1, "latch", "LATCH" },
    { 1, "bass", "BASS" },
    { 1, "voiceMatch", "VOICEMATCH" },
    { 1, "triggerIn", "TRIGGERIN" },
} };

} // namespace marvane::dravlen
