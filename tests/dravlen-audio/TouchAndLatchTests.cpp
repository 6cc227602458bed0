#include "DravlenTestRig.h"

using namespace marvane::dravlen;
using namespace marvane::dravlen::test;
using marvane::ReleaseCause;

namespace
{
// Glasshouse row 2 is major: column 3 is C, column 4 is F.
constexpr int row = 2, colC = 3, colF = 4;

std::vector<uint8_t> types (const std::vector<Event>& events)
{
    std::vector<uint8_t> t;
    for (auto& e : events)
        if (e.type != eventNoteOn && e.type != eventNoteOff)
            t.push_back (e.type);
    return t;
}
} // namespace

TEST (DravlenTouches, LatchTouchChangeAndTouchAgainToRelease)
{
    Rig rig;
    rig.setParam ("LATCH", 1);
    rig.touch (1, 0, row, colC);
    rig.touch (1, 2, row, colC);
    rig.run();
    auto events = rig.takeEvents();
    EXPECT_EQ (countType (events, eventNoteOn), 3);
    EXPECT_EQ (types (events), (std::vector<uint8_t> { eventChordChanged, eventLatchChanged }));
    EXPECT_EQ (events.back().latched, 1);
    EXPECT_EQ (rig.snapshot().latched, 1);
    EXPECT_EQ (rig.snapshot().held, 3); // the lifted finger leaves the chord sounding

    rig.touch (2, 0, row, colF);
    rig.touch (2, 2, row, colF);
    rig.run();
    events = rig.takeEvents();
    EXPECT_EQ (types (events), (std::vector<uint8_t> { eventChordChanged }));
    EXPECT_EQ (rig.snapshot().activeColumn, colF);

    rig.touch (3, 0, row, colF);
    rig.run();
    events = rig.takeEvents();
    EXPECT_EQ (countType (events, eventNoteOff), 3);
    EXPECT_EQ (countType (events, eventNoteOff, causeCode (ReleaseCause::latchReleased)), 3);
    EXPECT_EQ (types (events), (std::vector<uint8_t> { eventLatchChanged }));
    EXPECT_EQ (events.back().latched, 0);
    EXPECT_EQ (rig.snapshot().latched, 0);
    EXPECT_EQ (rig.snapshot().held, 0);
}

TEST (DravlenTouches, ReleaseLatchRequestAndLatchNeverShownWithoutAChord)
{
    Rig rig;
    rig.setParam ("LATCH", 1);
    rig.touch (1, 0, row, colC);
    rig.run();
    rig.takeEvents();
    rig.processor.requestReleaseLatch();
    rig.run();
    auto events = rig.takeEvents();
    EXPECT_EQ (countType (events, eventNoteOff, causeCode (ReleaseCause::latchReleased)), 3);
    EXPECT_EQ (rig.snapshot().latched, 0);

    // A latched chord that a trigger takes over and then ends leaves no latch behind.
    rig.touch (2, 0, row, colC);
    rig.run();
    ASSERT_EQ (rig.snapshot().latched, 1);
    rig.run ({ { 0, noteOnBytes (1, 60, 100) }, { 10, noteOffBytes (1, 60) } });
    rig.run();
    EXPECT_EQ (rig.snapshot().held, 0);
    EXPECT_EQ (rig.snapshot().latched, 0);
}

TEST (DravlenTouches, DragChangesChordWithGlideAndLiftReleases)
{
    Rig rig;
    rig.touch (7, 0, row, colC);
    rig.run();
    rig.takeEvents();

    rig.touch (7, 1, row, colF);
    auto moved = rig.run();
    EXPECT_EQ (rig.snapshot().activeColumn, colF);
    EXPECT_TRUE (only (moved, isNoteOn).empty()); // every voice moves by bend
    EXPECT_FALSE (only (moved, isBend).empty());
    EXPECT_LT (rig.snapshot().glideProgress, 1.0f);

    rig.touch (7, 2, row, colF);
    rig.run();
    auto events = rig.takeEvents();
    EXPECT_EQ (countType (events, eventNoteOff, causeCode (ReleaseCause::gestureEnded)), 3);
    EXPECT_EQ (rig.snapshot().activeRow, -1);
    EXPECT_EQ (rig.snapshot().held, 0);
}

// All queued touches act at the block's first sample: the moves of one finger queued in one block
// act as its last move only, while every down and up acts in order. Each case gives the touches
// queued in one block and the ones that must sound the same (output, view events and chord).
TEST (DravlenTouches, MovesQueuedInOneBlockActAsTheLastMoveOnly)
{
    struct Touch { uint32_t id; uint8_t phase; int col; };
    struct Case { const char* what; std::vector<Touch> queued, same; };
    const Case cases[] = {
        { "a drag across four cells", { { 1, 0, 1 }, { 1, 1, 2 }, { 1, 1, 3 }, { 1, 1, 4 }, { 1, 1, 5 } },
          { { 1, 0, 1 }, { 1, 1, 5 } } },
        { "a lift and a new down in between", { { 1, 0, 1 }, { 1, 1, 2 }, { 1, 1, 3 }, { 1, 2, 3 }, { 1, 0, 4 }, { 1, 1, 5 }, { 1, 1, 1 } },
          { { 1, 0, 1 }, { 1, 1, 3 }, { 1, 2, 3 }, { 1, 0, 4 }, { 1, 1, 1 } } },
        { "another finger's moves in between", { { 1, 0, 1 }, { 1, 1, 2 }, { 2, 0, 4 }, { 2, 1, 5 }, { 1, 1, 3 }, { 2, 1, 2 }, { 2, 2, 2 } },
          { { 1, 0, 1 }, { 2, 0, 4 }, { 1, 1, 3 }, { 2, 1, 2 }, { 2, 2, 2 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig queued, same;
        for (auto* rig : { &queued, &same })
            rig->setParam ("GLIDE", 0);
        for (auto& t : c.queued)
            queued.touch (t.id, t.phase, row, t.col);
        for (auto& t : c.same)
            same.touch (t.id, t.phase, row, t.col);
        EXPECT_EQ (hexes (queued.run()), hexes (same.run()));
        const auto queuedEvents = queued.takeEvents(), sameEvents = same.takeEvents();
        EXPECT_EQ (queuedEvents.size(), sameEvents.size());
        for (size_t i = 0; i < std::min (queuedEvents.size(), sameEvents.size()); ++i)
        {
            EXPECT_EQ (queuedEvents[i].type, sameEvents[i].type);
            EXPECT_EQ (queuedEvents[i].note, sameEvents[i].note);
        }
        EXPECT_EQ (queued.snapshot().activeColumn, same.snapshot().activeColumn);
        EXPECT_EQ (queued.snapshot().held, same.snapshot().held);
    }
}

TEST (DravlenTouches, EditorAndPhoneTouchIdsDoNotCollide)
{
    Rig rig;
    rig.touch (1, 0, row, colC);           // editor finger 1 holds the chord
    rig.touch (1, 3, row, colC, true);     // the phone's finger 1 is another finger
    rig.run();
    EXPECT_EQ (rig.snapshot().held, 3);
    rig.touch (1, 1, row, colF, true);     // nor does it drag the editor's chord
    rig.run();
    EXPECT_EQ (rig.snapshot().activeColumn, colC);
    rig.touch (1, 2, row, colC);
    rig.run();
    EXPECT_EQ (rig.snapshot().held, 0);
}

TEST (DravlenTouches, SustainKeepsALiftedChordUntilThePedalRises)
{
    Rig rig;
    rig.touch (1, 0, row, colC);
    rig.run ({ { 0, ccBytes (1, 64, 127) } });
    rig.touch (1, 2, row, colC);
    rig.run();
    EXPECT_EQ (rig.snapshot().held, 3);
    EXPECT_EQ (rig.snapshot().sustain, 1);
    rig.takeEvents();

    auto up = rig.run ({ { 40, ccBytes (1, 64, 0) } });
    EXPECT_EQ (only (up, isNoteOff).size(), 3u);
    for (auto& e : up)
        EXPECT_NE (e.hex.substr (0, 5), "B0 40") << "the pedal is not passed on";
    EXPECT_EQ (countType (rig.takeEvents(), eventNoteOff, causeCode (ReleaseCause::sustainReleased)), 3);
    EXPECT_EQ (rig.snapshot().held, 0);
}

TEST (DravlenTouches, PedalRisingDoesNotCutANewlyHeldChord)
{
    struct Case
    {
        const char* what;
        bool byTrigger;
    };
    for (const Case c : { Case { "touch", false }, Case { "trigger on the same cell", true } })
    {
        Rig rig;
        rig.run ({ { 0, ccBytes (1, 64, 127) } });
        if (c.byTrigger)
        {
            rig.run ({ { 0, noteOnBytes (1, 72, 100) }, { 10, noteOffBytes (1, 72) } });
            rig.run ({ { 0, noteOnBytes (1, 72, 100) } }); // the same chord, held again
        }
        else
        {
            rig.touch (1, 0, row, colC);
            rig.touch (1, 2, row, colC);
            rig.run();
            rig.touch (2, 0, row, colF);
            rig.run();
        }
        const int held = rig.snapshot().held;
        ASSERT_GT (held, 0) << c.what;
        rig.takeEvents();

        rig.run ({ { 0, ccBytes (1, 64, 0) } });
        EXPECT_EQ (countType (rig.takeEvents(), eventNoteOff), 0) << c.what;
        EXPECT_EQ (rig.snapshot().held, held) << c.what;

        // Its owner still ends it.
        if (c.byTrigger)
            rig.run ({ { 0, noteOffBytes (1, 72) } });
        else
            rig.touch (2, 2, row, colF);
        rig.run();
        EXPECT_EQ (rig.snapshot().held, 0) << c.what;
    }
}

TEST (DravlenTouches, PortTriggerNotesFollowTheTouchedCell)
{
    Rig rig;
    rig.touch (1, 0, row, colC);
    rig.run();
    EXPECT_EQ (rig.takePort(), (std::vector<std::string> { "90 48 64" })); // C on row 2: note 72

    rig.touch (1, 1, row, colF);
    rig.run();
    EXPECT_EQ (rig.takePort(), (std::vector<std::string> { "90 4D 64", "80 48 00" }));

    rig.touch (1, 2, row, colF);
    rig.run();
    EXPECT_EQ (rig.takePort(), (std::vector<std::string> { "80 4D 00" }));

    // With the port off nothing is queued.
    rig.setParam ("SENDPORT", 0);
    rig.touch (2, 0, row, colC);
    rig.run();
    EXPECT_TRUE (rig.takePort().empty());
}

TEST (DravlenTouches, VoicedPortNotesEndOnThePortAfterASwitchToTriggers)
{
    Rig rig;
    rig.setParam ("PORTMODE", 1);
    rig.touch (1, 0, row, colC);
    rig.run();
    auto port = rig.takePort();
    EXPECT_EQ (std::count_if (port.begin(), port.end(), isNoteOn), 3);

    rig.setParam ("PORTMODE", 0); // the finger still holds the chord
    rig.run();
    EXPECT_EQ (rig.snapshot().held, 3);
    rig.touch (1, 2, row, colC);
    rig.run();
    port = rig.takePort();
    EXPECT_EQ (std::count_if (port.begin(), port.end(), isNoteOff), 3);
    EXPECT_EQ (std::count_if (port.begin(), port.end(), isNoteOn), 0);
}

TEST (DravlenTouches, SwitchingToVoicedChordsEndsATriggerHeldChord)
{
    Rig rig;
    rig.run ({ { 0, noteOnBytes (1, 72, 100) } });
    rig.takeEvents();
    rig.setParam ("PORTMODE", 1);
    rig.run();
    EXPECT_EQ (countType (rig.takeEvents(), eventNoteOff, causeCode (ReleaseCause::gestureEnded)), 3);
    // The trigger's note-off later is swallowed: the synthesiser never saw its note-on.
    EXPECT_TRUE (rig.run ({ { 0, noteOffBytes (1, 72) } }).empty());
}

TEST (DravlenTouches, LatchSwitchedWhileAChordIsHeld)
{
    // Switched on under a finger: lifting it leaves the chord latched, and trigger notes play again.
    {
        Rig rig;
        rig.touch (1, 0, row, colC);
        rig.run();
        rig.setParam ("LATCH", 1);
        rig.touch (1, 2, row, colC);
        rig.run();
        EXPECT_EQ (rig.snapshot().latched, 1);
        EXPECT_EQ (rig.snapshot().held, 3);
        rig.run ({ { 0, noteOnBytes (1, 60, 100) } });
        EXPECT_EQ (rig.snapshot().activeRow, 3);
    }
    // Switched off over a latched chord: a finger takes the chord over, and its lift ends it.
    {
        Rig rig;
        rig.setParam ("LATCH", 1);
        rig.touch (1, 0, row, colC);
        rig.run();
        rig.setParam ("LATCH", 0);
        rig.touch (2, 0, row, colF);
        rig.run();
        EXPECT_EQ (rig.snapshot().latched, 0);
        rig.touch (2, 2, row, colF);
        rig.run();
        EXPECT_EQ (rig.snapshot().held, 0);
    }
}

// A latched touch takes the chord from a trigger note: neither that note's later release nor a
// release still waiting out its delay ends the latched chord.
TEST (DravlenTouches, TriggerReleaseDoesNotEndALatchedTouch)
{
    struct Case
    {
        const char* what;
        bool releaseBeforeTouch;
    };
    for (const Case c : { Case { "key held through the touch", false }, Case { "release pending at the touch", true } })
    {
        Rig rig;
        rig.setParam ("LATCH", 1);
        rig.run ({ { 0, noteOnBytes (1, 60, 100) } });
        if (c.releaseBeforeTouch)
            rig.run ({ { 300, noteOffBytes (1, 60) } }); // ends 441 samples later, in the next block
        rig.touch (1, 0, row, colC);
        rig.touch (1, 2, row, colC);
        rig.run();
        if (! c.releaseBeforeTouch)
            rig.run ({ { 0, noteOffBytes (1, 60) } });
        rig.run();
        rig.run();
        EXPECT_EQ (rig.snapshot().latched, 1) << c.what;
        EXPECT_EQ (rig.snapshot().activeColumn, colC) << c.what;
        EXPECT_GT (rig.snapshot().held, 0) << c.what;
    }
}

// Recording switched off while a chord sounds: the port still hears the end of every note it
// heard start, and nothing new.
TEST (DravlenTouches, PortNotesEndAfterRecordingIsSwitchedOff)
{
    for (const float portMode : { 0.0f, 1.0f })
    {
        Rig rig;
        rig.setParam ("PORTMODE", portMode);
        rig.touch (1, 0, row, colC);
        rig.run();
        auto port = rig.takePort();
        const auto started = std::count_if (port.begin(), port.end(), isNoteOn);
        ASSERT_GT (started, 0) << portMode;

        rig.setParam ("SENDPORT", 0);
        rig.touch (1, 1, row, colF); // a new chord, not recorded
        rig.run();
        rig.touch (1, 2, row, colF);
        rig.run();
        port = rig.takePort();
        EXPECT_EQ (std::count_if (port.begin(), port.end(), isNoteOn), 0) << portMode;
        EXPECT_EQ (std::count_if (port.begin(), port.end(), isNoteOff), started) << portMode;
    }
}
