// FENOX's processBlock at 48 kHz / 512 samples (a budget of 10.7 ms): 15 touches down, each
// moving four times a block (60 queued moves), while the host sends 512 controller and pressure
// messages a block that pass through. The input and the rings are filled before the timed call.
#include "benchmarks/BlockTiming.h"
#include "fenox/FenoxAudioProcessor.h"

using namespace marvane::fenox_plugin;

static void fenoxMovingTouchesAndPassThrough (benchmark::State& state)
{
    FenoxAudioProcessor processor;
    double now = 1000.0;
    processor.setClockForTesting ([&now] { return now; });
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> audio (2, 512);

    for (uint32_t id = 1; id <= 15; ++id)
        processor.pushEditorGesture ({ id, id / 16.0f, 0.5f, phaseDown });
    juce::MidiBuffer midi;
    processor.processBlock (audio, midi);

    std::vector<juce::MidiBuffer> inputs (8);
    for (int b = 0; b < (int) inputs.size(); ++b)
        for (int s = 0; s < 512; s += 2)
        {
            inputs[(size_t) b].addEvent (juce::MidiMessage::controllerEvent (1, 7, (s + b) % 128), s);
            inputs[(size_t) b].addEvent (juce::MidiMessage::channelPressureChange (1, (s / 2 + b) % 128), s + 1);
        }

    marvane::bench::timeBlocks (state, processor, audio, inputs, [&] (size_t block)
    {
        now += 512.0 / 48.0;
        Event e;
        while (processor.getEventRing().pop (e)) {}
        juce::MidiBuffer drained;
        processor.getPerformancePort().drainInto (drained, 0.0);
        for (int k = 0; k < 4; ++k)
            for (uint32_t id = 1; id <= 15; ++id)
            {
                const float wobble = (float) ((block * 4 + (size_t) k) % 16) / 400.0f;
                processor.pushEditorGesture ({ id, id / 16.0f + wobble, 0.3f + wobble * 4.0f, phaseMove });
            }
    });
}
BENCHMARK (fenoxMovingTouchesAndPassThrough)->UseManualTime()->Unit (benchmark::kMicrosecond);
