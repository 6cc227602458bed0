#pragma once

#include "shared/pairing/PairingParameters.h"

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

inline constexpr uint32_t slider = static_cast<uint32_t> (net::PairingBridge::ControlKind::slider);
inline constexpr uint32_t toggle = static_cast<uint32_t> (net::PairingBridge::ControlKind::toggle);
inline constexpr uint32_t comboBox = static_cast<uint32_t> (net::PairingBridge::ControlKind::comboBox);

// The page's relay names for the controls a paired phone drives; FOLLOWCHAIN and BYPASS have none.
inline constexpr ui::ControlBinding controlBindings[] = {
    { slider, "baseNote", baseNote },   { slider, "span", span },         { slider, "snapAmount", snapAmount },
    { toggle, "whiteKeys", whiteKeys }, { toggle, "sendPort", sendPort }, { comboBox, "yAxis", yAxis },
    { slider, "yMin", yMin },           { slider, "yMax", yMax },
};
inline constexpr size_t controlBindingCount = sizeof (controlBindings) / sizeof (controlBindings[0]);
} // namespace marvane::fenox_plugin::params
