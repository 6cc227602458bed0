#pragma once

#include "zirra/Tuning.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace marvane::zirra
{
/** Number of rows of the built-in scale table. */
constexpr int numBuiltInScales = 46;
constexpr int builtInSlots = 12;

/** One row of the built-in scale table. Slots beyond count hold degree 0 and blend 0.5. */
struct BuiltInScale
{
    const char* name;
    const char* description;
    double degrees[builtInSlots];
    uint64_t count;
    double span;
    float blends[builtInSlots];
};

/** Row index of the built-in table, clamped to 0..45. */
const BuiltInScale& builtInScale (int index) noexcept;

/** Names of the built-in scales, in table order (index 0..45). */
const juce::StringArray& builtInScaleNames();

/** The blend row a new instance starts with for a scale index: a built-in row's 12 blends then
    0.5, or 0.5 throughout for a user row (46..77) and any index outside the table. */
void defaultBlendRow (int scaleIndex, float (&row)[maxScaleDegrees]) noexcept;
} // namespace marvane::zirra
