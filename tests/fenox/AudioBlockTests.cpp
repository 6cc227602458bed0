#include "FenoxTestRig.h"

using namespace marvane;
using namespace marvane::fenox_plugin;
using namespace marvane::fenox_plugin::test;

namespace
{
constexpr int hostAllNotesOff = 2, panic = 3, bypass = 5, sustainReleased = 6, gestureEnded = 8;

} // namespace

TEST (FenoxAudioBlock, HostAllNotesOffEndsEverythingAtItsPositionAndIsSwallowed)
{
    for (int controller : { 120, 123 })
    {
        SCOPED_TRACE (controller);
        Rig rig;
        rig.run ({ { 0, noteOn (1, 40, 100) } }); // a host note, passed to the synthesiser
        rig.play ({ down (1, 0.5f) });
        rig.takeEvents();
        const auto out = rig.run ({ { 100, cc (1, controller, 0) } });
        // The controller is not passed on, so the passed-through host note is ended here too.
        ASSERT_EQ (out.size(), 2u);
        EXPECT_EQ (out[0].sample, 100);
        EXPECT_EQ (out[0].hex, "81 3C 40");
        EXPECT_EQ (out[1].sample, 100);
        EXPECT_EQ (out[1].hex, "80 28 00");
        EXPECT_EQ (rig.takeReleaseCauses(), std::vector<int> { hostAllNotesOff });
        EXPECT_EQ (rig.run ({ { 0, noteOff (1, 40) } })[0].hex, "80 28 00"); // the host's own still passes
    }
}

TEST (FenoxAudioBlock, ResetControllersPassesAndLiftsThePedal)
{
    Rig rig;
    rig.play ({ down (1, 0.5f), down (2, 1.0f) }, { { 0, cc (1, 64, 127) } });
    rig.play ({ up (1) }); // held only by the pedal now
    rig.takeEvents();

    const auto out = rig.run ({ { 50, cc (1, 121, 0) } });
    ASSERT_EQ (out.size(), 2u);
    EXPECT_EQ (out[0].hex, "81 3C 40"); // the pedal-held voice ends rather than sounding on
    EXPECT_EQ (out[0].sample, 50);
    EXPECT_EQ (out[1].hex, "B0 79 00");
    EXPECT_EQ (rig.takeReleaseCauses(), std::vector<int> { sustainReleased });
    EXPECT_FALSE (rig.snapshot().sustain);
    EXPECT_EQ (rig.play ({ up (2) }), (Lines { "82 48 40" })); // the pedal counts as up
}

TEST (FenoxAudioBlock, AfterAReleaseAllThePedalCountsAsUp)
{
    Rig rig;
    rig.run ({ { 0, cc (1, 64, 127) } });
    rig.processor.reset();
    rig.run();
    rig.play ({ down (1, 0.5f) });
    EXPECT_EQ (rig.play ({ up (1) }), (Lines { "81 3C 40" }));
}

TEST (FenoxAudioBlock, HostNotesClaimTheirChannelsAndMarkTheReceivedMask)
{
    Rig rig;
    rig.run ({ { 0, noteOn (5, 60, 100) } });
    for (uint32_t id = 1; id <= 16; ++id)
        for (auto& line : rig.play ({ down (id, 0.5f) }))
            EXPECT_NE (line.substr (0, 2), "84") << "channel 5 is the host's";
    EXPECT_EQ (rig.snapshot().rxch, 1u << 4);
    rig.run ({ { 0, noteOn (1, 60, 100) }, { 10, noteOff (5, 60) } });
    EXPECT_EQ (rig.snapshot().rxch, (1u << 4) | 1u);

    // Once the host note ended its channel serves voices again.
    EXPECT_EQ (rig.play ({ down (20, 0.5f) }), (Lines { "E4 00 40", "B4 4A 40", "94 3C 40" }));
}

TEST (FenoxAudioBlock, AStallReleasesEverythingAndReconfiguresUnlessOffline)
{
    Rig rig;
    EXPECT_EQ (Rig::burstCount (rig.run()), 101); // the first block after prepare is no stall
    rig.takeEvents();
    rig.play ({ down (1, 0.5f) });
    rig.takeEvents();
    rig.processor.pushEditorGesture (down (2, 0.75f)); // stale by the time the host comes back

    rig.nowMs += 600.0;
    const auto out = rig.run();
    EXPECT_EQ (Rig::burstCount (out), 101);
    EXPECT_EQ (Rig::withoutBurst (out), (Lines { "81 3C 40" }));
    EXPECT_EQ (rig.takeReleaseCauses(), std::vector<int> { bypass });
    EXPECT_EQ (rig.processor.getEditorGestures().size(), 0u);

    rig.processor.setNonRealtime (true);
    rig.play ({ down (3, 0.5f) });
    rig.nowMs += 5000.0;
    EXPECT_EQ (rig.run(), std::vector<OutEvent> {});
    EXPECT_EQ (rig.snapshot().held, 1u);
}

TEST (FenoxAudioBlock, BypassParameterReleasesOnceThenPassesInput)
{
    Rig rig;
    rig.run();
    rig.play ({ down (1, 0.5f) });
    rig.takeEvents();
    rig.setParam (params::bypass, 1);

    const auto first = rig.run ({ { 5, noteOn (3, 64, 90) }, { 6, cc (1, 64, 127) }, { 7, cc (1, 123, 0) } });
    EXPECT_EQ (Rig::withoutBurst (first), (Lines { "81 3C 40", "92 40 5A", "B0 40 7F", "B0 7B 00" }));
    EXPECT_EQ (rig.takeReleaseCauses(), std::vector<int> { bypass });
    EXPECT_EQ (rig.play ({ down (2, 0.5f) }), Lines {}); // touches are discarded while bypassed
    EXPECT_EQ (rig.processor.getEditorGestures().size(), 0u);

    rig.setParam (params::bypass, 0);
    EXPECT_EQ (Rig::burstCount (rig.run()), 0); // nothing asked for a new configuration

    Rig fresh; // bypassed before its first block: the configuration waits for the way back
    fresh.setParam (params::bypass, 1);
    EXPECT_EQ (Rig::burstCount (fresh.run()), 0);
    fresh.setParam (params::bypass, 0);
    EXPECT_EQ (Rig::burstCount (fresh.run()), 101);
}

TEST (FenoxAudioBlock, HostBypassReleasesOnceThenLeavesTheMidiAlone)
{
    Rig rig;
    rig.run();
    rig.play ({ down (1, 0.5f) });
    rig.takeEvents();

    const auto first = rig.run ({ { 3, cc (1, 64, 127) } }, true);
    ASSERT_EQ (first.size(), 2u);
    EXPECT_EQ (first[0].hex, "81 3C 40");
    EXPECT_EQ (first[1].hex, "B0 40 7F");
    EXPECT_EQ (rig.takeReleaseCauses(), std::vector<int> { bypass });
    const auto second = rig.run ({ { 9, noteOn (2, 61, 80) } }, true);
    ASSERT_EQ (second.size(), 1u);
    EXPECT_EQ (second[0].sample, 9);
    EXPECT_EQ (second[0].hex, "91 3D 50");
    EXPECT_TRUE (rig.takeEvents().empty());
}

TEST (FenoxAudioBlock, RequestsEndEveryNoteWithTheirCause)
{
    Rig rig;
    rig.play ({ down (1, 0.5f) });
    rig.takeEvents();
    rig.processor.requestEndGestures();
    EXPECT_EQ (rig.play ({}), (Lines { "81 3C 40" }));
    EXPECT_EQ (rig.takeReleaseCauses(), std::vector<int> { gestureEnded });

    rig.play ({ down (1, 0.5f) });
    rig.takeEvents();
    rig.processor.reset();
    EXPECT_EQ (rig.play ({}).size(), 1u);
    EXPECT_EQ (rig.takeReleaseCauses(), std::vector<int> { panic });
}

TEST (FenoxAudioBlock, AtMostSixtyFourGesturesPerRingPerBlockEditorFirst)
{
    Rig rig;
    for (uint32_t i = 0; i < 50; ++i)
    {
        rig.processor.pushEditorGesture (down (1, 0.5f));
        rig.processor.pushEditorGesture (up (1));
    }
    rig.processor.pushPhoneGesture (down (9, 1.0f));
    auto noteOns = [] (const std::vector<OutEvent>& out)
    {
        int n = 0;
        for (auto& e : out)
            n += e.hex[0] == '9' ? 1 : 0;
        return n;
    };
    EXPECT_EQ (noteOns (rig.run()), 32 + 1);
    EXPECT_EQ (rig.processor.getEditorGestures().size(), 36u);
    EXPECT_EQ (noteOns (rig.run()), 18);
    EXPECT_EQ (rig.processor.getEditorGestures().size(), 0u);

    for (int i = 0; i < 257; ++i)
        rig.processor.pushPhoneGesture (move (1, 0.5f));
    EXPECT_EQ (rig.processor.getPhoneGestures().size(), 256u);
    EXPECT_EQ (rig.processor.getPhoneGestures().overflowCount(), 1u);
}

TEST (FenoxAudioBlock, PerformancePortGetsTheInstrumentsOwnMessagesOnTheBlockClock)
{
    Rig rig (0.0, 512); // a host that gives no rate: 44100 Hz
    auto& port = rig.processor.getPerformancePort();
    rig.run();
    EXPECT_EQ (port.pendingCount(), 0u); // the configuration is never copied

    const double blockStart = rig.nowMs;
    rig.play ({ down (1, 0.5f) }, { { 7, noteOn (1, 50, 100) } });
    rig.run ({ { 441, cc (1, 123, 0) } });
    juce::MidiBuffer drained;
    ASSERT_EQ (port.drainInto (drained, blockStart), 4);
    Lines got;
    for (const auto m : drained)
        got.push_back (std::to_string (m.samplePosition) + " " + toHex (m.data, m.numBytes));
    const double next = 512 * 1000.0 / 44100.0; // the second block started this much later
    const auto at = std::to_string ((int) std::lround (next + 10.0));
    EXPECT_EQ (got, (Lines { "0 E1 00 40", "0 B1 4A 40", "0 91 3C 40", at + " 81 3C 40" }));

    rig.setParam (params::sendPort, 0);
    rig.play ({ down (1, 0.5f) });
    rig.run ({ { 0, cc (1, 123, 0) } });
    EXPECT_EQ (port.pendingCount(), 0u);
}

TEST (FenoxAudioBlock, LevelsRiseInFifteenMsAndFallWithoutUndershoot)
{
    Rig rig (48000.0, 720); // 15 ms blocks
    rig.play ({ down (1, 0.5f, 0.0f) });
    EXPECT_FLOAT_EQ (rig.processor.voiceOnChannel (2).level, 1.0f);

    // Half way down the pad: the quick fall stops at the new target.
    for (int i = 0; i < 10; ++i)
        rig.play ({ move (1, 0.5f, 0.5f) });
    EXPECT_FLOAT_EQ (rig.processor.voiceOnChannel (2).level, 0.5f);

    // Ended by its touch: the slow fade takes 350 ms from full level.
    rig.play ({ move (1, 0.5f, 0.0f) });
    rig.play ({ up (1) });
    int blocks = 1;
    while (rig.processor.voiceOnChannel (2).level > 0.0f && blocks < 100)
    {
        rig.run();
        ++blocks;
    }
    EXPECT_EQ (blocks, 24); // 23 blocks are 345 ms, 24 are 360 ms
    EXPECT_EQ (rig.processor.voiceOnChannel (2).level, 0.0f);

    rig.play ({ down (2, 0.5f, 0.0f) });
    const int ch = rig.snapshot().entries[0].channelFlags - 32;
    rig.processor.reset();
    rig.run();
    EXPECT_EQ (rig.processor.voiceOnChannel (ch).level, 0.0f); // a panic clears at once
}

TEST (FenoxAudioBlock, ASecondPrepareEndsWhatStillSounds)
{
    Rig rig;
    rig.play ({ down (1, 0.5f) });
    EXPECT_TRUE (rig.processor.isStatisticsTimerRunning());
    rig.processor.prepareToPlay (48000.0, 480);
    rig.takeEvents();
    const auto out = rig.run();
    EXPECT_EQ (out.front().hex, "81 3C 00");
    EXPECT_EQ (Rig::burstCount (out), 101);
    EXPECT_EQ (rig.takeReleaseCauses(), std::vector<int> { panic });
    EXPECT_EQ (rig.snapshot().held, 0u);
    EXPECT_EQ (rig.run(), std::vector<OutEvent> {});
}

// A host note-off that arrives after a prepare frees its own claim only, never the channel of a
// voice that took another channel since.
TEST (FenoxAudioBlock, AHostNoteOffAfterAPrepareFreesOnlyItsOwnClaim)
{
    Rig rig;
    rig.run ({ { 0, noteOn (5, 60, 100) } });
    rig.processor.prepareToPlay (48000.0, 480);
    rig.run();
    for (uint32_t id = 1; id <= 4; ++id) // channels 2..5
        rig.play ({ down (id, 0.04f * (float) id) });
    rig.run ({ { 0, noteOff (5, 60) } });
    for (uint32_t id = 5; id <= 15; ++id) // channels 6..16
        rig.play ({ down (id, 0.04f * (float) id) });
    rig.takeEvents();

    const auto out = rig.play ({ down (16, 1.0f) });
    ASSERT_FALSE (out.empty());
    EXPECT_EQ (out[0].substr (0, 2), "81"); // the oldest voice is stolen, none is overwritten
    EXPECT_EQ (rig.takeReleaseCauses(), std::vector<int> { 7 });
    EXPECT_EQ (rig.snapshot().held, 15u);
}
