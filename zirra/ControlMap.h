#pragma once

#include <cstdint>

namespace marvane::zirra
{
constexpr int maxControlBindings = 64;

/** A MIDI note or controller bound to a tuning action. */
struct Binding
{
    bool isCC = false;      // true: a controller number; false: a key
    uint32_t number = 0;    // 0..127
    uint8_t action = 0;     // 0 set tonic, 1 select scale, 2 transpose tonic, 3 step scale
    int32_t value = 0;      // the action's argument
};

/** Up to 64 bindings, in the order they are checked. Plain data for the audio hand-off. */
struct ControlMap
{
    Binding bindings[maxControlBindings] {};
    uint64_t count = 0;
};

/** Where ZIRRA reports the tonic and scale it plays. */
struct FeedbackSettings
{
    bool enabled = true;
    int32_t tonicCC = 102;
    int32_t scaleCC = 103;
    int32_t channel = 16;
};
} // namespace marvane::zirra
