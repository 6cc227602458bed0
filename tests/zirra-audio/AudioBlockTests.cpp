/*
 * Feeds short lists of MIDI events through the processor one block at a time and compares the
 * bytes that come out, written as hex, with the expected messages. Each test builds its own Rig,
 * and notes, pedal and bypass state carry over from one run() to the next, so the order of the
 * calls is part of the case. The first block carries the 101-message configuration burst, so an
 * empty run() often comes first to take it out of the way. Events stay queued until takeEvents(),
 * so a call whose result is dropped clears them before the step being counted.
 */
#include "ZirraTestRig.h"

#include "shared/engine/ReleaseCause.h"

using namespace marvane::zirra;
using namespace marvane::zirra::test;

namespace
{
// The order counts, because the first test compares message by message. 11 messages on channel 1
// and 6 on each of channels 2 to 16 make 11 + 90 = 101.
std::vector<std::string> expectedBurst()
{
    // Controllers 101 and 100 select a registered parameter and controller 6 sets it. Parameter 6
    // is the MPE configuration, here with 0F = 15 member channels; parameter 0 is the bend range,
    // 2 semitones on the master channel. The closing 7F 7F deselects it, so a later controller 6
    // changes neither.
    std::vector<std::string> b = { "B0 65 00", "B0 64 06", "B0 06 0F", "B0 65 7F", "B0 64 7F",
                                   "B0 65 00", "B0 64 00", "B0 06 02", "B0 26 00", "B0 65 7F", "B0 64 7F" };
    for (int ch = 2; ch <= 16; ++ch)
    {
        // Only the status byte is converted: channel 2 gives 0xB0 | 1, "B1". The temporary vector
        // lives until the statement ends, so its pointer is valid during the call.
        const std::string s = toHex (std::vector<uint8_t> { (uint8_t) (0xB0 | (ch - 1)) }.data(), 1);
        // 30 hex is a bend range of 48 semitones, so 8192 steps of the wheel cover 4800 cents. The
        // bends expected below are scaled by this.
        for (const char* tail : { " 65 00", " 64 00", " 06 30", " 26 00", " 65 7F", " 64 7F" })
            b.push_back (s + tail);
    }
    return b;
}

// Drops the sample positions, so a comparison through this checks bytes and order but not timing.
std::vector<std::string> hexes (const std::vector<OutEvent>& events)
{
    std::vector<std::string> out;
    for (auto& e : events)
        out.push_back (e.hex);
    return out;
}

// The cause is compared for note-offs alone; for another type the argument has no effect.
int countOf (const std::vector<Event>& events, uint8_t type, marvane::ReleaseCause cause)
{
    int n = 0;
    for (auto& e : events)
        if (e.type == type && (type != eventNoteOff || e.cause == (uint8_t) cause))
            ++n;
    return n;
}
} // namespace

TEST (ZirraAudioBlock, FirstBlockSendsTheMpeConfigurationThenTunedNotes)
{
    Rig rig;
    auto out = rig.run ({ { 0, noteOnBytes (1, 60, 100) } });
    auto burst = expectedBurst();
    ASSERT_EQ (burst.size(), 101u);
    // The burst, one bend and one note-on. This has to be an ASSERT, since the lines below index
    // up to out[102].
    ASSERT_GE (out.size(), 103u);
    for (size_t i = 0; i < burst.size(); ++i)
    {
        EXPECT_EQ (out[i].hex, burst[i]) << "message " << i;
        EXPECT_EQ (out[i].sample, 0);
    }
    // The bend precedes the note-on so that the note starts in tune. Its low seven bits come
    // first: 00 40 is 0x40 * 128 = 8192, the centre.
    EXPECT_EQ (out[101].hex, "E1 00 40");
    EXPECT_EQ (out[102].hex, "91 3C 64");

    // The burst goes out once per preparation, not on every block.
    auto second = rig.run ({ { 5, noteOnBytes (1, 62, 90) } });
    // The first note still sounds, so the second gets channel 3 and its bend cannot move the
    // first.
    EXPECT_EQ (hexes (second), (std::vector<std::string> { "E2 00 40", "92 3E 5A" }));

    auto events = rig.takeEvents();
    ASSERT_EQ (events.size(), 3u);   // noteOn 60, scaleChanged, noteOn 62
    EXPECT_EQ (events[0].type, eventNoteOn);
    EXPECT_EQ (events[0].channel, 2);
    EXPECT_DOUBLE_EQ (events[0].cents, 6000.0);
    EXPECT_EQ (events[0].degree, 0);
    EXPECT_EQ (events[1].type, eventScaleChanged);
    EXPECT_EQ (events[2].degree, 1);
}

TEST (ZirraAudioBlock, KeysAreRetunedThroughTheScale)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, float>> params;
        int key;
        std::vector<std::string> expected;
    };
    // 0A 40 is 8192 + 10, and 10 * 4800 / 8192 is about 5.9 cents above key 61. 466.2 Hz lies
    // 100.13 cents above 440 Hz; the 0.13 left over is less than half a bend step of 0.59 cents,
    // so the note moves from 3E to 3F with the bend still centred.
    const Case cases[] = {
        { "Major white key", {}, 64, { "E1 00 40", "91 40 64" } },
        { "Aeolian black key blends", { { "SCALE", 0 } }, 61, { "E1 0A 40", "91 3D 64" } },
        { "tonic D", { { "TONIC", 2 } }, 60, { "E1 00 40", "91 3E 64" } },
        { "tonic D, A4 466.2 Hz", { { "TONIC", 2 }, { "A4HZ", 466.2f } }, 60, { "E1 00 40", "91 3F 64" } },
        { "black key ignored", { { "BLACKKEYS", 2 } }, 61, {} },
        { "black key nearest", { { "BLACKKEYS", 1 } }, 61, { "E1 00 40", "91 3C 64" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        for (auto& [id, value] : c.params)
            rig.setParam (id, value);
        rig.run();
        EXPECT_EQ (hexes (rig.run ({ { 0, noteOnBytes (1, c.key, 100) } })), c.expected);
    }
}

TEST (ZirraAudioBlock, IgnoredBlackKeyStillMarksTheReceivedChannel)
{
    Rig rig;
    rig.setParam ("BLACKKEYS", 2);
    rig.run();
    EXPECT_TRUE (rig.run ({ { 0, noteOnBytes (3, 61, 100) } }).empty());
    // The bit number is the channel less one, so channel 3 is bit 2.
    EXPECT_EQ (rig.snapshot().rxch, 1u << 2);
    EXPECT_EQ (rig.snapshot().held, 0u);
}

TEST (ZirraAudioBlock, RepeatedKeyReleasesTheFirstNoteBeforeTheSecond)
{
    Rig rig;
    rig.run();
    rig.run ({ { 0, noteOnBytes (1, 60, 100) } });
    // The new note takes channel 3, not the channel 2 that was freed just before it.
    EXPECT_EQ (hexes (rig.run ({ { 10, noteOnBytes (1, 60, 80) } })),
               (std::vector<std::string> { "81 3C 00", "E2 00 40", "92 3C 50" }));
}

TEST (ZirraAudioBlock, MpeInputKeepsItsChannelAndBendsAlongTheScale)
{
    Rig rig;
    rig.run();
    EXPECT_EQ (hexes (rig.run ({ { 0, noteOnBytes (5, 60, 100) } })), (std::vector<std::string> { "E4 00 40", "94 3C 64" }));
    // +8191 on a member channel is +4800 cents along the scale: key 60 + 48 semitones of fractional
    // keys is key 108 under Major, 4800 cents up, which the 48-semitone member range carries.
    auto out = rig.run ({ { 3, { 0xE4, 0x7F, 0x7F } } });
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0].hex.substr (0, 2), "E4");
    EXPECT_EQ (out[0].sample, 3);
    EXPECT_EQ (out[0].hex, "E4 7F 7F");
}

TEST (ZirraAudioBlock, SustainHoldsNoteOffsUntilThePedalLifts)
{
    Rig rig;
    rig.run();
    rig.run ({ { 0, noteOnBytes (1, 60, 100) }, { 1, ccBytes (1, 64, 127) } });
    // The note-off sends nothing but is remembered, so that lifting the pedal can end the key.
    EXPECT_TRUE (rig.run ({ { 0, noteOffBytes (1, 60) } }).empty());
    rig.takeEvents();
    EXPECT_EQ (hexes (rig.run ({ { 7, ccBytes (1, 64, 0) } })), (std::vector<std::string> { "81 3C 00" }));
    auto events = rig.takeEvents();
    EXPECT_EQ (countOf (events, eventNoteOff, marvane::ReleaseCause::sustainReleased), 1);
}

TEST (ZirraAudioBlock, PedalHoldsOnlyKeysThatSound)
{
    Rig rig;
    rig.setParam ("BLACKKEYS", 2);
    rig.run();
    // Key 61 plays nothing under Ignore; its release under the pedal must leave no mark.
    rig.run ({ { 0, ccBytes (1, 64, 127) }, { 1, noteOnBytes (1, 61, 100) }, { 2, noteOffBytes (1, 61) } });
    rig.setParam ("BLACKKEYS", 0);
    rig.run();
    // The same key, now audible. A mark left by its earlier release would let the pedal lift below
    // end it while it is down.
    rig.run ({ { 0, noteOnBytes (1, 61, 100) } });
    EXPECT_TRUE (rig.run ({ { 0, ccBytes (1, 64, 0) } }).empty());   // the key is still down
    EXPECT_EQ (rig.snapshot().held, 1u);
}

TEST (ZirraAudioBlock, ResetAllControllersEndsKeysHeldOnlyByThePedal)
{
    Rig rig;
    rig.run();
    rig.run ({ { 0, noteOnBytes (1, 60, 100) }, { 0, noteOnBytes (1, 64, 100) }, { 1, ccBytes (1, 64, 127) } });
    rig.run ({ { 0, noteOffBytes (1, 60) } });
    // Key 60 is held only by the pedal; key 64 is still down.
    EXPECT_EQ (hexes (rig.run ({ { 2, ccBytes (1, 121, 0) } })), (std::vector<std::string> { "81 3C 00" }));
    // Controller 121 also cleared the pedal, so this note-off ends key 64 at once instead of being
    // held.
    EXPECT_EQ (hexes (rig.run ({ { 0, noteOffBytes (1, 64) } })), (std::vector<std::string> { "82 40 00" }));
}

TEST (ZirraAudioBlock, ReleasePathsEndEveryNoteOnceWithTheirCause)
{
    struct Case
    {
        const char* what;
        marvane::ReleaseCause cause;
    };
    const Case cases[] = { { "cc123", marvane::ReleaseCause::hostAllNotesOff },
                           { "cc120", marvane::ReleaseCause::hostAllNotesOff },
                           { "transport stop", marvane::ReleaseCause::transportStop },
                           { "bypass parameter", marvane::ReleaseCause::bypass },
                           { "host bypass", marvane::ReleaseCause::bypass },
                           { "reset", marvane::ReleaseCause::panic },
                           { "stall", marvane::ReleaseCause::bypass } };
    // Each case starts from the same three notes on channels 2, 3 and 4, and goes through one
    // release path.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        FakePlayHead head;
        head.playing = true;
        rig.processor.setPlayHead (&head);
        rig.run();
        rig.run ({ { 0, noteOnBytes (1, 60, 100) }, { 0, noteOnBytes (1, 62, 100) }, { 0, noteOnBytes (1, 64, 100) } });
        rig.takeEvents();

        std::vector<OutEvent> out;
        const std::string what = c.what;
        // Sent on channel 9 although the notes arrived on channel 1: the message ends notes from
        // other channels too.
        if (what == "cc123")
            out = rig.run ({ { 4, ccBytes (9, 123, 0) } });
        else if (what == "cc120")
            out = rig.run ({ { 4, ccBytes (1, 120, 0) } });
        else if (what == "transport stop")
        {
            head.playing = false;
            out = rig.run();
        }
        else if (what == "bypass parameter")
        {
            rig.setParam ("BYPASS", 1);
            out = rig.run();
        }
        else if (what == "host bypass")
            out = rig.run ({}, true);
        else if (what == "reset")
        {
            rig.processor.reset();
            out = rig.run();
        }
        else
        {
            // A gap of 501 ms on the rig's clock is long enough to count as a stall.
            rig.nowMs += 501.0;
            out = rig.run();
        }

        std::vector<std::string> offs;
        for (auto& e : out)
            if (e.hex[0] == '8')
                offs.push_back (e.hex);
        // The order of the releases is left open. Sorting keeps the count, so a doubled note-off
        // would still fail.
        std::sort (offs.begin(), offs.end());
        EXPECT_EQ (offs, (std::vector<std::string> { "81 3C 00", "82 3E 00", "83 40 00" }));
        EXPECT_EQ (countOf (rig.takeEvents(), eventNoteOff, c.cause), 3);
        EXPECT_EQ (rig.snapshot().held, 0u);

        // Nothing is released twice, and the next note starts again at channel 2.
        auto next = rig.run ({ { 0, noteOnBytes (1, 67, 100) } }, what == "host bypass");
        for (auto& e : next)
            EXPECT_NE (e.hex[0], '8') << e.hex;
        // The bend and the note-on. The stalled block already carried the configuration burst,
        // which must not come again here.
        if (what == "stall")
            EXPECT_EQ (next.size(), 2u);
    }
}

TEST (ZirraAudioBlock, StallResendsTheConfigurationButOfflineBlocksNeverStall)
{
    Rig rig;
    rig.run();
    rig.nowMs += 800.0;
    auto out = rig.run();
    EXPECT_EQ (Rig::withoutBurst (out).size(), 0u);
    // Nothing is left without the burst and the total is 101, so it went out exactly once.
    EXPECT_EQ (out.size(), 101u);

    Rig offline;
    offline.processor.setNonRealtime (true);
    offline.run();
    offline.run ({ { 0, noteOnBytes (1, 60, 100) } });
    // An offline render does not run in real time, so even a five-second gap must neither release
    // the note nor resend the configuration.
    offline.nowMs += 5000.0;
    EXPECT_TRUE (offline.run().empty());
    EXPECT_EQ (offline.snapshot().held, 1u);
}

TEST (ZirraAudioBlock, BypassPassesMidiThroughAfterReleasingOnce)
{
    Rig rig;
    rig.run();
    rig.run ({ { 0, noteOnBytes (1, 60, 100) } });
    rig.setParam ("BYPASS", 1);
    // The processor first ends its own note on channel 2, then passes the controller on with its
    // channel and bytes unchanged.
    EXPECT_EQ (hexes (rig.run ({ { 3, ccBytes (1, 7, 99) } })), (std::vector<std::string> { "81 3C 00", "B0 07 63" }));
    EXPECT_EQ (hexes (rig.run ({ { 3, noteOnBytes (1, 61, 90) } })), (std::vector<std::string> { "90 3D 5A" }));

    Rig host;
    host.run();
    host.run ({ { 0, noteOnBytes (1, 60, 100) } });
    host.audio.setSize (2, 512);
    auto out = host.run ({ { 3, noteOnBytes (1, 62, 90) } }, true);
    EXPECT_EQ (hexes (out), (std::vector<std::string> { "81 3C 00", "90 3E 5A" }));
    // A block bypassed by the host also has to leave the audio silent.
    EXPECT_EQ (host.audio.getMagnitude (0, 512), 0.0f);
    EXPECT_EQ (hexes (host.run ({ { 3, noteOnBytes (1, 64, 90) } }, true)), (std::vector<std::string> { "90 40 5A" }));
}

TEST (ZirraAudioBlock, LeavingBypassEndsWhatWentThroughUnchanged)
{
    for (const bool hostBypass : { false, true })
    {
        SCOPED_TRACE (hostBypass ? "host bypass" : "bypass parameter");
        Rig rig;
        rig.run();
        if (! hostBypass)
            rig.setParam ("BYPASS", 1);
        // Key 60 and the pedal stay down; key 62 is released while still bypassed.
        rig.run ({ { 0, noteOnBytes (1, 60, 100) }, { 0, noteOnBytes (5, 62, 100) }, { 1, ccBytes (1, 64, 127) } },
                 hostBypass);
        rig.run ({ { 0, noteOffBytes (5, 62) } }, hostBypass);
        if (! hostBypass)
            rig.setParam ("BYPASS", 0);
        // Key 60 and the pedal went out on channel 1, so their ends must use channel 1 as well, or
        // the receiver would keep holding them. Key 62 is absent because its own note-off already
        // passed through.
        EXPECT_EQ (hexes (rig.run()), (std::vector<std::string> { "80 3C 00", "B0 40 00" }));
        // The key was ended on leaving bypass, so the player's later release must not send a
        // second note-off.
        EXPECT_TRUE (rig.run ({ { 0, noteOffBytes (1, 60) } }).empty());
        EXPECT_TRUE (rig.run().empty());
    }
}

TEST (ZirraAudioBlock, SixteenthNoteStealsTheOldestChannel)
{
    Rig rig;
    rig.run();
    // Keys 36 to 50 take channels 2 to 16, one each, so no member channel is free for the next
    // note.
    for (int i = 0; i < 15; ++i)
        rig.run ({ { 0, noteOnBytes (1, 36 + i, 100) } });
    rig.takeEvents();
    auto out = rig.run ({ { 0, noteOnBytes (1, 80, 100) } });
    ASSERT_FALSE (out.empty());
    EXPECT_EQ (out[0].hex, "81 24 00");   // key 36's note on channel 2 ends first
    EXPECT_EQ (out.back().hex.substr (0, 2), "91");
    EXPECT_EQ (countOf (rig.takeEvents(), eventNoteOff, marvane::ReleaseCause::voiceStolen), 1);
}

TEST (ZirraAudioBlock, RepreparingWhileNotesSoundEndsThemInTheNextBlock)
{
    Rig rig;
    rig.run();
    rig.run ({ { 0, noteOnBytes (1, 60, 100) }, { 0, noteOnBytes (1, 64, 100) } });
    rig.processor.prepareToPlay (48000.0, 512);
    auto out = rig.run();
    // Two note-offs and the 101 messages of the burst. The note-offs lead, so the old notes end
    // before the channels are configured again.
    ASSERT_GE (out.size(), 103u);
    EXPECT_EQ (out[0].hex, "81 3C 00");
    EXPECT_EQ (out[1].hex, "82 40 00");
    EXPECT_EQ (out[2].hex, "B0 65 00");
    // The ended notes are forgotten, so the following block releases nothing a second time.
    EXPECT_TRUE (Rig::withoutBurst (rig.run()).empty());
}
