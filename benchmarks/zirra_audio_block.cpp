// ZIRRA's processBlock at 48 kHz / 512 samples (a budget of 10.7 ms) at its worst realistic load:
// 16 held notes, one per input channel (MPE input), under host pitch bend on every channel,
// 512 bends per block at the largest argument; the argument scales the bends so that the cost
// per event can be compared across loads. The input is built before the timed call.
#include "benchmarks/BlockTiming.h"
#include "zirra/ZirraAudioProcessor.h"

static void zirraHeldNotesUnderBends (benchmark::State& state)
{
    const int bendsPerBlock = (int) state.range (0);
    marvane::zirra::ZirraAudioProcessor processor;
    double now = 1000.0;
    processor.setClockForTesting ([&now] { return now; });
    processor.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    for (int ch = 1; ch <= 16; ++ch)
        midi.addEvent (juce::MidiMessage::noteOn (ch, 48 + ch, (juce::uint8) 100), 0);
    processor.processBlock (audio, midi);

    std::vector<juce::MidiBuffer> inputs (8);
    const int positions = bendsPerBlock / 16;
    for (int b = 0; b < (int) inputs.size(); ++b)
        for (int p = 0; p < positions; ++p)
            for (int ch = 1; ch <= 16; ++ch)
            {
                const int s = p * 512 / positions;
                inputs[(size_t) b].addEvent (
                    juce::MidiMessage::pitchWheel (ch, 8192 + ((b * 512 + s + ch * 97) % 4096) - 2048), s);
            }

    marvane::bench::timeBlocks (state, processor, audio, inputs, [&] (size_t)
    {
        now += 512.0 / 48.0;
        marvane::zirra::Event e;
        while (processor.getEventRing().pop (e)) {}
    });
}
BENCHMARK (zirraHeldNotesUnderBends)->Arg (64)->Arg (512)->UseManualTime()->Unit (benchmark::kMicrosecond);

// A burst from the page: the harp-strike ring's whole capacity (256 strikes) in one block.
static void zirraHarpStrikeBurst (benchmark::State& state)
{
    marvane::zirra::ZirraAudioProcessor processor;
    double now = 1000.0;
    processor.setClockForTesting ([&now] { return now; });
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> audio (2, 512);
    const std::vector<juce::MidiBuffer> inputs (1);

    marvane::bench::timeBlocks (state, processor, audio, inputs, [&] (size_t block)
    {
        now += 512.0 / 48.0;
        marvane::zirra::Event e;
        while (processor.getEventRing().pop (e)) {}
        for (int i = 0; i < 256; ++i)
            processor.pushHarpStrike ({ (int) ((block * 7 + (size_t) i * 5) % 28), 100 });
    });
}
BENCHMARK (zirraHarpStrikeBurst)->UseManualTime()->Unit (benchmark::kMicrosecond);
