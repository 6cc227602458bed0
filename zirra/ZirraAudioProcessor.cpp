/*
 * Builds the plug-in object, prepares it for playback and takes it down again. The constructor
 * looks up the parameter values, loads the scales and marks every key as free before the timer
 * starts. Preparing posts work that belongs to the message thread, then clears the note state so
 * that the next block starts fresh and sends the MPE configuration again. Destruction stops the
 * timer before it leaves the tuning bus.
 */
#include "zirra/ZirraAudioProcessor.h"
#include "shared/engine/PluginFrame.h"
#include "shared/engine/PostedCall.h"
#include "zirra/ZirraEditor.h"
#include "zirra/ZirraParameters.h"


namespace marvane::zirra
{
juce::AudioProcessor::BusesProperties ZirraAudioProcessor::busLayout() { return MidiEffectBuses::layout(); }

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

    // The array has no initial values, and clearNoteState treats anything other than 0xFFFF as a
    // sounding note, so this must happen before the first prepare.
    for (auto& row : noteMap)
        std::fill (std::begin (row), std::end (row), uint16_t { 0xFFFF });
    snapshotScratch.ensureStorageAllocated (248);

    publishUserScales();
    // Started last, because a tick uses the tables filled above.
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
    // Block lengths are divided by this rate, so zero or a negative value is replaced.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    juce::ignoreUnused (maximumExpectedSamplesPerBlock); // the output buffers are sized when built

    if (! performancePort.isOpen())
        postWhileAlive (aliveToken, [this] { performancePort.open ("ZIRRA"); });

    // The publisher's timer calls its converters on the message thread; a host that prepares on
    // a thread of its own must not replace them under a running tick.
    onMessageThread (aliveToken, [this]
                     {
                         viewPublisher.snapshotToVar = [this] (const Snapshot& s, uint32_t seq) { return snapshotToVar (s, seq); };
                         viewPublisher.stalledToVar = [] (uint32_t seq) { return stalledSnapshotToVar (seq); };
                         viewPublisher.eventToVar = [] (const Event& e) { return eventToVar (e); };
                         viewPublisher.shownCount = [] (const Snapshot& s) { return (int) s.held; };
                         viewPublisher.unitWord = "notes held";
                     });

    openSharedBus();
    startPairing();

    // Notes still sounding from an earlier run become owed note-offs here, so this must come
    // before the next block.
    clearNoteState();
    // Zero means that no block has run yet, which keeps the pause before playback from counting as
    // a stall.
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


juce::AudioProcessorEditor* ZirraAudioProcessor::createEditor() { return new ZirraAudioProcessorEditor (*this); }

} // namespace marvane::zirra
