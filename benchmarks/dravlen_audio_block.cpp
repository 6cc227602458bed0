// DRAVLEN's processBlock at 44.1 kHz. The worst realistic loads: both touch rings full for the
// block (64 editor and 64 phone touches, each a chord change) with GLIDE 0 and RIPPLE 0, so that
// every change is a burst of note-offs and note-ons at once, at 128 samples (a budget of 2.9 ms);
// and one chord per block with glide and roll at 512 samples, where the voices glide and the
// notes roll in across the block. The rings are filled before the timed call.
#include "benchmarks/BlockTiming.h"
#include "dravlen/DravlenAudioProcessor.h"

#include <cmath>

namespace
{
using marvane::dravlen::DravlenAudioProcessor;

void setParam (DravlenAudioProcessor& p, const char* id, float plain)
{
    auto* param = p.getParameterState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

void drainView (DravlenAudioProcessor& p)
{
    marvane::dravlen::Event e;
    while (p.getEventRing().pop (e)) {}
    juce::MidiBuffer drained;
    p.getPerformancePort().drainInto (drained, 0.0);
}

/** Touches that change the chord each time: a down on one cell, then its up, for each ring. */
void queueChordChanges (DravlenAudioProcessor& p, size_t block, bool moves)
{
    const double w = std::sqrt (3.0);
    int step = (int) block * 128;
    for (auto* ring : { &p.editorGestureRing(), &p.phoneGestureRing() })
        for (int i = 0; i < 64; ++i, ++step)
        {
            marvane::dravlen::Gesture g;
            g.id = ring == &p.editorGestureRing() ? 1u : 2u;
            if (moves)
                g.phase = (uint8_t) (i == 0 ? 0 : i == 63 ? 2 : 1); // one finger dragged across cells
            else
                g.phase = (uint8_t) (i % 2 == 0 ? 0 : 2);             // taps, each on a new cell
            g.x = ((step / (moves ? 1 : 2)) * 5 % 24) * w;
            g.y = ((step / (moves ? 1 : 2)) * 3 % 6) * 1.5;
            ring->push (g);
        }
}
} // namespace

static void dravlenQueuedChordChanges (benchmark::State& state)
{
    const bool moves = state.range (0) != 0;
    DravlenAudioProcessor processor;
    double now = 1000.0;
    processor.setClockForTesting ([&now] { return now; });
    setParam (processor, "GLIDE", 0);
    setParam (processor, "RIPPLE", 0);
    setParam (processor, "SPREAD", 70);
    processor.prepareToPlay (44100.0, 128);
    juce::AudioBuffer<float> audio (2, 128);
    const std::vector<juce::MidiBuffer> inputs (1);

    marvane::bench::timeBlocks (state, processor, audio, inputs, [&] (size_t block)
    {
        now += 128.0 / 44.1;
        drainView (processor);
        queueChordChanges (processor, block, moves);
    });
    state.SetLabel (moves ? "dragged" : "tapped");
}
BENCHMARK (dravlenQueuedChordChanges)->Arg (0)->Arg (1)->UseManualTime()->Unit (benchmark::kMicrosecond);

static void dravlenChordPerBlockWithGlideAndRoll (benchmark::State& state)
{
    DravlenAudioProcessor processor;
    double now = 1000.0;
    processor.setClockForTesting ([&now] { return now; });
    setParam (processor, "GLIDE", 60);
    setParam (processor, "RIPPLE", 60);
    setParam (processor, "SPREAD", 70);
    processor.prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> audio (2, 512);

    // A new trigger note each block, the previous one released, with pressure and bends.
    std::vector<juce::MidiBuffer> inputs (12);
    for (int b = 0; b < (int) inputs.size(); ++b)
    {
        auto& in = inputs[(size_t) b];
        const int previous = 48 + ((b + 11) % 12) * 2;
        in.addEvent (juce::MidiMessage::noteOff (1, previous), 0);
        in.addEvent (juce::MidiMessage::noteOn (1, 48 + b * 2, (juce::uint8) 100), 1);
        for (int s = 0; s < 512; s += 32)
        {
            in.addEvent (juce::MidiMessage::channelPressureChange (1, (s / 4 + b) % 128), s);
            in.addEvent (juce::MidiMessage::pitchWheel (1, 8192 + (s * 8) % 2048), s + 16);
        }
    }

    marvane::bench::timeBlocks (state, processor, audio, inputs, [&] (size_t)
    {
        now += 512.0 / 44.1;
        drainView (processor);
    });
}
BENCHMARK (dravlenChordPerBlockWithGlideAndRoll)->UseManualTime()->Unit (benchmark::kMicrosecond);
