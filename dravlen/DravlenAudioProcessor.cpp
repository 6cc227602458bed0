/*
 * Builds, prepares, resets and tears down the plug-in object, and saves and restores its
 * parameters. The constructor caches pointers to the raw parameter values; prepareToPlay reads
 * several of them into the settings in force, after resetEngineState has put the chord engine back
 * to its starting state. Notes cut off by a re-prepare are not ended on the spot but recorded as
 * owed note-offs. Layout previews and restored state likewise leave the voices alone and raise
 * panicRequested, while work that belongs on the message thread is handed over under aliveToken.
 */
#include "dravlen/DravlenAudioProcessor.h"
#include "dravlen/DravlenAudioProcessorEditor.h"
#include "dravlen/DravlenParameters.h"
#include "shared/engine/PluginFrame.h"
#include "shared/engine/PostedCall.h"

#include <algorithm>
#include <cmath>

namespace marvane::dravlen
{
juce::AudioProcessor::BusesProperties DravlenAudioProcessor::busLayout() { return MidiEffectBuses::layout(); }

// The base class needs the bus layout before any member exists, which works because busLayout is
// static. The lookups in the body rely on parameters being fully built by then.
DravlenAudioProcessor::DravlenAudioProcessor()
    : juce::AudioProcessor (busLayout()),
      instanceToken (drawInstanceToken()),
      parameters (*this, nullptr, "DRAVLEN", createLayout())
{
    outputModeValue = parameters.getRawParameterValue (params::outputMode);
    chordMapValue = parameters.getRawParameterValue (params::chordMap);
    spreadValue = parameters.getRawParameterValue (params::spread);
    rippleValue = parameters.getRawParameterValue (params::ripple);
    glideValue = parameters.getRawParameterValue (params::glide);
    glideMaxMsValue = parameters.getRawParameterValue (params::glideMaxMs);
    rollMsValue = parameters.getRawParameterValue (params::rollMs);
    latchValue = parameters.getRawParameterValue (params::latch);
    bassValue = parameters.getRawParameterValue (params::bass);
    voiceMatchValue = parameters.getRawParameterValue (params::voiceMatch);
    scaleDegreesValue = parameters.getRawParameterValue (params::scaleDegrees);
    portModeValue = parameters.getRawParameterValue (params::portMode);
    triggerInValue = parameters.getRawParameterValue (params::triggerIn);
    sendPortValue = parameters.getRawParameterValue (params::sendPort);
    // The host is given the parameter object itself through getBypassParameter, so a raw value
    // pointer would not do. The cast yields null if the parameter is missing or not a bool.
    bypassParam = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (params::bypass));

    stringMotion.stiffness = 180.0;
    stringMotion.strikeGain = 12.0;
    stringMotion.coupling = 0.35;
    stringMotion.count = stringCount;

    snapshotScratch.levels.ensureStorageAllocated (5);
    snapshotScratch.trail.ensureStorageAllocated (40);
}

DravlenAudioProcessor::~DravlenAudioProcessor()
{
    // Posted message-thread work checks the token and does nothing once it is gone.
    aliveToken.reset();
    // Closed after the token is gone, so an open still queued by prepareToPlay cannot reopen the
    // port.
    performancePort.close();
}

void DravlenAudioProcessor::resetEngineState() noexcept
{
    // The synthesiser must not keep a note we forget: whatever still sounds is owed a note-off.
    for (int ch = 1; ch <= 16; ++ch)
        for (int note = 0; note < 128; ++note)
            if (auto* entry = soundingNotes.find (ch, note); entry != nullptr && entry->holders > 0)
            {
                // A note shared with a host note sounds on: the host's note-off ends it.
                if (! hostPassedNotes.sounds (ch, note))
                    owedNoteOffs.owe (ch, note);
                // Tested apart from the host check above: a host note sharing the main output does
                // not end the copy started on the port.
                if (entry->onPort != 0)
                    owedPortNoteOffs.owe (ch, note);
            }
    // -1 means no trigger note, so note 0 counts as a real one. This must run before
    // portTriggerNote is cleared below.
    if (portTriggerNote >= 0)
        owedPortNoteOffs.owe (1, portTriggerNote);
    // Only now may the table go: the loop above reads it to find what is owed.
    soundingNotes.clear();

    voices = {};
    chordRoll.reset();
    // Delays are counted in samples, so sampleRate must be set before this runs. At 48000 Hz the
    // 25 ms here make 1200 samples and the 10 ms below make 480.
    portNoteOffDelay = static_cast<int> (std::round (sampleRate * 0.025));
    triggers.reset();
    triggers.releaseDelay = std::max (0, static_cast<int> (std::round (sampleRate * 0.01)));
    previousVoicing = {};
    activeCell = {};
    latched = false;
    touchHolds = false;
    holderId = 0;
    movementValue = 0.0f;
    portTriggerNote = -1;
    wasPlaying = false;
    trail.clear();
    stringMotion.reset();
    sustainedSet.clearNoteTable();
    // The host's held notes outlive a re-prepare: their note-offs must still find their way, and
    // their member channels stay theirs.
    rebuildHostReservations();
    bendTable = {};
    slideValue = 64;
    modulationValue = 0;
    pressureValue = 0;
    lastBlockMs = 0.0;
    bypassed = false;
    ppq = 0.0;
    receivedChannels = 0;
}

void DravlenAudioProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    juce::ignoreUnused (maximumExpectedSamplesPerBlock);
    // A zero, negative or NaN rate fails the comparison and falls back to 44100.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;

    // The publisher's timer calls its converters on the message thread; a host that prepares on
    // a thread of its own must not replace them under a running tick.
    onMessageThread (aliveToken, [this]
                     {
                         viewPublisher.snapshotToVar = [this] (const Snapshot& s, uint32_t seq) { return snapshotToVar (s, seq); };
                         viewPublisher.stalledToVar = [] (uint32_t seq) { return stalledSnapshotToVar (seq); };
                         viewPublisher.eventToVar = [] (const Event& e) { return eventToVar (e); };
                         viewPublisher.shownCount = [] (const Snapshot& s) { return (int) s.voiceCount; };
                         viewPublisher.overflowCount = [this] { return editorGestures.overflowCount(); };
                         viewPublisher.unitWord = "voices";
                     });

    startPairing();
    resetEngineState();

    voicedPort = std::lround (valueOr (portModeValue, 0.0f)) == 1;
    // singleChannel() answers from this copy, not from the parameter, so it has to be refreshed
    // here.
    lastSingleChannel = std::lround (valueOr (outputModeValue, 0.0f)) == 1;
    lastMapId = currentChordMap().id;
    lastBass = bassValue == nullptr || bassValue->load() > 0.5f;
    // Held to 0..16: a value of 20 becomes 16, and a missing parameter gives 0.
    lastScaleDegrees = std::clamp (static_cast<int> (valueOr (scaleDegreesValue, 0.0f)), 0, 16);
    scaleDegreesInForce = lastScaleDegrees;
    // resetEngineState has already rebuilt these, but before lastSingleChannel was refreshed.
    // Member channels are reserved only in MPE mode, so the rebuild is repeated with the current
    // mode.
    rebuildHostReservations();
    mpeConfigRequested.store (true);

    // The open is posted, so the port may still be closed when this function returns.
    if (! performancePort.isOpen())
        postWhileAlive (aliveToken, [this] { performancePort.open ("DRAVLEN"); });
}

juce::AudioProcessorEditor* DravlenAudioProcessor::createEditor() { return new DravlenAudioProcessorEditor (*this); }

ChordMap DravlenAudioProcessor::currentChordMap() const noexcept
{
    return selectChordMap (chordMapValue, layoutPreview);
}

void DravlenAudioProcessor::setLayoutPreview (const ChordMap& layout) noexcept
{
    layoutPreview.set (layout);
    // Raised after the preview is stored. The other way round, a block running in between could
    // release the notes and then start a chord from the old layout, with no release to follow.
    panicRequested.store (true);
}

void DravlenAudioProcessor::clearLayoutPreview() noexcept
{
    layoutPreview.clear();
    panicRequested.store (true);
}

void DravlenAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The extra properties go on a copy, so the live tree does not gain them. Of an edited preview
    // only the map's id is added, not the edits.
    auto state = parameters.copyState();
    state.setProperty ("schemaVersion", 1, nullptr);
    state.setProperty ("layoutId", static_cast<int> (currentChordMap().id), nullptr);
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void DravlenAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The map in force follows CHORDMAP; "schemaVersion" and "layoutId" ride along unread.
    auto xml = readStateChunk (data, sizeInBytes);
    // Returning here leaves the current parameters and the sounding notes untouched, because the
    // panic is raised only after a successful replace.
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;
    auto tree = juce::ValueTree::fromXml (*xml);
    // Works on the local tree, before replaceState puts it in force.
    cleanRestoredParameterTree (tree, parameters, { "schemaVersion", "layoutId" });
    parameters.replaceState (tree);
    panicRequested.store (true);
}
} // namespace marvane::dravlen
