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
    loadUserScaleLibrary();

    for (auto& row : noteMap)
        std::fill (std::begin (row), std::end (row), uint16_t { 0xFFFF });
    snapshotScratch.ensureStorageAllocated (248);

    publishUserScales();
    startTimer (33);
}

ZirraAudioProcessor::~ZirraAudioProcessor()
{
    stopTimer();
    leaveTuningBus();
    aliveToken.reset();
}

void ZirraAudioProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    playedKeys.ensureSize ((size_t) juce::jmax (256, maximumExpectedSamplesPerBlock));

    if (! performancePort.isOpen())
    {
        std::weak_ptr<int> alive = aliveToken;
        juce::MessageManager::callAsync ([this, alive]
        {
            if (alive.lock() != nullptr)
                performancePort.open ("ZIRRA");
        });
    }

    viewPublisher.snapshotToVar = [this] (const Snapshot& s, uint32_t seq) { return snapshotToVar (s, seq); };
    viewPublisher.stalledToVar = [] (uint32_t seq) { return stalledSnapshotToVar (seq); };
    viewPublisher.eventToVar = [] (const Event& e) { return eventToVar (e); };
    viewPublisher.shownCount = [] (const Snapshot& s) { return (int) s.held; };
    viewPublisher.unitWord = "notes held";

    openSharedBus();
    startPairing();
    outputMidi.ensureSize (8192);

    clearNoteState();
    previousBlockMs = 0.0;
    wasBypassed = false;
    wasPlaying = false;
    lastPpq = 0.0;
    receivedChannels = 0;
    gapMask = 0;
    lastDegree = -1;
    lastGap = -1;
    mpeConfigNeeded.store (true);
}


juce::AudioProcessorEditor* ZirraAudioProcessor::createEditor() { return new ZirraEditor (*this); }

} // namespace marvane::zirra
