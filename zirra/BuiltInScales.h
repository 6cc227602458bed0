#pragma once

#include <juce_core/juce_core.h>

namespace marvane::zirra
{
/** Number of rows of the built-in scale table. */
constexpr int numBuiltInScales = 46;

/** Names of the built-in scales, in table order (index 0..45). */
const juce::StringArray& builtInScaleNames();
} // namespace marvane::zirra
