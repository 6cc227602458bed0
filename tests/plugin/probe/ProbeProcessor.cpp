// A fixture plug-in for the host's own tests: it echoes the MIDI it receives at the same sample
// offsets and, on request, reports what the host told it (transport, block, parameters) as
// control changes. It is never installed.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace
{
// Note-on 127 on channel 16 asks for a report in place of an echo.
constexpr int reportChannel = 16;
constexpr int reportKey = 127;

class ProbeProcessor final : public juce::AudioProcessor
{
public:
    ProbeProcessor()
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          parameters (*this, nullptr, "PROBE", layout())
    {
        // The pointer leads to an atomic owned by parameters and stays valid as long as that
        // member lives, so report() can read the level on the audio thread without a lookup by ID.
        level = parameters.getRawParameterValue ("LEVEL");
    }

    const juce::String getName() const override { return "MarvaneProbe"; }
    void prepareToPlay (double rate, int) override
    {
        sampleRate = rate;
        ++prepareCount;
        // Reserves 8192 bytes ahead of playback, so that adding events to this storage does not
        // allocate while they fit.
        scratch.ensureSize (8192);
    }
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;

    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override
    {
        scratch.clear();
        for (const auto metadata : midi)
        {
            const auto message = metadata.getMessage();
            // isNoteOn() is false for velocity 0, so such a message, like the note-off of the same
            // key, is echoed and asks for nothing.
            if (message.isNoteOn() && message.getChannel() == reportChannel && message.getNoteNumber() == reportKey)
                report (audio, metadata.samplePosition);
            else
                scratch.addEvent (message, metadata.samplePosition);
        }
        // The swap trades storage and copies no events. What came in is now in scratch, which is
        // why each block starts by clearing it.
        midi.swapWith (scratch);
        audio.clear();
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override
    {
        if (auto xml = parameters.copyState().createXml())
            copyXmlToBinary (*xml, destData);
    }

    void setStateInformation (const void* data, int size) override
    {
        // Data that getXmlFromBinary does not recognise gives null, and the current parameter
        // values then stay.
        if (auto xml = getXmlFromBinary (data, size))
            parameters.replaceState (juce::ValueTree::fromXml (*xml));
    }

private:
    // Static because it runs while the parameters member is being constructed, before the object
    // is complete.
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout result;
        result.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "LEVEL", 1 }, "Level",
                                                                 juce::NormalisableRange<float> (0.0f, 1.0f), 0.25f));
        result.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "MODE", 1 }, "Mode",
                                                                  juce::StringArray { "Low", "Mid", "High" }, 1));
        return result;
    }

    // Must run inside processBlock, since the play head answers only for the block being
    // processed. Adds twelve controllers, 20 to 31, all at the request's own offset.
    void report (const juce::AudioBuffer<float>& audio, int offset)
    {
        // Without a play head, or with one that gives no position, the Optional is empty and the
        // transport values fall back to 0. Controller 28 tells a missing ppq from a real 0.
        const auto position = getPlayHead() != nullptr ? getPlayHead()->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();
        const double ppq = position ? position->getPpqPosition().orFallback (0.0) : 0.0;
        const double bpm = position ? position->getBpm().orFallback (0.0) : 0.0;
        // A controller holds 7 bits, so larger values are cut or split. 512 samples go out as 4
        // and 0 (4 * 128 + 0), ppq 5.25 as 5 and 25 hundredths, 48000 Hz as 48; a level of 0.25
        // gives 31.75, rounded to 32. The level needs no mask, as its range ends at 1.0 and so at
        // 127.
        const int values[][2] = {
            { 20, position && position->getIsPlaying() ? 1 : 0 },
            { 21, isNonRealtime() ? 1 : 0 },
            { 22, (int) std::floor (ppq) & 127 },
            { 23, (int) std::lround (bpm) & 127 },
            { 24, (audio.getNumSamples() >> 7) & 127 },
            { 25, audio.getNumSamples() & 127 },
            { 26, prepareCount & 127 },
            { 27, (int) std::lround (level->load() * 127.0f) },
            { 28, position && position->getPpqPosition().hasValue() ? 1 : 0 },
            { 29, (int) std::lround (sampleRate / 1000.0) & 127 },
            { 30, audio.getNumChannels() & 127 },
            { 31, (int) std::lround ((ppq - std::floor (ppq)) * 100.0) & 127 },
        };
        for (const auto& [controller, value] : values)
            scratch.addEvent (juce::MidiMessage::controllerEvent (reportChannel, controller, value), offset);
    }

    juce::AudioProcessorValueTreeState parameters;
    std::atomic<float>* level = nullptr;
    juce::MidiBuffer scratch;
    double sampleRate = 0.0;
    int prepareCount = 0;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new ProbeProcessor(); }
