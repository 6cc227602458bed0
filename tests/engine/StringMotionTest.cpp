/*
 * Checks a damped spring simulation of strings and gaps. strike() and pluck() give velocity, level
 * shifts the position at which an entry rests, and advance() turns both into movement in fixed
 * steps of 1/240 s, carrying unused time over in pending. count limits which entries react.
 * Expected motion is computed with the same step, by hand or by a second object, so it can be
 * compared to within rounding.
 */
#include "shared/engine/StringMotion.h"

#include <gtest/gtest.h>

#include <cmath>

namespace marvane
{
namespace
{
TEST (StringMotion, StrikeClampsStrengthAndSharesWithWrappedNeighbours)
{
    StringMotion motion;
    // Strength is clamped to 0..1 and scaled by 12, so 2.0 acts as 1.0 here and -1.0 acts as 0
    // below. A new object has seven strings in use, which makes 6 the lower neighbour of 0 and 7
    // the first index outside.
    motion.strike (0, 2.0);
    EXPECT_DOUBLE_EQ (motion.strings[0].velocity, 12.0);
    EXPECT_DOUBLE_EQ (motion.strings[1].velocity, 12.0 * 0.35);
    EXPECT_DOUBLE_EQ (motion.strings[6].velocity, 12.0 * 0.35); // string 0's lower neighbour is the last
    for (int i = 2; i < 6; ++i)
        EXPECT_EQ (motion.strings[(size_t) i].velocity, 0.0);

    motion.strike (3, -1.0);
    EXPECT_EQ (motion.strings[3].velocity, 0.0);
    motion.strike (7, 1.0); // outside count
    motion.strike (-1, 1.0);
    EXPECT_EQ (motion.strings[7].velocity, 0.0);
}

TEST (StringMotion, SmallCountsPushEachNeighbourOnce)
{
    struct Case
    {
        int count;
        int index;
        double expected[3];
    };
    // 12 x 0.5 = 6, and a neighbour gets 6 x 0.35 = 2.1. With two strings both neighbours are the
    // same one, which gets 2.1 and not 4.2. A lone string is its own neighbour and gets nothing
    // extra.
    const Case cases[] = {
        { 1, 0, { 6.0, 0.0, 0.0 } },
        { 2, 0, { 6.0, 2.1, 0.0 } },
        { 2, 1, { 2.1, 6.0, 0.0 } },
        { 3, 2, { 2.1, 2.1, 6.0 } },
    };
    for (const auto& c : cases)
    {
        StringMotion motion;
        motion.count = c.count;
        motion.strike (c.index, 0.5);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR (motion.strings[i].velocity, c.expected[i], 1e-12) << c.count << "/" << c.index << "/" << i;
        EXPECT_EQ (motion.strings[3].velocity, 0.0);
    }
}

TEST (StringMotion, PluckMovesOnlyItsGap)
{
    StringMotion motion;
    motion.pluck (2, 0.25);
    EXPECT_DOUBLE_EQ (motion.gaps[2].velocity, 3.0);
    EXPECT_EQ (motion.gaps[1].velocity, 0.0);
    EXPECT_EQ (motion.gaps[3].velocity, 0.0);
    EXPECT_EQ (motion.strings[2].velocity, 0.0);
    motion.pluck (7, 1.0);
    EXPECT_EQ (motion.gaps[7].velocity, 0.0);
}

TEST (StringMotion, AdvanceStepsAtFixedRateAndKeepsTheRest)
{
    StringMotion motion;
    motion.strings[0].velocity = 1.0;
    // 0.01 s is 2.4 steps: two are run, and the remaining 0.4, about 1.67 ms, waits for the next
    // call.
    motion.advance (0.01);
    EXPECT_NEAR (motion.pending, 0.01 - 2.0 / 240.0, 1e-12);

    // Two semi-implicit steps of h = 1/240 with stiffness 180 and damping 12.
    const double h = 1.0 / 240.0;
    double v = 1.0, x = 0.0;
    for (int i = 0; i < 2; ++i)
    {
        // The position uses the velocity just updated: the first step gives v = 1 - 12 / 240 =
        // 0.95 and x = 0.95 / 240. Swapping the two lines would give x = 1 / 240.
        v += (x * -180.0 - v * 12.0) * h;
        x += v * h;
    }
    EXPECT_DOUBLE_EQ (motion.strings[0].velocity, v);
    EXPECT_DOUBLE_EQ (motion.strings[0].position, x);

    motion.advance (0.003); // 1.67 ms + 3 ms: one more step
    EXPECT_NEAR (motion.pending, 0.013 - 3.0 / 240.0, 1e-12);
    v += (x * -180.0 - v * 12.0) * h;
    x += v * h;
    EXPECT_DOUBLE_EQ (motion.strings[0].position, x);

    const auto before = motion.strings[0];
    motion.advance (0.0);
    motion.advance (-1.0);
    EXPECT_EQ (motion.strings[0].position, before.position);
    EXPECT_EQ (motion.strings[0].velocity, before.velocity);
}

TEST (StringMotion, LongPauseSimulatesAtMostAQuarterSecond)
{
    StringMotion motion;
    motion.strings[1].velocity = 2.0;
    motion.advance (5.0);

    // 0.25 s is 60 steps; rounding may leave the 60th pending.
    const int steps = (int) std::lround ((0.25 - motion.pending) * 240.0);
    EXPECT_TRUE (steps == 59 || steps == 60) << steps;
    EXPECT_LT (motion.pending, 1.0 / 240.0);

    StringMotion reference; // one exact step per call
    reference.strings[1].velocity = 2.0;
    for (int i = 0; i < steps; ++i)
        reference.advance (1.0 / 240.0);
    EXPECT_DOUBLE_EQ (motion.strings[1].position, reference.strings[1].position);
    EXPECT_DOUBLE_EQ (motion.strings[1].velocity, reference.strings[1].velocity);
}

TEST (StringMotion, HeldLevelSettlesAtItsRestAndOnlyStringsInUseMove)
{
    StringMotion motion;
    motion.count = 3;
    motion.strings[1].level = 1.0;
    motion.gaps[0].level = 0.5;
    motion.strings[5].level = 1.0; // beyond count: not stepped
    // One call simulates at most 0.25 s, so ten seconds need 40 calls. The rest position is 0.35 x
    // level, which gives 0.35 and 0.175.
    for (int i = 0; i < 40; ++i)
        motion.advance (0.25);
    EXPECT_NEAR (motion.strings[1].position, 0.35, 1e-6);
    EXPECT_NEAR (motion.gaps[0].position, 0.175, 1e-6);
    EXPECT_EQ (motion.strings[5].position, 0.0);

    // reset() clears motion and levels but keeps count.
    motion.reset();
    EXPECT_EQ (motion.count, 3);
    EXPECT_EQ (motion.pending, 0.0);
    EXPECT_EQ (motion.strings[1].position, 0.0);
    EXPECT_EQ (motion.strings[1].level, 0.0);
    EXPECT_EQ (motion.gaps[0].velocity, 0.0);
}
} // namespace
} // namespace marvane
