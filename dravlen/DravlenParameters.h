#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace marvane::dravlen::params
{
// Parameter ids; the order of the layout fixes the host's parameter indices.
inline constexpr const char* outputMode = "OUTPUTMODE";
inline constexpr const char* chordMap = "CHORDMAP";
inline constexpr const char* spread = "SPREAD";
inline constexpr const char* ripple = "RIPPLE";
inline constexpr const char* glide = "GLIDE";
inline constexpr const char* glideMaxMs = "GLIDEMAXMS";
inline constexpr const char* rollMs = "ROLLMS";
inline constexpr const char* latch = "LATCH";
inline constexpr const char* bass = "BASS";
inline constexpr const char* voiceMatch = "VOICEMATCH";
inline constexpr const char* scaleDegrees = "SCALEDEGREES";
inline constexpr const char* portMode = "PORTMODE";
inline constexpr const char* triggerIn = "TRIGGERIN";
inline constexpr const char* sendPort = "SENDPORT";
inline constexpr const char* bypass = "BYPASS";

/** Text of a list parameter: the entry at the index, clamped to the list. */
juce::String listText (const juce::StringArray& list, int index);

const juce::StringArray& outputModeNames();
const juce::StringArray& portModeNames();
const juce::StringArray& chordMapNames();

/** "Chromatic" for 0 and below, else the count followed by " degrees". */
juce::String scaleDegreesText (int value);
} // namespace marvane::dravlen::params
