#pragma once

#include <cstdint>

namespace marvane::zirra
{
constexpr int maxControlBindings = 64;

/** What a matching binding does to the block's tonic and scale index. */
enum class ControlAction : uint8_t
{
    setTonic = 0,       // tonic := value mod 12
    selectScale = 1,    // scale := value, clamped to the scales there are
    transposeTonic = 2, // tonic := tonic + value, mod 12
    stepScale = 3       // scale := scale + value, mod the number of scales
};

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

/** A tonic (0..11) and a scale index. */
struct TuningChoice
{
    int32_t tonic = 0;
    int32_t scale = 0;
};

/** The choice after a binding's action; scaleCount is the number of scale indices (at least 1 is
    assumed). An unknown action code changes nothing. */
TuningChoice applyControlAction (const Binding& binding, TuningChoice current, int32_t scaleCount) noexcept;

/** The first binding of the kind (controller or key) and number, or null. */
const Binding* findBinding (const ControlMap& map, bool isCC, uint32_t number) noexcept;

/** Where ZIRRA reports the tonic and scale it plays. */
struct FeedbackSettings
{
    bool enabled = true;
    int32_t tonicCC = 102;
    int32_t scaleCC = 103;
    int32_t channel = 16;
};
} // namespace marvane::zirra
