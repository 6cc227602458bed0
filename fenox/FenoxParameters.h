#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <cstdint>

namespace marvane::fenox_plugin::params
{
// Parameter ids; the order of the layout fixes the host's parameter indices.
inline constexpr const char* baseNote = "BASENOTE";
inline constexpr const char* span = "SPAN";
inline constexpr const char* snapAmount = "SNAPAMT";
inline constexpr const char* whiteKeys = "WHITEKEYS";
inline constexpr const char* followChain = "FOLLOWCHAIN";
inline constexpr const char* yAxis = "YAXIS";
inline constexpr const char* yMin = "YMIN";
inline constexpr const char* yMax = "YMAX";
inline constexpr const char* bypass = "BYPASS";
inline constexpr const char* sendPort = "SENDPORT";

const juce::StringArray& yAxisNames();

/** A page control a paired phone drives, bound to a parameter. Kind: 0 slider, 1 toggle,
    2 combo box (the pairing bridge's control kinds). */
struct Binding
{
    uint32_t kind;
    const char* controlName;
    const char* parameterId;
};

inline constexpr Binding controlBindings[] = {
    { 0, "baseNote", baseNote },  { 0, "span", span },   { 0, "snapAmount", snapAmount },
    { 1, "whiteKeys", whiteKeys }, { 1, "sendPort", sendPort }, { 2, "yAxis", yAxis },
    { 0, "yMin", yMin },           { 0, "yMax", yMax },
};
inline constexpr size_t controlBindingCount = sizeof (controlBindings) / sizeof (controlBindings[0]);
} // namespace marvane::fenox_plugin::params
