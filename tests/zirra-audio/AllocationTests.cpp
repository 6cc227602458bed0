#include "ZirraTestRig.h"

#include "tests/common/AllocationCounter.h"

using namespace marvane::zirra;
using namespace marvane::zirra::test;

// The audio thread must never allocate: notes, bends, sustain, controllers, releases and every
// kind of page request, over many blocks, after the first (warm-up) block.
TEST (ZirraAudioBlockRealTime, SteadyStateAllocatesNothing)
{
    Rig rig;
    FakePlayHead head;
    head.playing = true;
    rig.processor.setPlayHead (&head);
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (16384);

    auto block = [&] (int i)
    {
        midi.clear();
        for (int k = 0; k < 6; ++k)
        {
            const int key = 48 + (i * 5 + k * 7) % 36;
            midi.addEvent (juce::MidiMessage::noteOn (1 + (k % 3), key, (juce::uint8) 90), k * 40);
            midi.addEvent (juce::MidiMessage::pitchWheel (1 + (k % 3), 4096 + (i * 311) % 8192), k * 40 + 10);
            midi.addEvent (juce::MidiMessage::noteOff (1 + (k % 3), 48 + (i * 5 + k * 7 + 11) % 36), k * 40 + 20);
        }
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, (i % 4) < 2 ? 127 : 0), 300);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, i % 128), 310);
        midi.addEvent (juce::MidiMessage::channelPressureChange (2, i % 128), 320);
        if (i % 50 == 49)
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 400);

        rig.processor.pushHarpStrike ({ i % 28, 100 });
        if (i % 3 == 0)
            rig.processor.pushBassRequest ({ (i / 3) % 7 - 1, 100 });
        if (i % 7 == 0)
            rig.processor.pushAuditionRequest ({ 6000.0 + (i % 300), 100 });
        if (i % 11 == 0)
        {
            DegreePreview p;
            p.scale = scaleFromPreset (i % 46);
            p.degree = i % 9;
            rig.processor.pushDegreePreview (p);
        }
        head.ppq += 1.0;
        head.playing = (i % 97) != 96;
        if (i % 120 == 119)
            rig.processor.reset();
        rig.processor.processBlock (audio, midi);
        rig.nowMs += 512.0 / 48.0;
        Event e;
        while (rig.processor.getEventRing().pop (e)) {}
    };

    for (int i = 0; i < 8; ++i)
        block (i);   // warm-up: buffers reach their working size

    marvane::test::AllocationCounter counter;
    for (int i = 8; i < 2000; ++i)
        block (i);
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.locks(), 0u);
    EXPECT_EQ (counter.systemCalls(), 0u);

    // The bypassed paths too.
    rig.setParam ("BYPASS", 1);
    counter.reset();
    for (int i = 0; i < 50; ++i)
        block (i);
    // Setting a parameter notifies its listeners under JUCE's lock: the host's doing, not the block's.
    const auto lockedBlocks = counter.locks() + counter.systemCalls();
    rig.setParam ("BYPASS", 0);
    EXPECT_EQ (lockedBlocks, 0u);
    EXPECT_EQ (counter.allocations(), 0u);
    counter.reset();
    for (int i = 0; i < 50; ++i)
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 0);
        rig.processor.processBlockBypassed (audio, midi);
    }
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.locks(), 0u);
    EXPECT_EQ (counter.systemCalls(), 0u);
}

// The worst blocks the rings allow: every request ring full at once (256 harp strikes, 64
// previews, 128 bass and 128 audition requests, some 3,000 events), then a flood of host notes and
// bends ended by an all-notes-off, from the first block after prepare. Nothing allocates, locks
// or enters the kernel, though the host's buffer holds far less than such a block.
TEST (ZirraAudioBlockRealTime, WorstCaseBurstsAllocateLockAndCallNothing)
{
    Rig rig;
    juce::AudioBuffer<float> audio (2, 512);
    auto& midi = rig.midi; // the host's one buffer: room for the input, not for such an output
    DegreePreview preview;
    preview.scale = scaleFromPreset (3);

    marvane::test::AllocationCounter counter;
    for (int i = 0; i < 6; ++i)
    {
        midi.clear();
        if (i % 2 == 0)
        {
            for (int k = 0; k < 256; ++k)
                rig.processor.pushHarpStrike ({ (k * 5 + i) % 28, 100 });
            for (int k = 0; k < 64; ++k)
            {
                preview.degree = k % 7;
                rig.processor.pushDegreePreview (preview);
            }
            for (int k = 0; k < 128; ++k)
            {
                rig.processor.pushBassRequest ({ k % 7, 100 });
                rig.processor.pushAuditionRequest ({ 6000.0 + k * 7, 100 });
            }
        }
        else
        {
            for (int s = 0; s < 500; s += 4)
                for (int ch = 1; ch <= 16; ++ch)
                    midi.addEvent (s % 40 == 0 ? juce::MidiMessage::noteOn (ch, 40 + (s / 40) + ch, (juce::uint8) 90)
                                               : juce::MidiMessage::pitchWheel (ch, 8192 + s * 8), s);
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 510);
        }
        rig.processor.processBlock (audio, midi);
        EXPECT_GT (midi.getNumEvents(), 1500) << "block " << i;
        rig.nowMs += 512.0 / 48.0;
        Event e;
        while (rig.processor.getEventRing().pop (e)) {}
    }
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.locks(), 0u);
    EXPECT_EQ (counter.systemCalls(), 0u);
}
