#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace marvane::zirra::params
{
// Parameter ids; the order of the layout fixes the host's parameter indices.
inline constexpr const char* tonic = "TONIC";
inline constexpr const char* scale = "SCALE";
inline constexpr const char* blackKeys = "BLACKKEYS";
inline constexpr const char* a4Hz = "A4HZ";
inline constexpr const char* busRole = "BUSROLE";
inline constexpr const char* busGroup = "BUSGROUP";
inline constexpr const char* bypass = "BYPASS";
inline constexpr const char* harpOctaves = "HARPOCT";
inline constexpr const char* harpBase = "HARPBASE";
inline constexpr const char* harpLength = "HARPLEN";
inline constexpr const char* bassOctave = "BASSOCT";
inline constexpr const char* sendPort = "SENDPORT";
inline constexpr const char* selectedFavourite = "SELECTEDFAVOURITE";

/** The A4 reference range: half an octave either side of 440 Hz, 440 Hz in the middle. */
juce::NormalisableRange<float> a4Range();

/** Text of a list parameter: the entry at the index, clamped to the list. */
juce::String listText (const juce::StringArray& list, int index);

const juce::StringArray& tonicNames();
const juce::StringArray& blackKeyModeNames();
const juce::StringArray& busRoleNames();
const juce::StringArray& favouriteNames();
} // namespace marvane::zirra::params
