/*
 * Checks how touches on the pad turn into per-channel notes, bends and Y messages, and when those
 * notes end. Most tests send gestures through Rig::play and compare the complete output of the
 * block, so an extra or repeated message fails as surely as a missing one. The helper test calls
 * the pitch and velocity functions directly with edge values. Channels count from 1 in events and
 * snapshots but from 0 in the hex, so the first voice is on channel 2 and shows as E1, B1 and 91.
 */
#include "FenoxTestRig.h"

#include "shared/engine/ReleaseCause.h"

using namespace marvane;
using namespace marvane::fenox_plugin;
using namespace marvane::fenox_plugin::test;

namespace
{
// Written as plain numbers, so renumbering the shared cause codes makes these tests fail.
constexpr int stolen = 7, gestureEnded = 8, sustainReleased = 6;

// The pitch before snapping is base + x * span, and snap is a percentage. yAxis 0 sends controller
// 74, 1 channel pressure and 2 modulation.
struct TouchCase
{
    const char* name;
    int base, span, snap;
    bool whiteKeys;
    int yAxis, yMin, yMax;
    float x, y;
    Lines bytes;
};
} // namespace

// One touch from a fresh processor: pitch bend, Y controller and note-on on the first member
// channel, each byte as the synthesiser receives it.
TEST (FenoxGestureVoices, TouchesBecomeTheseBytes)
{
    // The bends fit a range of 48 semitones each way around 8192. x 0.52 gives 48 + 12.48 = 60.48,
    // snapped to 60.2304; 0.2304 / 48 * 8192 rounds to 39, hence E1 27 40. Y grows downwards, so y
    // 0 gives the larger end of the window even when yMin and yMax are swapped. Velocity spreads
    // the same value over 1 to 127, because a note-on of velocity 0 would mean note-off: the
    // bottom gives controller 00 but velocity 01.
    const TouchCase cases[] = {
        { "defaults, middle of the pad", 48, 24, 50, true, 0, 0, 127, 0.5f, 0.5f, { "E1 00 40", "B1 4A 40", "91 3C 40" } },
        { "white-key snap pulls 60.48 to 60.2304", 48, 24, 50, true, 0, 0, 127, 0.52f, 0.5f, { "E1 27 40", "B1 4A 40", "91 3C 40" } },
        { "no snap: 60.5 sounds 61 bent down", 60, 2, 0, false, 0, 0, 127, 0.25f, 0.5f, { "E1 2B 3F", "B1 4A 40", "91 3D 40" } },
        { "black key between whites goes down", 60, 2, 0, true, 0, 0, 127, 0.5f, 0.5f, { "E1 2B 41", "B1 4A 40", "91 3C 40" } },
        { "full snap lands on the semitone", 48, 24, 100, false, 0, 0, 127, 0.55f, 0.5f, { "E1 00 40", "B1 4A 40", "91 3D 40" } },
        { "full snap lands on the white key", 48, 24, 100, true, 0, 0, 127, 0.52f, 0.5f, { "E1 00 40", "B1 4A 40", "91 3C 40" } },
        { "top of the pad", 48, 24, 50, true, 0, 0, 127, 0.5f, 0.0f, { "E1 00 40", "B1 4A 7F", "91 3C 7F" } },
        { "bottom of the pad", 48, 24, 50, true, 0, 0, 127, 0.5f, 1.0f, { "E1 00 40", "B1 4A 00", "91 3C 01" } },
        { "swapped window, top", 48, 24, 50, true, 0, 100, 20, 0.5f, 0.0f, { "E1 00 40", "B1 4A 64", "91 3C 64" } },
        { "swapped window, bottom", 48, 24, 50, true, 0, 100, 20, 0.5f, 1.0f, { "E1 00 40", "B1 4A 14", "91 3C 15" } },
        { "pressure is two bytes", 48, 24, 50, true, 1, 0, 127, 0.5f, 0.5f, { "E1 00 40", "D1 40", "91 3C 40" } },
        { "modulation on channel 1", 48, 24, 50, true, 2, 0, 127, 0.5f, 0.5f, { "E1 00 40", "B0 01 40", "91 3C 40" } },
        { "top pitch stays within 127", 127, 24, 50, true, 0, 0, 127, 1.0f, 0.5f, { "E1 00 40", "B1 4A 40", "91 7F 40" } },
        { "outside the pad is its edge", 48, 24, 50, true, 0, 0, 127, 1.5f, -0.5f, { "E1 00 40", "B1 4A 7F", "91 48 7F" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new rig for each case, so the voice lands on channel 2 and no earlier value suppresses
        // a message.
        Rig rig;
        rig.setParam (params::baseNote, (float) c.base);
        rig.setParam (params::span, (float) c.span);
        rig.setParam (params::snapAmount, (float) c.snap);
        rig.setParam (params::whiteKeys, c.whiteKeys ? 1.0f : 0.0f);
        rig.setParam (params::yAxis, (float) c.yAxis);
        rig.setParam (params::yMin, (float) c.yMin);
        rig.setParam (params::yMax, (float) c.yMax);
        EXPECT_EQ (rig.play ({ down (1, c.x, c.y) }), c.bytes);
    }
}

TEST (FenoxGestureVoices, PitchHelpers)
{
    EXPECT_DOUBLE_EQ (snapPitch (60.3, 0.0), 60.3);
    // An amount that is not a number counts as no snapping.
    EXPECT_DOUBLE_EQ (snapPitch (60.3, std::nan ("")), 60.3);
    EXPECT_DOUBLE_EQ (snapPitch (60.3, 0.995), 60.0);
    for (double amount : { 0.1, 0.5, 0.9 }) // every curve meets the next semitone's at the midpoint
        EXPECT_NEAR (snapPitch (60.5, amount), 60.5, 1e-12);
    // White keys are counted seven to the octave, so 60 is 35, and 60.48 lies 0.24 of the way to
    // 62.
    EXPECT_NEAR (whiteKeyPosition (60.48), 35.24, 1e-12);
    EXPECT_NEAR (whiteKeyPosition (61.0), 35.5, 1e-12);
    // The 0.24 shrinks to 0.5 * (0.24 / 0.5)² = 0.1152 of a white-key step, which is 0.2304
    // semitones here.
    EXPECT_NEAR (snapToWhiteKeys (60.48, 0.5), 60.2304, 1e-9);
    // A black key lies exactly between two white ones, and the tie goes down.
    EXPECT_DOUBLE_EQ (nearestWhiteKey (61.0), 60.0);
    EXPECT_DOUBLE_EQ (nearestWhiteKey (61.2), 62.0);
    EXPECT_DOUBLE_EQ (nearestWhiteKey (65.7), 65.0); // E# region: 66 is black, 65 nearer
    EXPECT_EQ (velocityFromUnit (std::nanf ("")), 1);
    EXPECT_EQ (velocityFromUnit (2.0f), 127);
    // Out-of-range bends stop at the ends of the 14-bit range instead of wrapping round.
    EXPECT_EQ (bendFromCents (-100000.0), 0);
    EXPECT_EQ (bendFromCents (100000.0), 16383);
}

// Modulation goes out on channel 1, which all voices share, so two touches sending it would fight
// over one value.
TEST (FenoxGestureVoices, ModulationComesFromTheNewestTouchOnlyAndOnlyOnChange)
{
    Rig rig;
    rig.setParam (params::yAxis, 2);
    EXPECT_EQ (rig.play ({ down (1, 0.5f, 0.5f) }), (Lines { "E1 00 40", "B0 01 40", "91 3C 40" }));
    EXPECT_EQ (rig.play ({ down (2, 1.0f, 0.25f) }), (Lines { "E2 00 40", "B0 01 5F", "92 48 60" }));
    EXPECT_EQ (rig.play ({ move (1, 0.5f, 0.0f) }), Lines {});          // not the newest
    EXPECT_EQ (rig.play ({ move (2, 1.0f, 0.25f) }), Lines {});        // unchanged
    EXPECT_EQ (rig.play ({ move (2, 1.0f, 0.0f) }), (Lines { "B0 01 7F" }));
    // The release velocity matches the last move at the top of the pad, not the 40 that the
    // default height of up would give, nor the 60 of the note-on.
    EXPECT_EQ (rig.play ({ up (2) }), (Lines { "82 48 7F" }));
    EXPECT_EQ (rig.play ({ move (1, 0.5f, 0.9f) }), (Lines { "B0 01 0D" })); // now the newest
}

TEST (FenoxGestureVoices, MovesBendOnlyTheirOwnChannelAndRepeatNothing)
{
    Rig rig;
    // With both snaps off pitch follows x directly: 0.25 to 0.26 is 54 to 54.24, and 0.24 / 48 *
    // 8192 rounds to 41, hex 29.
    rig.setParam (params::snapAmount, 0);
    rig.setParam (params::whiteKeys, 0);
    rig.play ({ down (1, 0.5f), down (2, 0.25f) });
    EXPECT_EQ (rig.play ({ move (2, 0.26f, 0.5f) }), (Lines { "E2 29 40" }));
    EXPECT_EQ (rig.play ({ move (2, 0.26f, 0.5f), move (1, 0.5f, 0.5f) }), Lines {});
    EXPECT_EQ (rig.play ({ move (1, 0.5f, 0.0f) }), (Lines { "B1 4A 7F" }));
    EXPECT_EQ (rig.play ({ move (7, 0.5f, 0.0f), up (7) }), Lines {}); // unknown touch
    // A setting change bends a sounding voice on its next move; its note stays.
    rig.setParam (params::baseNote, 49);
    // The pitch is now 61 while the note stays 60, so the bend is one semitone up: 8192 + 171 is
    // 2B 41. The Y value is unchanged and is not sent again.
    EXPECT_EQ (rig.play ({ move (1, 0.5f, 0.0f) }), (Lines { "E1 2B 41" }));
}

TEST (FenoxGestureVoices, SixteenthTouchStealsTheOldestChannel)
{
    Rig rig;
    // Fifteen touches fill channels 2 to 16, one voice each, leaving no free channel for the next.
    for (uint32_t id = 1; id <= 15; ++id)
        rig.processor.pushEditorGesture (down (id, 0.02f * (float) id));
    rig.run();
    rig.takeEvents();

    const auto out = rig.play ({ down (16, 0.5f) });
    ASSERT_EQ (out.size(), 4u);
    // The old note ends before the new bend goes out on its channel, so the bend does not pull the
    // old note with it.
    EXPECT_EQ (out[0].substr (0, 2), "81");
    EXPECT_EQ (Lines (out.begin() + 1, out.end()), (Lines { "E1 00 40", "B1 4A 40", "91 3C 40" }));
    const auto events = rig.takeEvents();
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].kind, eventNoteOff);
    EXPECT_EQ (events[0].channel, 2);
    EXPECT_EQ (events[0].cause, stolen);
    EXPECT_EQ (releaseCauseWord (events[0].cause, fenoxReleaseCauses), std::string ("voiceStolen"));
    EXPECT_EQ (events[1].kind, eventNoteOn);
    EXPECT_EQ (events[1].channel, 2);
}

TEST (FenoxGestureVoices, SecondDownOfATouchEndsItsVoiceFirst)
{
    Rig rig;
    rig.play ({ down (1, 0.5f) });
    rig.takeEvents();
    // The new voice goes to channel 3 although channel 2 has just come free.
    EXPECT_EQ (rig.play ({ down (1, 1.0f) }), (Lines { "81 3C 40", "E2 00 40", "B2 4A 40", "92 48 40" }));
    EXPECT_EQ (rig.takeReleaseCauses(), std::vector<int> { gestureEnded });
}

TEST (FenoxGestureVoices, PedalHoldsAReleasedTouchUntilItGoesUp)
{
    Rig rig;
    rig.play ({ down (1, 0.5f) });
    // The instrument uses the pedal itself: the controller does not appear in the output.
    EXPECT_EQ (rig.play ({}, { { 0, cc (1, 64, 127) } }), Lines {});
    EXPECT_EQ (rig.play ({ up (1) }), Lines {});
    // The value is the bare channel; a touch still down would add 32 to it.
    EXPECT_EQ (rig.snapshot().entries[0].channelFlags, 2.0f); // sounding, touch gone
    rig.takeEvents();

    // Uses run rather than play to see the sample: the note ends where the pedal goes up, not at
    // the start of the block.
    const auto out = rig.run ({ { 200, cc (1, 64, 0) } });
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0].sample, 200);
    EXPECT_EQ (out[0].hex, "81 3C 40");
    EXPECT_EQ (rig.takeReleaseCauses(), std::vector<int> { sustainReleased });
}
