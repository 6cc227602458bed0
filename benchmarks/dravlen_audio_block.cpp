// The heaviest DRAVLEN block: 128 queued touches (64 per ring), each dragging the chord to a new
// cell, so the voicing search runs 128 times, at 44.1 kHz / 512 samples (a budget of 11.6 ms).
#include "dravlen/DravlenAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

static void dravlenBlockOfChordChanges (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    marvane::dravlen::DravlenAudioProcessor processor;
    double now = 1000.0;
    processor.setClockForTesting ([&now] { return now; });
    processor.getParameterState().getParameter ("SPREAD")->setValueNotifyingHost (0.7f);
    processor.getParameterState().getParameter ("RIPPLE")->setValueNotifyingHost (0.5f);
    processor.prepareToPlay (44100.0, 512);

    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (32768);
    const double w = std::sqrt (3.0);

    int step = 0;
    for (auto _ : state)
    {
        for (auto* ring : { &processor.editorGestureRing(), &processor.phoneGestureRing() })
            for (int i = 0; i < 64; ++i, ++step)
            {
                marvane::dravlen::Gesture g;
                g.id = ring == &processor.editorGestureRing() ? 1u : 2u;
                g.phase = i == 0 ? 0 : 1;
                g.x = (step * 5 % 24) * w;
                g.y = (step * 3 % 6) * 1.5;
                ring->push (g);
            }
        midi.clear();
        processor.processBlock (audio, midi);
        now += 512.0 / 44.1;
        marvane::dravlen::Event e;
        while (processor.getEventRing().pop (e)) {}
        benchmark::DoNotOptimize (midi.getNumEvents());
    }
}
BENCHMARK (dravlenBlockOfChordChanges)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
