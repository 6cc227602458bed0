#include "dravlen/TriggerTracker.h"

#include <gtest/gtest.h>

using namespace marvane::dravlen;

namespace
{
TriggerTracker tracker()
{
    TriggerTracker t;
    t.releaseDelay = 441;
    return t;
}

void expectOn (const TriggerEvent& e, int value, bool legato)
{
    EXPECT_EQ (e.kind, TriggerEvent::on);
    EXPECT_EQ (e.value, value);
    EXPECT_EQ (e.legato, legato);
}
} // namespace

TEST (TriggerTracker, HeldNotesHandOverAndTheLastReleaseWaits)
{
    auto t = tracker();
    expectOn (t.push (60, 1, 0), 60, false);
    expectOn (t.push (64, 1, 10), 64, true);
    // Releasing the older note changes nothing; the newer one hands back to it.
    auto t2 = t;
    EXPECT_EQ (t2.release (60, 1, 20).kind, TriggerEvent::nothing);
    expectOn (t.release (64, 1, 20), 60, true);

    EXPECT_EQ (t.release (60, 1, 100).kind, TriggerEvent::nothing);
    EXPECT_EQ (t.pendingRelease, 541);
    TriggerEvent off;
    EXPECT_FALSE (t.takeReleaseBefore (541, off));
    t.advance (512);
    EXPECT_EQ (t.pendingRelease, 29);
    ASSERT_TRUE (t.takeReleaseBefore (30, off));
    EXPECT_EQ (off.kind, TriggerEvent::off);
    EXPECT_EQ (off.pos, 29);
    EXPECT_EQ (t.pendingRelease, -1);

    // A note inside the delay cancels the release and plays legato.
    t.release (t.push (48, 1, 0).value, 1, 5);
    expectOn (t.push (50, 1, 6), 50, true);
    EXPECT_EQ (t.pendingRelease, -1);
}

TEST (TriggerTracker, NinthNoteDropsTheOldestAndRepeatsAreOne)
{
    auto t = tracker();
    for (int n = 0; n < 9; ++n)
        t.push (40 + n, 1, 0);
    EXPECT_EQ (t.count, 8);
    EXPECT_EQ (t.entries[0].note, 41);
    t.push (45, 1, 0); // again: moves to the newest place, not a second entry
    EXPECT_EQ (t.count, 8);
    EXPECT_EQ (t.entries[7].note, 45);
}

TEST (TriggerTracker, BendsRequantiseWithHysteresis)
{
    struct Case
    {
        int channel;
        int value14;
        int expected; // -1: no change of the newest trigger
    };
    // Channel 1 spans 2 semitones, member channels 48.
    const Case cases[] = {
        { 1, 16383, 62 },                // +2 semitones
        { 1, 8192 + 3000, -1 },          // +0.73: inside the margin
        { 1, 8192 + 3200, 61 },          // +0.78: past it
        { 2, 8192 + 171, -1 },           // a held note on another channel is untouched
        { 1, 0, 58 },                    // -2
    };
    for (const auto& c : cases)
    {
        auto t = tracker();
        t.push (60, 1, 0);
        const auto e = t.bend (c.channel, c.value14, 7);
        if (c.expected < 0)
            EXPECT_EQ (e.kind, TriggerEvent::nothing) << c.value14;
        else
        {
            expectOn (e, c.expected, true);
            EXPECT_EQ (e.pos, 7);
        }
    }

    // A bend already in place moves the next trigger on that channel.
    auto t = tracker();
    t.bend (3, 8192 + 4096, 0); // +24 semitones on a member channel
    EXPECT_EQ (t.push (40, 3, 0).value, 64);
    t.reset();
    EXPECT_EQ (t.push (40, 3, 0).value, 40);
}
