#include "DravlenTestRig.h"

#include "shared/engine/MpeConfiguration.h"

#include <algorithm>
#include <map>
#include <set>

using namespace marvane::dravlen;
using namespace marvane::dravlen::test;
using marvane::ReleaseCause;

namespace
{
std::vector<std::string> voiceStart (int channel, int note)
{
    const std::string c (1, "0123456789ABCDEF"[channel - 1]);
    const uint8_t n = (uint8_t) note;
    return { "E" + c + " 00 40", "B" + c + " 4A 40", "B" + c + " 01 00", "D" + c + " 00", "9" + c + " " + toHex (&n, 1) + " 60" };
}

std::vector<std::string> concat (std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (auto& p : parts)
        all.insert (all.end(), p.begin(), p.end());
    return all;
}
} // namespace

TEST (DravlenChordOutput, TriggerNoteVoicesAChordAfterTheMpeBurst)
{
    Rig rig;
    auto out = rig.run ({ { 0, noteOnBytes (1, 72, 100) } });
    ASSERT_GE (out.size(), (size_t) marvane::mpeConfigurationMessageCount);
    const auto& burst = marvane::mpeConfigurationMessages();
    for (size_t i = 0; i < burst.size(); ++i)
        EXPECT_EQ (out[i].hex, toHex (burst[i].data(), 3)) << i;

    // Glasshouse row 2 at root C: bass C2, E and G above, each on a fresh member channel,
    // started with a centred bend and the expression state.
    EXPECT_EQ (Rig::withoutBurst (out), concat ({ voiceStart (2, 36), voiceStart (3, 64), voiceStart (4, 67) }));
    EXPECT_TRUE (rig.takePort().empty()); // host triggers never write port trigger notes

    auto events = rig.takeEvents();
    ASSERT_EQ (events.size(), 4u);
    EXPECT_EQ (events[0].type, eventNoteOn);
    EXPECT_EQ (events[0].velocity, 96);
    EXPECT_EQ (events[0].channel, 2);
    EXPECT_EQ (events[3].type, eventChordChanged);
    EXPECT_EQ (events[3].row, 2);
    EXPECT_EQ (events[3].rootPc, 0);
    EXPECT_EQ (events[3].added, 3);

    const auto s = rig.snapshot();
    EXPECT_EQ (s.held, 3);
    EXPECT_EQ (s.voiceCount, 3);
    EXPECT_EQ (s.activeRow, 2);
    EXPECT_EQ (s.rootPc, 0);

    // The burst goes once per preparation.
    EXPECT_EQ (Rig::withoutBurst (rig.run()).size(), rig.run().size());
}

TEST (DravlenChordOutput, LegatoTriggersGlideAndTheLastReleaseWaits)
{
    Rig rig;
    auto first = rig.run ({ { 0, noteOnBytes (1, 60, 100) } });
    // Note 60 selects row 3 at the column with root C nearest the middle: C6 over C.
    EXPECT_EQ (rig.snapshot().activeRow, 3);
    EXPECT_EQ (rig.snapshot().activeColumn, 13);
    EXPECT_EQ (only (first, isNoteOn), (std::vector<std::string> { "91 24 60", "92 40 60", "93 43 60", "94 45 60" }));
    rig.takeEvents();

    // A second held trigger moves the chord legato: voices bend there, nothing is struck.
    auto second = rig.run ({ { 100, noteOnBytes (1, 64, 100) } });
    EXPECT_TRUE (only (second, isNoteOn).empty());
    EXPECT_EQ (countType (rig.takeEvents(), eventNoteOn), 0);

    // 0.12 s of glide is 5292 samples: bends in every block until then, none after.
    std::map<int, int> lastBend;
    int lastBendBlock = -1, arrivalBlock = -1;
    for (int b = 0; b < 16; ++b)
    {
        for (auto& e : rig.run())
            if (isBend (e.hex))
            {
                lastBend[channelOf (e.hex)] = bendValueOf (e.hex);
                lastBendBlock = b;
                EXPECT_EQ (e.sample, 0);
            }
        if (arrivalBlock < 0 && rig.snapshot().glideProgress >= 1.0f)
            arrivalBlock = b;
    }
    // The glide advanced once in the block of the change; it arrives after ceil(5292 / 512) steps.
    EXPECT_EQ (arrivalBlock, (int) std::ceil (5292.0 / 512.0) - 2);
    EXPECT_LE (lastBendBlock, arrivalBlock);
    EXPECT_GE (lastBendBlock, arrivalBlock - 1);
    ASSERT_FALSE (lastBend.empty());
    for (auto [channel, value] : lastBend)
    {
        // Arrived: a whole number of semitones on the 48-semitone range.
        const double semis = (value - 8192) * 48.0 / 8192.0;
        EXPECT_EQ (value, (int) glide::bendValue (std::round (semis) * 100.0)) << channel;
        EXPECT_NE (value, 8192) << channel;
    }
    EXPECT_FLOAT_EQ (rig.snapshot().glideProgress, 1.0f);

    // Letting go of 64 brings the chord of 60 back at once, again without a new strike.
    EXPECT_TRUE (only (rig.run ({ { 0, noteOffBytes (1, 64) } }), isNoteOn).empty());
    EXPECT_EQ (rig.snapshot().activeColumn, 13);

    // Releasing 60 ends the chord 10 ms (441 samples) later, with the notes as switched on.
    auto release = rig.run ({ { 300, noteOffBytes (1, 60) } });
    std::vector<std::string> offs;
    EXPECT_TRUE (only (release, isNoteOff).empty()) << "300 + 441 lies past this block's end";
    auto later = rig.run();
    for (auto& e : later)
        if (isNoteOff (e.hex))
        {
            offs.push_back (e.hex);
            EXPECT_EQ (e.sample, 300 + 441 - 512);
        }
    std::sort (offs.begin(), offs.end());
    EXPECT_EQ (offs, (std::vector<std::string> { "81 24 00", "82 40 00", "83 43 00", "84 45 00" }));
    EXPECT_EQ (countType (rig.takeEvents(), eventNoteOff, causeCode (ReleaseCause::gestureEnded)), 4);
    EXPECT_EQ (rig.snapshot().held, 0);
}

TEST (DravlenChordOutput, NewTriggerInsideTheReleaseDelayPlaysLegato)
{
    Rig rig;
    rig.run ({ { 0, noteOnBytes (1, 60, 100) }, { 100, noteOffBytes (1, 60) }, { 300, noteOnBytes (1, 64, 100) } });
    EXPECT_EQ (rig.snapshot().held, 4); // no release in between, and the new chord glides
    EXPECT_EQ (countType (rig.takeEvents(), eventNoteOff), 0);
}

TEST (DravlenChordOutput, VoiceMatchingKeepsFourVoicesFromCmaj9ToG)
{
    Rig rig;
    // Row 0 is maj9: trigger 96 is C on row 0; then G on row 2 (79), legato.
    rig.run ({ { 0, noteOnBytes (1, 96, 100) } });
    const auto cmaj9 = rig.snapshot();
    ASSERT_EQ (cmaj9.activeRow, 0);
    ASSERT_EQ (cmaj9.voiceCount, 5);
    rig.takeEvents();

    auto change = rig.run ({ { 0, noteOnBytes (1, 79, 100) } });
    EXPECT_TRUE (only (change, isNoteOn).empty());
    const auto events = rig.takeEvents();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].type, eventChordChanged);
    EXPECT_EQ (events[0].row, 2);
    EXPECT_EQ (events[0].rootPc, 7);
    EXPECT_EQ (events[0].added, 0);
    EXPECT_EQ (events[0].removed, 0);
    EXPECT_NEAR (events[0].movement, 9.0 / 28.0 + 0.35, 1e-6);
    EXPECT_EQ (rig.snapshot().voiceCount, 5);
}

TEST (DravlenChordOutput, MaximumRippleRollsDownExactlyAcrossBlocks)
{
    Rig rig;
    rig.setParam ("RIPPLE", 100);
    std::vector<std::pair<long, int>> onsets;
    auto collect = [&] (const std::vector<OutEvent>& events)
    {
        for (auto& e : events)
            if (isNoteOn (e.hex))
                onsets.push_back ({ (long) e.block * 512 + e.sample, noteOf (e.hex) });
    };
    collect (rig.run ({ { 0, noteOnBytes (1, 72, 100) } }));
    for (int b = 1; b < 30; ++b)
        collect (rig.run());
    // A downward strum over the 300 ms roll time: 13230 samples at 44.1 kHz.
    EXPECT_EQ (onsets, (std::vector<std::pair<long, int>> { { 0, 67 }, { 6615, 64 }, { 13230, 36 } }));
}

TEST (DravlenChordOutput, ReleaseCancelsNotesNotYetRolled)
{
    Rig rig;
    rig.setParam ("RIPPLE", 100);
    rig.run ({ { 0, noteOnBytes (1, 72, 100) } });
    rig.run ({ { 0, noteOffBytes (1, 72) } });
    int noteOns = 0;
    for (int b = 0; b < 30; ++b)
        noteOns += (int) only (rig.run(), isNoteOn).size();
    EXPECT_EQ (noteOns, 0);
    EXPECT_EQ (rig.snapshot().held, 0);
}

TEST (DravlenChordOutput, SingleChannelModeHasNoBurstNoBendAndOneChannel)
{
    Rig rig;
    rig.setParam ("OUTPUTMODE", 1);
    rig.processor.prepareToPlay (44100.0, 512);
    auto out = rig.run ({ { 0, noteOnBytes (1, 72, 100) } });
    EXPECT_EQ (hexes (out), (std::vector<std::string> { "B0 4A 40", "B0 01 00", "D0 00", "90 24 60", "B0 4A 40", "B0 01 00",
                                                         "D0 00", "90 40 60", "B0 4A 40", "B0 01 00", "D0 00", "90 43 60" }));
    // A legato change retriggers instead of gliding.
    auto change = rig.run ({ { 0, noteOnBytes (1, 76, 100) } });
    for (auto& e : change)
    {
        EXPECT_EQ (channelOf (e.hex), 1) << e.hex;
        EXPECT_FALSE (isBend (e.hex));
    }
    EXPECT_FALSE (only (change, isNoteOn).empty());
    rig.run ({ { 0, noteOffBytes (1, 76) }, { 0, noteOffBytes (1, 72) } });
    rig.run();
    EXPECT_EQ (rig.snapshot().held, 0);
    EXPECT_EQ (rig.snapshot().outputMode, 1);
}

TEST (DravlenChordOutput, SettingsThatChangeTheChordReleaseWithPanic)
{
    struct Case
    {
        const char* id;
        float value;
        bool releases;
    };
    const Case cases[] = {
        { "CHORDMAP", 3, true }, { "BASS", 0, true }, { "OUTPUTMODE", 1, true }, { "SCALEDEGREES", 7, true },
        { "SPREAD", 80, false }, { "RIPPLE", 50, false }, { "GLIDE", 40, false }, { "GLIDEMAXMS", 200, false },
    };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.run ({ { 0, noteOnBytes (1, 72, 100) } });
        rig.takeEvents();
        rig.setParam (c.id, c.value);
        auto out = rig.run();
        const auto events = rig.takeEvents();
        EXPECT_EQ (countType (events, eventNoteOff, causeCode (ReleaseCause::panic)), c.releases ? 3 : 0) << c.id;
        EXPECT_EQ (countType (events, eventNoteOff), c.releases ? 3 : 0) << c.id;
        EXPECT_EQ (rig.snapshot().held, c.releases ? 0 : 3) << c.id;
        // Still in MPE mode after a change, the synthesiser hears the configuration again.
        const auto all = hexes (out);
        const bool burst = std::find (all.begin(), all.end(), "BF 64 7F") != all.end();
        EXPECT_EQ (burst, c.releases && std::string (c.id) != "OUTPUTMODE") << c.id;
    }
}

TEST (DravlenChordOutput, WithScaleDegreesMovedVoicesAreStruckNotBent)
{
    Rig rig;
    rig.setParam ("SCALEDEGREES", 7);
    rig.processor.prepareToPlay (44100.0, 512);
    rig.run ({ { 0, noteOnBytes (1, 72, 100) } });
    auto change = rig.run ({ { 0, noteOnBytes (1, 76, 100) } });
    EXPECT_FALSE (only (change, isNoteOn).empty());
    for (int b = 0; b < 4; ++b)
        for (auto& e : rig.run())
            EXPECT_FALSE (isBend (e.hex)) << e.hex;
    for (auto& hex : only (change, isBend))
        EXPECT_EQ (bendValueOf (hex), 8192) << hex;
    // White keys only.
    const std::set<int> white { 0, 2, 4, 5, 7, 9, 11 };
    for (auto& hex : only (change, isNoteOn))
        EXPECT_EQ (white.count (noteOf (hex) % 12), 1u) << hex;
}

// A transport jump (a loop in the host) forgets the voicing history, not the trigger notes: the
// chord of a trigger held across the jump, or released just before it, still ends with its note.
TEST (DravlenChordOutput, TriggerChordEndsWithItsNoteAcrossATransportJump)
{
    struct Case
    {
        const char* what;
        bool releaseBeforeJump;
    };
    for (const Case c : { Case { "release pending at the jump", true }, Case { "key held through the jump", false } })
    {
        Rig rig;
        FakePlayHead head;
        head.playing = true;
        rig.processor.setPlayHead (&head);
        const double perBlock = head.bpm / 60.0 * 512 / 44100.0;
        auto block = [&] (Input input = {}, bool jump = false)
        {
            auto out = rig.run (std::move (input));
            head.ppq = jump ? 0.0 : head.ppq + perBlock;
            return out;
        };
        head.ppq = 8.0;
        block ({ { 0, noteOnBytes (1, 60, 100) } });
        block();
        ASSERT_EQ (rig.snapshot().held, 4) << c.what;
        rig.takeEvents();

        if (c.releaseBeforeJump)
            block ({ { 300, noteOffBytes (1, 60) } }, true); // its 10 ms run into the next block
        else
            block ({}, true);
        block(); // the block that sees the jump
        if (! c.releaseBeforeJump)
            block ({ { 0, noteOffBytes (1, 60) } });
        block();
        EXPECT_EQ (rig.snapshot().held, 0) << c.what;
        EXPECT_EQ (countType (rig.takeEvents(), eventNoteOff, causeCode (ReleaseCause::gestureEnded)), 4) << c.what;
    }
}

// Glide switched off in the middle of a glide: the voices go straight to their notes instead of
// staying bent part of the way.
TEST (DravlenChordOutput, GlideSwitchedOffMidwayLandsOnTheNotes)
{
    Rig rig;
    rig.run ({ { 0, noteOnBytes (1, 60, 100) } });
    rig.run ({ { 0, noteOnBytes (1, 64, 100) } }); // legato: the moved voices start to bend
    ASSERT_LT (rig.snapshot().glideProgress, 1.0f);
    rig.setParam ("GLIDE", 0);
    std::map<int, int> lastBend;
    for (int b = 0; b < 3; ++b)
        for (auto& e : rig.run())
            if (isBend (e.hex))
                lastBend[channelOf (e.hex)] = bendValueOf (e.hex);
    EXPECT_FLOAT_EQ (rig.snapshot().glideProgress, 1.0f);
    ASSERT_FALSE (lastBend.empty());
    for (auto [channel, value] : lastBend)
    {
        const double semis = (value - 8192) * 48.0 / 8192.0;
        EXPECT_EQ (value, (int) glide::bendValue (std::round (semis) * 100.0)) << channel;
    }
}
