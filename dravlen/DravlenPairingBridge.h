#pragma once

#include "dravlen/Gesture.h"
#include "shared/pairing/GestureBridge.h"

#include <cmath>

namespace marvane::dravlen
{
/** How DRAVLEN reads a phone's touch: grid units clamped to -1000..1000; a NaN is -1000 and any
    other value converts as a juce::var does (null is 0). A touch with no position is at
    (-1000, -1000). */
struct GestureFormat
{
    static double coordinate (const juce::var& v)
    {
        const auto d = static_cast<double> (v);
        return std::isnan (d) ? -1000.0 : juce::jlimit (-1000.0, 1000.0, d);
    }
    static constexpr const char* logLabel = " u=";
    static constexpr int logDecimals = 2;
    static constexpr double noPosition = -1000.0;
};

/** DRAVLEN's side of a paired phone: "gesture" plays the chord grid, "panic", and a cancel for
    every touch still down when the phone goes away. */
using PairingBridge = net::GestureBridge<Gesture, GestureFormat>;
} // namespace marvane::dravlen
