/*
 * Simulates damped springs: strike and pluck only add velocity, and advance turns elapsed time
 * into fixed steps that move every active string and gap. Time short of a step waits in pending
 * for the next call.
 */
#include "shared/engine/StringMotion.h"

#include <algorithm>

namespace marvane
{
namespace
{
double clampStrength (double s) noexcept { return std::clamp (s, 0.0, 1.0); }
} // namespace

// count is written by the owner; never index past the fixed arrays.
int StringMotion::activeCount() const noexcept { return std::clamp (count, 0, maxStrings); }

void StringMotion::strike (int index, double strength) noexcept
{
    const auto n = activeCount();
    if (index < 0 || index >= n)
        return;

    // With seven strings and default gains, a full strike on string 0 adds 12 to it and 4.2 to
    // strings 6 and 1.
    auto a = clampStrength (strength) * strikeGain;
    strings[(size_t) index].velocity += a;

    if (n > 1)
    {
        a *= coupling;
        strings[(size_t) ((index - 1 + n) % n)].velocity += a;
    }
    // With two strings the lower neighbour is also the upper one; it is pushed once.
    if (n > 2)
        strings[(size_t) ((index + 1) % n)].velocity += a;
}

void StringMotion::pluck (int index, double strength) noexcept
{
    if (index < 0 || index >= activeCount())
        return;
    gaps[(size_t) index].velocity += clampStrength (strength) * strikeGain;
}

void StringMotion::step (Spring& spring) const noexcept
{
    const auto h = stepSeconds;
    // Velocity is updated before position, and position uses the new value; this order keeps the
    // oscillation from gaining energy at this step size.
    spring.velocity += ((spring.position - spring.level * levelScale) * -stiffness - spring.velocity * damping) * h;
    spring.position += spring.velocity * h;
}

void StringMotion::advance (double seconds) noexcept
{
    // Written as a negation so that NaN is rejected too.
    if (! (seconds > 0.0))
        return;

    pending += std::min (seconds, maxAdvanceSeconds);
    const auto used = activeCount();

    // An advance of 0.01 s is 2.4 steps: two run and 0.4 of a step stays pending.
    while (pending >= stepSeconds)
    {
        pending -= stepSeconds;
        for (int i = 0; i < used; ++i)
        {
            step (strings[(size_t) i]);
            step (gaps[(size_t) i]);
        }
    }
}

void StringMotion::reset() noexcept
{
    strings = {};
    gaps = {};
    pending = 0.0;
}
} // namespace marvane
