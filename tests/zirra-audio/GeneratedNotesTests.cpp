/*
 * Checks the notes the processor makes itself, from harp strikes, bass requests, auditions and
 * degree previews, and the copies of played keys that go to the performance port. A pushed request
 * waits for the next run(), which turns it into messages or, under bypass, discards it. These
 * notes take member channels in turn from channel 2, as host notes do. Bass and audition replace
 * each other, so the order of their requests decides which note-offs appear.
 */
#include "ZirraTestRig.h"

#include "shared/engine/ReleaseCause.h"

using namespace marvane::zirra;
using namespace marvane::zirra::test;

namespace
{
// Leaves out bends and controllers, so a configuration burst in the same block does not disturb
// the comparison.
std::vector<std::string> noteMessages (const std::vector<OutEvent>& events)
{
    std::vector<std::string> out;
    for (auto& e : events)
        if (e.hex[0] == '8' || e.hex[0] == '9')
            out.push_back (e.hex);
    return out;
}
} // namespace

TEST (ZirraHarp, GeometryFollowsTheParameters)
{
    struct Case
    {
        int base, octaves, strings, lowest;
        std::vector<std::pair<int, int>> stringToKey;
    };
    // The lowest key is (base + 1) * 12 and an octave has seven strings: string 27 is three
    // octaves and six white keys up, 36 + 36 + 11 = 83. Strings beyond either end play the end
    // string, so 40 gives 83 and -3 gives 36. Base 8 has room for one octave only, since a second
    // would run from key 120 to 131, past the MIDI limit of 127.
    const Case cases[] = {
        { 2, 4, 28, 36, { { 0, 36 }, { 7, 48 }, { 27, 83 }, { 40, 83 }, { -3, 36 } } },
        { 8, 7, 7, 108, { { 0, 108 }, { 6, 119 } } },
        { 0, 7, 49, 12, { { 48, 95 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "base " << c.base << " octaves " << c.octaves);
        Rig rig;
        rig.setParam ("HARPBASE", (float) c.base);
        rig.setParam ("HARPOCT", (float) c.octaves);
        EXPECT_EQ (rig.processor.harpStringCount(), c.strings);
        EXPECT_EQ (rig.processor.lowestHarpNote(), c.lowest);
        rig.run();
        for (auto [string, key] : c.stringToKey)
        {
            ASSERT_TRUE (rig.processor.pushHarpStrike ({ string, 100 }));
            auto notes = noteMessages (rig.run());
            ASSERT_EQ (notes.size(), 1u);
            // Major, tonic 0: a white key sounds as itself.
            EXPECT_EQ (std::stoi (notes[0].substr (3, 2), nullptr, 16), key) << "string " << string;
            rig.run ({ { 0, { 0xB0, 123, 0 } } });
        }
    }
}

TEST (ZirraHarp, NotesEndAfterTheirLengthCountedFromTheNextBlock)
{
    Rig rig;   // 48 kHz, 512-sample blocks, HARPLEN 500 ms = 24000 samples
    rig.run();
    rig.processor.pushHarpStrike ({ 0, 100 });
    rig.processor.pushHarpStrike ({ 0, 100 });
    auto start = rig.run();
    auto notes = noteMessages (start);
    // Striking a string twice gives two notes on separate channels, and each gets its own note-off
    // later.
    EXPECT_EQ (notes, (std::vector<std::string> { "91 24 64", "92 24 64" }));

    // These 46 blocks hold 46 * 512 = 23552 samples. The remaining 448 of the 24000 put the
    // note-offs on the 448th sample of the block after them, index 447.
    for (int k = 1; k < 47; ++k)
        EXPECT_TRUE (noteMessages (rig.run()).empty()) << "block " << k;
    auto end = rig.run();
    std::vector<std::pair<int, std::string>> offs;
    for (auto& e : end)
        offs.push_back ({ e.sample, e.hex });
    EXPECT_EQ (offs, (std::vector<std::pair<int, std::string>> { { 447, "81 24 00" }, { 447, "82 24 00" } }));
}

TEST (ZirraBass, SameDegreeTwiceIsOneNoteAndMinusOneReleases)
{
    Rig rig;
    rig.run();
    rig.processor.pushBassRequest ({ 2, 100 });
    rig.processor.pushBassRequest ({ 2, 100 });
    // BASSOCT 2: degree 2 of Major from key 36 is key 40.
    EXPECT_EQ (noteMessages (rig.run()), (std::vector<std::string> { "91 28 64" }));
    rig.takeEvents();
    rig.processor.pushBassRequest ({ -1, 100 });
    EXPECT_EQ (noteMessages (rig.run()), (std::vector<std::string> { "81 28 00" }));
    auto events = rig.takeEvents();
    ASSERT_EQ (events.size(), 1u);
    // A release asked for with -1 is reported with the same cause as a key released by the host.
    EXPECT_EQ (events[0].cause, marvane::toCode (marvane::ReleaseCause::hostNoteOff));
}

TEST (ZirraAudition, RoundsRetunesAndEndsTheBassNote)
{
    Rig rig;
    rig.run();
    rig.processor.pushBassRequest ({ 2, 100 });
    rig.run();
    rig.takeEvents();

    rig.processor.pushAuditionRequest ({ 6050.0, 100 });
    auto out = rig.run();
    // The bass ends, the audition takes a channel: note 61 with a bend of -50 cents (8192 - 85).
    EXPECT_EQ (noteMessages (out), (std::vector<std::string> { "81 28 00", "92 3D 64" }));
    // 50 cents are 50 * 8192 / 4800 = 85.3 steps, and 8192 - 85 = 8107 is 3F * 80 + 2B in hex,
    // sent low part first.
    EXPECT_NE (std::find_if (out.begin(), out.end(), [] (auto& e) { return e.hex == "E2 2B 3F"; }), out.end());

    rig.processor.pushAuditionRequest ({ 6060.0, 100 });
    out = rig.run();
    // 60.6 still rounds to note 61, so the sounding note is only bent to -40 cents and does not
    // start again.
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0].hex.substr (0, 2), "E2");

    rig.takeEvents();
    rig.processor.pushAuditionRequest ({ 6160.0, 100 });
    // 61.6 rounds to 62, which needs a new note. It stays on channel 3, so the old note-off has to
    // come first.
    EXPECT_EQ (noteMessages (rig.run()), (std::vector<std::string> { "82 3D 00", "92 3E 64" }));
    auto events = rig.takeEvents();
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].type, eventNoteOff);
    EXPECT_EQ (events[0].note, 61);
    EXPECT_EQ (events[1].type, eventNoteOn);
    EXPECT_EQ (events[1].note, 62);

    // The current bass degree stayed: the same degree is ignored, another is played.
    rig.processor.pushBassRequest ({ 2, 100 });
    EXPECT_TRUE (noteMessages (rig.run()).empty());
    rig.processor.pushBassRequest ({ 3, 100 });
    // Degree 3 of Major is key 36 + 5 = 41, hex 29. The new bass note ends the audition, as the
    // audition ended the bass before.
    EXPECT_EQ (noteMessages (rig.run()), (std::vector<std::string> { "82 3E 00", "93 29 64" }));
}

TEST (ZirraHarp, RequestsMadeWhileBypassedNeverPlay)
{
    for (const bool hostBypass : { false, true })
    {
        SCOPED_TRACE (hostBypass ? "host bypass" : "bypass parameter");
        Rig rig;
        rig.run();
        if (! hostBypass)
            rig.setParam ("BYPASS", 1);
        // Enters bypass before the requests are pushed, so they arrive while it is already in
        // force.
        rig.run ({}, hostBypass);
        rig.processor.pushHarpStrike ({ 0, 100 });
        rig.processor.pushBassRequest ({ 2, 100 });
        // This bypassed block has to empty the request queues; anything left there would sound in
        // the first block after bypass.
        rig.run ({}, hostBypass);
        if (! hostBypass)
            rig.setParam ("BYPASS", 0);
        EXPECT_TRUE (noteMessages (rig.run()).empty());
    }
}

TEST (ZirraPreview, DegreeIsClampedToTheScale)
{
    Rig rig;
    rig.run();
    DegreePreview preview;
    preview.scale = scaleFromPreset (30);   // Major, 7 degrees
    // Beyond the last degree, 6, so it must be lowered to that.
    preview.degree = 9;
    rig.processor.pushDegreePreview (preview);
    auto notes = noteMessages (rig.run());
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_EQ (notes[0], "91 47 5C");   // degree 6 above key 60 is key 71
}

TEST (ZirraPerformancePort, CopiesPlayedKeysOnlyWhenRecording)
{
    Rig rig;
    rig.run();
    const auto before = rig.processor.getPerformancePort().pendingCount();
    rig.processor.pushBassRequest ({ 0, 90 });
    rig.processor.pushAuditionRequest ({ 6000.0, 90 });   // auditions are never copied
    rig.run();
    // The audition ends the bass note, and that note-off is copied although the audition itself is
    // not.
    EXPECT_EQ (rig.processor.getPerformancePort().pendingCount(), before + 2);   // bass on, then off

    Rig off;
    off.setParam ("SENDPORT", 0);
    off.run();
    off.processor.pushHarpStrike ({ 3, 90 });
    off.run();
    EXPECT_EQ (off.processor.getPerformancePort().pendingCount(), 0u);
}

TEST (ZirraPerformancePort, KeysThatReachedThePortAlwaysGetTheirNoteOff)
{
    for (const bool reprepare : { false, true })
    {
        SCOPED_TRACE (reprepare ? "prepared again" : "recording switched off");
        Rig rig;
        rig.run();
        auto& port = rig.processor.getPerformancePort();
        juce::MidiBuffer ignored;
        // Empties the port, so the stream read below holds only what this case sends.
        port.drainInto (ignored, 0.0);

        if (reprepare)
        {
            rig.processor.pushHarpStrike ({ 0, 100 });   // key 36
            rig.run();
            // Key 36 still sounds here. Its end comes in the next block and must reach the port as
            // well.
            rig.processor.prepareToPlay (48000.0, 512);
        }
        else
        {
            rig.processor.pushBassRequest ({ 0, 100 });   // key 36
            rig.run();
            // Recording stops while key 36 sounds, so the release that follows must still be
            // copied, or the port's listener would hold the key.
            rig.setParam ("SENDPORT", 0);
            rig.processor.pushBassRequest ({ -1, 100 });
        }
        rig.run();
        rig.processor.pushHarpStrike ({ 2, 100 });   // key 40: recorded only while recording is on
        rig.run();

        juce::MidiBuffer stream;
        port.drainInto (stream, 0.0);
        std::vector<std::string> messages;
        for (const auto m : stream)
            messages.push_back (toHex (m.data, m.numBytes));
        // The port gets the keys on channel 1 (90 and 80), whatever member channel the note itself
        // uses.
        std::vector<std::string> expected { "90 24 64", "80 24 00" };
        if (reprepare)
            expected.push_back ("90 28 64");
        EXPECT_EQ (messages, expected);
    }
}

// The port hears only whole notes: a key that started while recording was off sends it no note-off.
TEST (ZirraPerformancePort, KeysStartedBeforeRecordingSendNoNoteOff)
{
    Rig rig;
    rig.setParam ("SENDPORT", 0);
    rig.run();
    rig.processor.pushBassRequest ({ 0, 100 });
    rig.processor.pushHarpStrike ({ 2, 100 });
    rig.run();
    rig.setParam ("SENDPORT", 1);
    rig.processor.pushBassRequest ({ -1, 100 });
    // 60 blocks are 30720 samples, more than the 24000 of the default harp length.
    for (int i = 0; i < 60; ++i) // the harp note's length runs out
        rig.run();
    EXPECT_EQ (rig.processor.getPerformancePort().pendingCount(), 0u);
}

TEST (ZirraHarp, ANoteStartingOnTheChannelOfAnExpiringNoteIsNotCutByItsNoteOff)
{
    Rig rig;
    rig.setParam ("HARPLEN", 50);   // 2400 samples at 48 kHz: ends at sample 351 of the fifth block
    rig.run();
    rig.processor.pushHarpStrike ({ 0, 100 });   // channel 2
    std::vector<std::pair<int, std::vector<uint8_t>>> held;
    for (int i = 0; i < 14; ++i)
        held.push_back ({ 0, noteOnBytes (1, 62 + i, 100) });   // channels 3..16: the next grant is channel 2 again
    rig.run (held);
    for (int k = 0; k < 3; ++k)
        rig.run();

    rig.processor.pushHarpStrike ({ 0, 100 });   // the same string, in the block where the first one ends
    std::vector<std::pair<int, std::string>> channelTwo;
    // A second hex digit of 1 means channel 2.
    for (auto& e : rig.run())
        if (e.hex.substr (1, 1) == "1" && (e.hex[0] == '8' || e.hex[0] == '9'))
            channelTwo.push_back ({ e.sample, e.hex });
    ASSERT_FALSE (channelTwo.empty());
    EXPECT_EQ (channelTwo.back(), (std::pair<int, std::string> { 0, "91 24 64" }));   // the new note sounds on
    // A note-off for the older note is allowed only at sample 0, ahead of the new note-on. Later
    // in the block it would have the same channel and key as the new note and cut it off.
    for (auto& [sample, hex] : channelTwo)
        EXPECT_EQ (sample, 0) << hex;
}
