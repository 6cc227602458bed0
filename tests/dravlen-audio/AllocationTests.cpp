#include "DravlenTestRig.h"

#include "tests/common/AllocationCounter.h"

using namespace marvane::dravlen;
using namespace marvane::dravlen::test;

// The audio thread never allocates: chords from triggers and touches from both pages, glides,
// rolls, latch, pedal, controllers, releases and setting changes, over many blocks after a
// warm-up, in both output modes and in both bypass paths.
TEST (DravlenAudioBlockRealTime, SteadyStateAllocatesNothing)
{
    Rig rig;
    FakePlayHead head;
    head.playing = true;
    rig.processor.setPlayHead (&head);
    rig.setParam ("RIPPLE", 60);
    rig.setParam ("PORTMODE", 1);
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (16384);
    juce::MidiBuffer drained;
    drained.ensureSize (65536);
    auto* outputMode = rig.processor.getParameterState().getParameter ("OUTPUTMODE");
    auto* latch = rig.processor.getParameterState().getParameter ("LATCH");
    auto* spread = rig.processor.getParameterState().getParameter ("SPREAD");

    auto block = [&] (int i, bool hostBypass)
    {
        midi.clear();
        const int trigger = 36 + (i * 7) % 60;
        midi.addEvent (juce::MidiMessage::noteOn (1, trigger, (juce::uint8) 100), 10);
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 4096 + (i * 977) % 8192), 40);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, i % 128), 60);
        midi.addEvent (juce::MidiMessage::channelPressureChange (1, (i * 3) % 128), 70);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, (i % 6) < 3 ? 127 : 0), 80);
        midi.addEvent (juce::MidiMessage::noteOn (2, 120, (juce::uint8) 90), 90);
        midi.addEvent (juce::MidiMessage::noteOff (2, 120), 300);
        if (i % 2 == 1)
            midi.addEvent (juce::MidiMessage::noteOff (1, trigger), 400);
        if (i % 40 == 39)
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 450);

        Gesture g;
        g.id = (uint32_t) (i % 3);
        g.phase = (uint8_t) (i % 4);
        g.x = (i % 20) * 1.7;
        g.y = (i % 5) * 1.5;
        rig.processor.editorGestureRing().push (g);
        g.phase = (uint8_t) ((i + 2) % 4);
        rig.processor.phoneGestureRing().push (g);

        if (i % 50 == 25)
            outputMode->setValue (outputMode->getValue() > 0.5f ? 0.0f : 1.0f);
        if (i % 30 == 10)
            latch->setValue (latch->getValue() > 0.5f ? 0.0f : 1.0f);
        spread->setValue ((i % 100) / 100.0f);
        if (i % 70 == 69)
            rig.processor.reset();
        if (i % 90 == 89)
            rig.processor.requestReleaseLatch();
        head.ppq += (i % 97 == 96) ? 9.0 : 1.0;

        if (hostBypass)
            rig.processor.processBlockBypassed (audio, midi);
        else
            rig.processor.processBlock (audio, midi);
        rig.nowMs += 512.0 / 44.1;
        Event e;
        while (rig.processor.getEventRing().pop (e)) {}
        drained.clear();
        rig.processor.getPerformancePort().drainInto (drained, 0.0); // keeps the port ring from filling
    };

    for (int i = 0; i < 8; ++i)
        block (i, false); // warm-up: the buffers reach their working size

    marvane::test::AllocationCounter counter;
    for (int i = 8; i < 2000; ++i)
        block (i, false);
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.locks(), 0u);
    EXPECT_EQ (counter.systemCalls(), 0u);

    rig.setParam ("BYPASS", 1);
    counter.reset();
    for (int i = 0; i < 40; ++i)
        block (i, false);
    // Setting a parameter notifies its listeners under JUCE's lock: the host's doing, not the block's.
    const auto lockedBlocks = counter.locks() + counter.systemCalls();
    rig.setParam ("BYPASS", 0);
    EXPECT_EQ (lockedBlocks, 0u);
    EXPECT_EQ (counter.allocations(), 0u);
    counter.reset();
    for (int i = 0; i < 40; ++i)
        block (i, true);
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.locks(), 0u);
    EXPECT_EQ (counter.systemCalls(), 0u);
}

// The worst blocks the rings and the fan-out allow, from the first block after prepare: both
// touch rings full of chord changes at GLIDE 0 and RIPPLE 0, and a five-voice chord under 150
// pressure messages and as many bends and controllers fanned out to every voice, with the voiced
// chords copied to the performance port. Nothing allocates, locks or enters the kernel, though
// the host's buffer holds far less than such a block.
TEST (DravlenAudioBlockRealTime, WorstCaseBurstsAllocateLockAndCallNothing)
{
    Rig rig;
    rig.setParam ("GLIDE", 0);
    rig.setParam ("RIPPLE", 0);
    rig.setParam ("TRIGGERIN", 1); // the host's expression then reaches every voice
    auto* portMode = rig.processor.getParameterState().getParameter ("PORTMODE");
    juce::AudioBuffer<float> audio (2, 512);
    auto& midi = rig.midi; // the host's one buffer: room for the input, not for such an output
    juce::MidiBuffer drained;
    drained.ensureSize (65536);

    // A cell whose chord takes all five voices (with the bass), found before counting.
    int fiveRow = -1, fiveCol = -1;
    for (int r = 0; r < 6 && fiveRow < 0; ++r)
        for (int c = 0; c < 12 && fiveRow < 0; ++c)
        {
            rig.touch (1, 0, r, c);
            rig.touch (1, 2, r, c);
            rig.touch (2, 0, r, c, true);
            rig.run();
            if (rig.snapshot().voiceCount == 5)
                fiveRow = r, fiveCol = c;
            rig.touch (2, 2, r, c, true);
            rig.run();
        }
    ASSERT_GE (fiveRow, 0);
    rig.takeEvents();
    rig.takePort();

    // The touches, placed as the rig places them, are worked out before counting.
    const auto map = rig.processor.currentChordMap();
    auto at = [&] (uint32_t id, int phase, int r, int c)
    {
        Gesture g;
        g.id = id;
        g.phase = (uint8_t) phase;
        g.x = c * std::sqrt (3.0) + (map.rows[(size_t) r].shifted != 0 ? std::sqrt (3.0) / 2 : 0.0);
        g.y = r * 1.5;
        return g;
    };
    std::vector<std::vector<Gesture>> taps (6), phoneTaps (6);
    for (int i = 0; i < 6; i += 2)
        for (int k = 0; k < 64; ++k)
        {
            taps[(size_t) i].push_back (at (1, k % 2 == 0 ? 0 : 2, k % 6, (k / 2 + i) % 12));
            phoneTaps[(size_t) i].push_back (at (2, k % 2 == 0 ? 0 : 2, (k + 3) % 6, (k / 2 + i + 5) % 12));
        }
    const Gesture fiveDown = at (3, 0, fiveRow, fiveCol), fiveUp = at (3, 2, fiveRow, fiveCol);

    marvane::test::AllocationCounter counter;
    for (int i = 0; i < 6; ++i)
    {
        midi.clear();
        // The taps' chords are copied to the port too; the expression reaches the voices only
        // while the port records trigger notes.
        portMode->setValue (i % 2 == 0 ? 1.0f : 0.0f);
        for (auto& g : taps[(size_t) i])
            rig.processor.editorGestureRing().push (g);
        for (auto& g : phoneTaps[(size_t) i])
            rig.processor.phoneGestureRing().push (g);
        if (i % 2 == 1)
        {
            rig.processor.editorGestureRing().push (fiveDown);
            for (int k = 0; k < 150; ++k)
            {
                midi.addEvent (juce::MidiMessage::channelPressureChange (1, k % 128), k * 3);
                midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192 + k * 20), k * 3 + 1);
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, k % 128), k * 3 + 2);
            }
        }
        rig.processor.processBlock (audio, midi);
        EXPECT_GT (midi.getNumEvents(), 1400) << "block " << i;
        if (i % 2 == 1)
            rig.processor.editorGestureRing().push (fiveUp);
        rig.nowMs += 512.0 / 44.1;
        Event e;
        while (rig.processor.getEventRing().pop (e)) {}
        drained.clear();
        rig.processor.getPerformancePort().drainInto (drained, 0.0);
    }
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.locks(), 0u);
    EXPECT_EQ (counter.systemCalls(), 0u);
}
