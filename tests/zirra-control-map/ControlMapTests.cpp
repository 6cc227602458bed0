/*
 * Tests how bound keys and controllers change tonic and scale, first as a plain function and then
 * through whole audio blocks. A map set by command is used from the next block; a bound event
 * changes what the rest of that block plays, and the block reports the new tonic or scale as
 * controller feedback. The parameters follow later, when timerCallback writes the choice, so tests
 * call it by hand and look at both sides of that moment. Many tests run one block before the
 * interesting one, because the first block also reports the starting tonic and scale.
 */
#include "tests/zirra-commands/CommandRig.h"

#include "tests/common/AllocationCounter.h"
#include "zirra/ZirraParameters.h"

using namespace marvane::zirra;
using namespace marvane::zirra::test;
namespace params = marvane::zirra::params;

namespace
{
struct Row
{
    bool isCC;
    int number, action, value;
};

class ControlMapBlocks : public CommandRig
{
protected:
    // Replaces the whole map, so a test that adds a binding has to list the earlier ones again.
    void setMap (std::initializer_list<Row> rows)
    {
        juce::Array<juce::var> list;
        for (const auto& r : rows)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("isCC", r.isCC);
            o->setProperty ("number", r.number);
            o->setProperty ("action", r.action);
            o->setProperty ("value", r.value);
            list.add (juce::var (o));
        }
        call ("setControlMap", { juce::var (list) });
    }

    /** The block's output without the configuration burst. */
    std::vector<std::string> run (std::vector<std::pair<int, std::vector<uint8_t>>> input = {})
    {
        return Rig::withoutBurst (rig->run (std::move (input)));
    }

    // Messages are hex text, so the first character is the kind of message and the second the
    // channel: '9' picks note-ons on any channel.
    static std::vector<std::string> only (const std::vector<std::string>& out, char status)
    {
        std::vector<std::string> kept;
        for (const auto& m : out)
            if (m[0] == status)
                kept.push_back (m);
        return kept;
    }

    // BF is a controller message on channel 16, and 66 and 67 are hex for 102 and 103, the
    // settings in force until setFeedback changes them. After such a change this finds nothing,
    // and a test has to use contains.
    static std::vector<std::string> feedback (const std::vector<std::string>& out)
    {
        std::vector<std::string> kept;
        for (const auto& m : out)
            if (m.rfind ("BF 66", 0) == 0 || m.rfind ("BF 67", 0) == 0)
                kept.push_back (m);
        return kept;
    }

    static bool contains (const std::vector<std::string>& out, const std::string& message)
    {
        return std::find (out.begin(), out.end(), message) != out.end();
    }

    Snapshot snapshot() { return rig->snapshot(); }
};
} // namespace

TEST (ControlActions, MoveTonicAndScaleWithinTheirRanges)
{
    struct Case
    {
        int action, value, tonic, scale, count;
        int wantTonic, wantScale;
    };
    // Tonics wrap at 12 and stay positive: 3 - 8 = -5 becomes 7. Action 1 clamps the scale while
    // action 3 wraps it: 45 + 2 = 47 becomes 1 out of 46. In the last row the smallest int leaves
    // -8 when divided by 12, which becomes 4.
    const Case cases[] = {
        { 0, 14, 3, 5, 46, 2, 5 },     // set tonic, mod 12
        { 0, -1, 3, 5, 46, 11, 5 },    // never negative
        { 1, 500, 3, 5, 46, 3, 45 },   // select scale, clamped to the last
        { 1, -3, 3, 5, 46, 3, 0 },
        { 1, 50, 3, 5, 51, 3, 50 },    // a user scale
        { 2, 7, 7, 5, 46, 2, 5 },      // a fifth up from G is D
        { 2, -8, 3, 5, 46, 7, 5 },
        { 3, -1, 3, 0, 46, 3, 45 },    // step below the first scale wraps to the last
        { 3, 2, 3, 45, 46, 3, 1 },
        { 3, 1, 3, 0, 0, 3, 0 },       // no count still gives a scale
        { 9, 4, 3, 5, 46, 3, 5 },      // unknown action: nothing changes
        { 2, std::numeric_limits<int>::min(), 0, 0, 46, 4, 0 },
    };
    for (const auto& c : cases)
    {
        Binding b;
        b.action = (uint8_t) c.action;
        b.value = c.value;
        const auto got = applyControlAction (b, { c.tonic, c.scale }, c.count);
        EXPECT_EQ (got.tonic, c.wantTonic) << "action " << c.action << " value " << c.value;
        EXPECT_EQ (got.scale, c.wantScale) << "action " << c.action << " value " << c.value;
    }
}

TEST_F (ControlMapBlocks, ControllerSelectsMajorForTheRestOfTheBlockAndTheTimerSetsScale)
{
    rig->setParam (params::scale, 0.0f); // Aeolian: key 69 (A) plays 800 cents, note 68
    setMap ({ { true, 20, 1, 30 } });
    // Takes in the map and sends the starting feedback, so that the next block reports nothing but
    // the change.
    run();

    // The positions matter: the first note at 0 still plays in Aeolian, the controller at 5
    // switches, and the note at 10 plays in Major.
    const auto out = run ({ { 0, noteOnBytes (1, 69, 100) }, { 5, ccBytes (1, 20, 127) }, { 10, noteOnBytes (1, 64, 100) },
                            { 12, ccBytes (1, 20, 0) } });
    EXPECT_EQ (only (out, '9'), (std::vector<std::string> { "91 44 64", "92 40 64" })); // 68, then Major's E
    EXPECT_FALSE (contains (out, "B0 14 7F"));
    EXPECT_TRUE (contains (out, "B0 14 00")); // a release value passes through
    // 1E is 30, the chosen scale. It is reported in the same block, before SCALE itself has
    // changed.
    EXPECT_EQ (feedback (out), (std::vector<std::string> { "BF 67 1E" }));
    EXPECT_EQ (snapshot().scale, 30);

    processor().timerCallback();
    EXPECT_EQ (param (params::scale), 30.0f);
}

TEST_F (ControlMapBlocks, HostBendAfterAChoiceInTheSameBlockFollowsTheNewScale)
{
    rig->setParam (params::scale, 0.0f); // Aeolian: E plays E flat, a key up is F, 200 cents away
    setMap ({ { true, 20, 1, 30 } });    // Major: E to F is 100 cents
    run();

    const std::vector<uint8_t> keyUp { 0xE0, 0x00, 0x60 }; // 100 cents at the 200-cent range
    const auto out = run ({ { 0, noteOnBytes (1, 64, 100) }, { 2, keyUp }, { 5, ccBytes (1, 20, 127) }, { 8, keyUp } });
    // The same bend moves the note by one key, which is 200 cents before the choice and 100 after
    // it. Measured from the centre 8192, 42 55 is 341 steps up and 41 2B is 171, which are 200 and
    // 100 cents when the full bend is 4800 cents.
    EXPECT_EQ (only (out, 'E'), (std::vector<std::string> { "E1 00 40", "E1 55 42", "E1 2B 41" }));
}

TEST_F (ControlMapBlocks, ARestoredMapActsOnTheNextBlock)
{
    rig->setParam (params::scale, 0.0f);   // Aeolian: key 64 plays note 63
    setMap ({ { true, 20, 1, 30 } });
    juce::MemoryBlock state;
    processor().getStateInformation (state);

    // A second rig that never receives setControlMap, so the binding can have come only from the
    // saved state.
    Rig restored;
    restored.processor.setStateInformation (state.getData(), (int) state.getSize());
    restored.run();
    const auto out = Rig::withoutBurst (restored.run ({ { 0, ccBytes (1, 20, 127) }, { 5, noteOnBytes (1, 64, 100) } }));
    EXPECT_FALSE (contains (out, "B0 14 7F"));   // the restored binding took the controller
    EXPECT_EQ (only (out, '9'), (std::vector<std::string> { "91 40 64" }));   // Major's E, not Aeolian's
}

TEST_F (ControlMapBlocks, BoundKeyTransposesAndIsSwallowedWithItsNoteOff)
{
    // Action 2 moves the tonic by the value, here up a fifth for each strike of key 36.
    setMap ({ { false, 36, 2, 7 } });
    run();

    // Two strikes before the timer runs still add up: C, G, D.
    auto out = run ({ { 0, noteOnBytes (1, 36, 100) }, { 4, noteOffBytes (1, 36) } });
    EXPECT_TRUE (only (out, '9').empty());
    EXPECT_TRUE (only (out, '8').empty());
    EXPECT_EQ (snapshot().tonic, 7u);
    out = run ({ { 0, noteOnBytes (2, 36, 90) }, { 4, { 0x91, 36, 0 } } }); // a note-on of velocity 0 ends it too
    EXPECT_TRUE (only (out, '9').empty());
    EXPECT_TRUE (only (out, '8').empty());
    EXPECT_EQ (snapshot().tonic, 2u);
    EXPECT_EQ (feedback (out), (std::vector<std::string> { "BF 66 02" }));

    processor().timerCallback();
    EXPECT_EQ (param (params::tonic), 2.0f);

    // Other keys play under the new tonic: with D, key 60 sounds note 62.
    out = run ({ { 0, noteOnBytes (1, 60, 100) } });
    EXPECT_EQ (only (out, '9'), (std::vector<std::string> { "91 3E 64" }));
    EXPECT_EQ (snapshot().tonic, 2u);

    // A key held while it becomes bound still ends.
    setMap ({ { false, 36, 2, 7 }, { false, 60, 0, 0 } });
    out = run ({ { 0, noteOffBytes (1, 60) } });
    EXPECT_EQ (only (out, '8'), (std::vector<std::string> { "81 3E 00" }));
    EXPECT_EQ (snapshot().held, 0u);
}

TEST_F (ControlMapBlocks, FeedbackReportsWhatTheBlockPlays)
{
    auto out = run();
    // The first block reports both values, the second nothing, since feedback is sent on a change.
    EXPECT_EQ (feedback (out), (std::vector<std::string> { "BF 66 00", "BF 67 1E" }));
    EXPECT_TRUE (feedback (run()).empty());

    rig->setParam (params::tonic, 4.0f);
    EXPECT_EQ (feedback (run()), (std::vector<std::string> { "BF 66 04" }));

    // The scale changes through a favourite here, not through SCALE, and is still reported: 0C is
    // 12.
    call ("addFavourite", { 12 });
    call ("recallFavourite", { 0 });
    EXPECT_EQ (feedback (run()), (std::vector<std::string> { "BF 67 0C" }));

    auto* off = new juce::DynamicObject();
    off->setProperty ("enabled", false);
    call ("setFeedback", { juce::var (off) });
    rig->setParam (params::tonic, 5.0f);
    EXPECT_TRUE (feedback (run()).empty());

    auto* moved = new juce::DynamicObject();
    moved->setProperty ("enabled", true);
    // Channel 0 is stored as 1 and controller 200 as 127, which gives B0 7F. The tonic 5 set while
    // feedback was off is reported now.
    moved->setProperty ("channel", 0);
    moved->setProperty ("tonicCC", 200);
    call ("setFeedback", { juce::var (moved) });
    EXPECT_TRUE (contains (run(), "B0 7F 05"));

    // Preparing again makes the next block report both values once more, although neither has
    // changed. The scale still uses controller 103, hex 67, because the last call left that key
    // out.
    processor().prepareToPlay (48000.0, 512);
    out = run();
    EXPECT_TRUE (contains (out, "B0 7F 05"));
    EXPECT_TRUE (contains (out, "B0 67 0C"));
}

TEST_F (ControlMapBlocks, AChoiceHoldsUntilTheTimerHasWrittenIt)
{
    setMap ({ { true, 21, 0, 5 }, { true, 22, 1, 46 }, { true, 23, 0, 1 } });
    run();

    EXPECT_EQ (feedback (run ({ { 0, ccBytes (1, 21, 127) } })), (std::vector<std::string> { "BF 66 05" }));
    // The parameter still holds the old tonic in these blocks. The choice has to win until the
    // timer writes it; otherwise the next block would go back to the old tonic and report it.
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_TRUE (feedback (run()).empty()) << "block " << k;
        EXPECT_EQ (snapshot().tonic, 5u) << "block " << k;
    }
    processor().timerCallback();
    EXPECT_EQ (param (params::tonic), 5.0f);
    EXPECT_TRUE (feedback (run()).empty());

    // Once written, the parameter leads again.
    rig->setParam (params::tonic, 3.0f);
    EXPECT_EQ (feedback (run()), (std::vector<std::string> { "BF 66 03" }));

    // A user scale chosen from MIDI is selected as the page selects one, leaving the favourite.
    const int user = importScale ("Pentatonic test");
    // The second binding of the map names scale 46, so the import has to land there.
    ASSERT_EQ (user, 46);
    // Gives SCALE a value other than the favourite's 4, so that the snapshot below can tell which
    // of the two is playing.
    call ("selectScale", { 12 });
    call ("addFavourite", { 4 });
    call ("recallFavourite", { 0 });
    run();
    EXPECT_EQ (snapshot().scale, 4);

    EXPECT_EQ (feedback (run ({ { 0, ccBytes (1, 22, 1) } })), (std::vector<std::string> { "BF 67 2E" }));
    EXPECT_EQ (snapshot().scale, 46);
    EXPECT_TRUE (feedback (run()).empty());
    // SCALE cannot hold 46, so the timer selects the user scale instead and clears the favourite.
    // The blocks after it must neither fall back to scale 4 nor report again.
    processor().timerCallback();
    EXPECT_EQ (param (params::selectedFavourite), 0.0f);
    EXPECT_EQ (UserScaleTestAccess::selectedUser (processor()), 46);
    for (int k = 0; k < 2; ++k)
    {
        EXPECT_TRUE (feedback (run()).empty());
        EXPECT_EQ (snapshot().scale, 46);
    }

    // A tonic choice keeps the favourite that plays the scale.
    call ("recallFavourite", { 0 });
    run();
    run ({ { 0, ccBytes (1, 23, 64) } });
    processor().timerCallback();
    EXPECT_EQ (param (params::selectedFavourite), 1.0f);
    EXPECT_EQ (param (params::tonic), 1.0f);
    run();
    EXPECT_EQ (snapshot().scale, 4);
    EXPECT_EQ (snapshot().tonic, 1u);
}

// Bound keys, controllers and the feedback they cause, over many blocks, allocate nothing on the
// audio thread; a new map arriving meanwhile neither.
TEST_F (ControlMapBlocks, SteadyStateAllocatesNothing)
{
    setMap ({ { false, 36, 2, 7 }, { true, 20, 3, 1 }, { true, 21, 1, 30 } });
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    // Room is reserved up front so that adding events to the buffer does not have to allocate
    // while the counter runs.
    midi.ensureSize (8192);
    size_t allocations = 0;
    for (int i = 0; i < 200; ++i)
    {
        // The new map is set outside the counted scope, so its own allocations do not count, but
        // the blocks that take it over do.
        if (i == 100)
            setMap ({ { false, 38, 0, 3 }, { true, 20, 3, -1 } });
        midi.clear();
        // Keys 36 and 38 take turns. One of them is bound in each half of the run, so blocks with
        // a bound key and blocks with two playing keys both occur.
        midi.addEvent (juce::MidiMessage::noteOn (1, i % 2 == 0 ? 36 : 38, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 127), 10);
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 20);
        midi.addEvent (juce::MidiMessage::noteOff (1, i % 2 == 0 ? 36 : 38), 30);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), 40);
        {
            // Counts for as long as it is in scope, which is kept to processBlock alone.
            marvane::test::AllocationCounter counter;
            processor().processBlock (audio, midi);
            // The first eight blocks are left out, as the claim is about the steady state.
            if (i >= 8)
                allocations += counter.allocations();
        }
        // Moves the rig's clock on by one block: 512 samples at 48 per millisecond, about 10.7 ms.
        rig->nowMs += 512.0 / 48.0;
        // The timer runs on every third block, so some blocks start with a choice that is still
        // waiting to be written.
        if (i % 3 == 0)
            processor().timerCallback();
        Event e;
        // Empties the event ring after each block, so that it does not fill up over the run.
        while (processor().getEventRing().pop (e)) {}
    }
    EXPECT_EQ (allocations, 0u);
}
