// processBlock at 48 kHz / 512 samples with 16 held notes under continuous host pitch bend.
// The real-time budget of such a block is 10.7 ms; this should stay in the microseconds.
#include "zirra/ZirraAudioProcessor.h"

#include <benchmark/benchmark.h>

static void zirraBlockWithBendingNotes (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    marvane::zirra::ZirraAudioProcessor processor;
    double now = 1000.0;
    processor.setClockForTesting ([&now] { return now; });
    processor.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (8192);

    // 16 notes on 16 input channels (MPE input), each held.
    for (int ch = 1; ch <= 16; ++ch)
        midi.addEvent (juce::MidiMessage::noteOn (ch, 48 + ch, (juce::uint8) 100), 0);
    processor.processBlock (audio, midi);

    int bend = 0;
    for (auto _ : state)
    {
        midi.clear();
        for (int s = 0; s < 512; s += 64)
            for (int ch = 1; ch <= 16; ++ch)
                midi.addEvent (juce::MidiMessage::pitchWheel (ch, 8192 + ((bend + s + ch * 97) % 4096) - 2048), s);
        bend = (bend + 512) % 4096;
        processor.processBlock (audio, midi);
        now += 512.0 / 48.0;
        benchmark::DoNotOptimize (midi.getNumEvents());
    }
}
BENCHMARK (zirraBlockWithBendingNotes)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
