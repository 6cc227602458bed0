#pragma once

#include <array>

namespace marvane
{
/** The spring model behind the view's strings: one damped spring per scale degree and one per
    gap after each degree. Strikes and plucks add velocity; a held note's level pulls its string
    to a displaced rest. Advanced in fixed steps; plain data, audio thread only. The owner writes
    count and the levels (0..1) directly. */
struct StringMotion
{
    struct Spring
    {
        double position = 0.0;
        double velocity = 0.0;
        double level = 0.0;
    };

    static constexpr int maxStrings = 32;
    static constexpr double stepSeconds = 1.0 / 240.0;
    static constexpr double maxAdvanceSeconds = 0.25; // a stalled host never causes a burst of steps

    /** Strikes degree string i (strength clamped to 0..1); its neighbours, wrapping round, get a
        share. Indices outside 0..count-1 are ignored. */
    void strike (int index, double strength) noexcept;

    /** Plucks gap i; indices outside 0..count-1 are ignored. */
    void pluck (int index, double strength) noexcept;

    void advance (double seconds) noexcept;

    /** Positions, velocities, levels and the pending time to 0; count stays. */
    void reset() noexcept;

    double stiffness = 180.0;
    double damping = 12.0;
    double strikeGain = 12.0;
    double coupling = 0.35;
    double levelScale = 0.35;
    std::array<Spring, maxStrings> strings {};
    std::array<Spring, maxStrings> gaps {};
    int count = 7;
    double pending = 0.0;

private:
    int activeCount() const noexcept;
    void step (Spring& spring) const noexcept;
};
} // namespace marvane
