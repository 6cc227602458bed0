#include "zirra/ZirraAudioProcessor.h"
#include "zirra/ZirraEditor.h"
#include "zirra/ZirraParameters.h"

#include <random>

namespace marvane::zirra
{
namespace
{
// A random label rather than address bits: it is shown to any device on the local network.
uint32_t drawInstanceToken()
{
    std::random_device device;
    return static_cast<uint32_t> (device()) & 0x0FFFFFFFu;
}
} // namespace

juce::AudioProcessor::BusesProperties ZirraAudioProcessor::busLayout()
{
    // Hosts of the VST3 client expect an audio bus pair even on a MIDI effect.
    if (juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_VST3)
        return BusesProperties()
            .withInput ("Input", juce::AudioChannelSet::stereo(), true)
            .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
    return BusesProperties();
}

ZirraAudioProcessor::ZirraAudioProcessor()
    : juce::AudioProcessor (busLayout()),
      instanceToken (drawInstanceToken()),
      parameters (*this, nullptr, "ZIRRA", createLayout())
{
    tonicValue = parameters.getRawParameterValue (params::tonic);
    scaleValue = parameters.getRawParameterValue (params::scale);
    blackKeysValue = parameters.getRawParameterValue (params::blackKeys);
    a4Value = parameters.getRawParameterValue (params::a4Hz);
    busRoleValue = parameters.getRawParameterValue (params::busRole);
    busGroupValue = parameters.getRawParameterValue (params::busGroup);
    selectedFavouriteValue = parameters.getRawParameterValue (params::selectedFavourite);
    harpOctavesValue = parameters.getRawParameterValue (params::harpOctaves);
    harpLengthValue = parameters.getRawParameterValue (params::harpLength);
    harpBaseValue = parameters.getRawParameterValue (params::harpBase);
    bassOctaveValue = parameters.getRawParameterValue (params::bassOctave);
    sendPortValue = parameters.getRawParameterValue (params::sendPort);
    bypassParam = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (params::bypass));
    if (scaleValue != nullptr)
        lastSeenScale = juce::roundToInt (scaleValue->load());
    initialiseBlendTable();

    publishUserScales();
    startTimer (33);
}

ZirraAudioProcessor::~ZirraAudioProcessor()
{
    stopTimer();
    aliveToken.reset();
}

void ZirraAudioProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    juce::ignoreUnused (maximumExpectedSamplesPerBlock);
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    startPairing();
    outputMidi.ensureSize (8192);
    mpeConfigNeeded.store (true);
}

void ZirraAudioProcessor::startPairing() {}

void ZirraAudioProcessor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    audio.clear();
    midi.clear();
}

void ZirraAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    audio.clear();
    midi.clear();
}

juce::AudioProcessorEditor* ZirraAudioProcessor::createEditor() { return new ZirraEditor (*this); }

void ZirraAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.setProperty ("schemaVersion", 2, nullptr);
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void ZirraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;
    parameters.replaceState (juce::ValueTree::fromXml (*xml));
}
} // namespace marvane::zirra
