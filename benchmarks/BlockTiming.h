#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace marvane::bench
{
/** Times processBlock alone: each iteration copies one of the prepared inputs into the host
    buffer and fills the rings (prepare) outside the timed region, then times the call. Reports
    microseconds per block (manual time) and the output events per block. */
template <typename Processor, typename Prepare>
void timeBlocks (benchmark::State& state, Processor& processor, juce::AudioBuffer<float>& audio,
                 const std::vector<juce::MidiBuffer>& inputs, Prepare&& prepare)
{
    juce::MidiBuffer midi;
    midi.ensureSize (1 << 17);
    size_t block = 0;
    double events = 0.0;
    for (auto _ : state)
    {
        const auto& input = inputs[block % inputs.size()];
        midi.clear();
        midi.data.addArray (input.data.begin(), input.data.size());
        prepare (block);
        const auto start = std::chrono::steady_clock::now();
        processor.processBlock (audio, midi);
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime (std::chrono::duration<double> (stop - start).count());
        events += midi.getNumEvents();
        ++block;
    }
    state.counters["events/block"] = benchmark::Counter (events, benchmark::Counter::kAvgIterations);
}
} // namespace marvane::bench
