/*
 * Converts page numbers to 64-bit integers with a range check before the cast, and writes the log
 * line for touch phases.
 */
#include "shared/pairing/GestureBridge.h"

namespace marvane::net
{
std::optional<std::int64_t> gestureInteger (const juce::var& v)
{
    if (v.isDouble())
    {
        const auto d = static_cast<double> (v);
        // The bounds are exactly representable; anything outside (or NaN) has no integer.
        if (! (d >= -9223372036854775808.0 && d < 9223372036854775808.0))
            return std::nullopt;
        // Truncates toward zero, so 2.9 gives 2.
        return static_cast<std::int64_t> (d);
    }
    return static_cast<std::int64_t> (static_cast<juce::int64> (v));
}

void logGesture (std::uint32_t id, std::uint8_t phase, const char* label, double x, int decimals)
{
    // Moves would print "?", but handleGestureBatch doesn't log them.
    const char* word = phase == 0 ? "down" : phase == 2 ? "up" : phase == 3 ? "cancel" : "?";
    juce::Logger::writeToLog ("[pair] gesture " + juce::String (id) + " " + word + label + juce::String (x, decimals));
}
} // namespace marvane::net
