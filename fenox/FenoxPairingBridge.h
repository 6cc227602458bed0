#pragma once

#include "fenox/FenoxVoices.h"
#include "shared/pairing/GestureBridge.h"

#include <cmath>

namespace marvane::fenox_plugin
{
/** How FENOX reads a phone's touch: pad coordinates 0..1, anything that is not a number (or
    is NaN) at 0. */
struct GestureFormat
{
    static float coordinate (const juce::var& v)
    {
        if (! (v.isInt() || v.isInt64() || v.isDouble()))
            return 0.0f;
        const auto f = (float) (double) v;
        return std::isnan (f) ? 0.0f : juce::jlimit (0.0f, 1.0f, f);
    }
    static constexpr const char* logLabel = " x=";
    static constexpr int logDecimals = 3;
    static constexpr float noPosition = 0.0f;
};

/** FENOX's side of a paired phone: "gesture" plays the pad, "panic", and a cancel for every
    touch still down when the phone goes away. */
using PairingBridge = net::GestureBridge<Gesture, GestureFormat>;
} // namespace marvane::fenox_plugin
