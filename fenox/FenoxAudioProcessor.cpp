/*
 * Sets up, re-prepares, saves and restores the plug-in instance and links it to a paired phone.
 * These methods meet the audio block in plain members that prepareToPlay resets and in atomic
 * flags such as releaseAllRequested, raised here and consumed by a later block. Work for the
 * message thread is posted with the alive token, so the destructor drops that token first.
 */
#include "fenox/FenoxAudioProcessor.h"
#include "shared/engine/PluginFrame.h"
#include "shared/engine/PostedCall.h"
#include "fenox/FenoxEditor.h"
#include "fenox/FenoxWebUi.h"


namespace marvane::fenox_plugin
{
juce::AudioProcessor::BusesProperties FenoxAudioProcessor::busLayout() { return MidiEffectBuses::layout(); }

FenoxAudioProcessor::FenoxAudioProcessor()
    : juce::AudioProcessor (busLayout()),
      instanceToken (drawInstanceToken()),
      apvts (*this, nullptr, "FENOX", createLayout())
{
    // The array has no initialiser, and 0xFFFF marks a free slot; a zero would read as note 0 held
    // on channel 0.
    for (auto& row : heldNotes)
        std::fill (std::begin (row), std::end (row), uint16_t { 0xFFFF });
    elementScratch.ensureStorageAllocated (160);

    baseNoteValue = apvts.getRawParameterValue (params::baseNote);
    spanValue = apvts.getRawParameterValue (params::span);
    snapValue = apvts.getRawParameterValue (params::snapAmount);
    whiteKeysValue = apvts.getRawParameterValue (params::whiteKeys);
    followChainValue = apvts.getRawParameterValue (params::followChain);
    sendPortValue = apvts.getRawParameterValue (params::sendPort);
    yAxisValue = apvts.getRawParameterValue (params::yAxis);
    yMinValue = apvts.getRawParameterValue (params::yMin);
    yMaxValue = apvts.getRawParameterValue (params::yMax);
    // Null when the parameter is missing or not a bool; processBlock tests for that and then runs
    // as not bypassed.
    bypassParam = dynamic_cast<juce::AudioParameterBool*> (apvts.getParameter (params::bypass));

    returnPathCounters = [this]
    {
        const auto& server = pairingHost.getServer();
        return ReturnPathCounters { server.sessionLive(), server.supersededCount(), server.abandonedCount() };
    };
}

FenoxAudioProcessor::~FenoxAudioProcessor()
{
    alive.reset(); // posted set-up calls still in the queue now do nothing
    statsTimer.stopTimer();
    performancePort.close();
}

// heldNotes, voices and other plain members are shared with processBlock without a lock, so this
// relies on no block running at the same time. releaseResources does nothing, so notes from the
// previous run can still be recorded here.
void FenoxAudioProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    juce::ignoreUnused (maximumExpectedSamplesPerBlock);
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;

    // The publisher's timer calls its converters on the message thread; a host that prepares on
    // a thread of its own must not replace them under a running tick.
    onMessageThread (alive, [this]
                     {
                         viewPublisher.snapshotToVar = [this] (const Snapshot& s, uint32_t seq) { return snapshotToVar (s, seq); };
                         viewPublisher.stalledToVar = [] (uint32_t seq) { return stalledSnapshotToVar (seq); };
                         viewPublisher.eventToVar = [] (const Event& e) { return eventToVar (e); };
                         viewPublisher.shownCount = [] (const Snapshot& s) { return shownVoiceCount (s); };
                     });

    if (! statsTimer.isTimerRunning())
        statsTimer.startTimer (5000);

    // A second prepare while notes sound must not leave them hanging at the synthesiser: the
    // note table is cleared now and the next block sends the note-offs it owed.
    for (int c = 0; c < 16; ++c)
        for (int n = 0; n < 128; ++n)
            if (heldNotes[c][n] != 0xFFFF)
            {
                const auto entry = heldNotes[c][n];
                // The entry packs the channel above the note: 0x023C owes a note-off for note 60
                // on channel 2.
                owedNoteOffs.owe ((entry >> 8) & 0xFF, entry & 0xFF);
                heldNotes[c][n] = 0xFFFF;
            }
    for (auto& v : voices)
        v = FenoxVoice {};
    heldCount = 0;
    sustainedNotes.clearNoteTable();
    channelAllocator.reset();
    hostNotes.restore (channelAllocator, true); // the host's notes outlive a re-prepare
    for (auto& b : bendTable)
        b = BendRecord {};
    lastModulation = -1;

    // Zero switches off the stall check for the next block, so the time spent stopped is not taken
    // for a stall.
    lastBlockMs = 0.0;
    wasBypassed = false;
    ppq = 0.0;
    receivedChannels = 0;
    mpeConfigPending.store (true);

    if (! performancePort.isOpen())
        postWhileAlive (alive, [this] { performancePort.open ("FENOX"); });
    if (pairingHost.getServer().getPort() == 0)
        postWhileAlive (alive, [this] { startPairing(); });
}

void FenoxAudioProcessor::startPairing()
{
    static_assert (PairingBridge::maxTrackedTouches == GestureRing::capacity,
                   "a disconnect delivers at most one ring of cancels");
    // Two prepares can each post this call before the first one runs, so the port is tested again
    // here.
    if (pairingHost.getServer().getPort() != 0)
        return;

    // Declared once; a start that found no free port may be retried by a later prepareToPlay
    // without declaring the relays twice.
    if (! pairingBound)
    {
        pairingBound = true;
        bridge.gestureCallback = [this] (const Gesture& g) { return phoneGestures.push (g); };
        // Only raises the flag; the notes end in the next processBlock.
        bridge.panicCallback = [this] { releaseAllRequested.store (true); };
        pairingParameters.bind (apvts, params::controlBindings, params::controlBindingCount);
        viewPublisher.overflowCount = [this] { return editorGestures.overflowCount(); };
        pairingHost.pairedChanged = [this] (bool paired) { pairingHost.attachViewPublisher (viewPublisher, paired); };
    }

    const auto& resources = webUiResources();
    pairingHost.start ({ "fenox", "FENOX", [token = instanceToken] { return juce::String (token); } }, resources.data(),
                       resources.size());
}

const FenoxVoice& FenoxAudioProcessor::voiceOnChannel (int channel) const noexcept
{
    // Channels 2..16 map to indices 0..14, and the clamp keeps the index in range: channel 0 gives
    // index 0, channel 20 gives 14.
    return voices[juce::jlimit (2, 16, channel) - 2];
}

juce::AudioProcessorEditor* FenoxAudioProcessor::createEditor() { return new FenoxAudioProcessorEditor (*this); }

void FenoxAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    state.setProperty ("schemaVersion", 1, nullptr);
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void FenoxAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = readStateChunk (data, sizeInBytes);
    // Data that cannot be read or that carries another root tag leaves the current parameters as
    // they are.
    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType()))
        return;
    // Every schema so far reads the same way.
    auto tree = juce::ValueTree::fromXml (*xml);
    cleanRestoredParameterTree (tree, apvts, { "schemaVersion" });
    apvts.replaceState (tree);
    // Voices already sounding began under the old settings; the next processBlock ends them.
    releaseAllRequested.store (true);
}

// The first tick of a live session logs the totals as a baseline; later ticks log only when a
// counter has changed.
void FenoxAudioProcessor::logReturnPathStats()
{
    const auto counters = returnPathCounters ? returnPathCounters() : ReturnPathCounters {};
    if (! counters.live)
    {
        // The next session then logs a fresh baseline instead of a difference carried over from
        // this one.
        returnPathLogged = false;
        return;
    }

    const auto s = counters.superseded;
    const auto a = counters.abandoned;
    if (! returnPathLogged)
    {
        returnPathLogged = true;
        lastSuperseded = s;
        lastAbandoned = a;
        juce::Logger::writeToLog ("[pair] return path live - superseded " + juce::String (s) + ", abandoned "
                                  + juce::String (a));
        return;
    }

    if (s == lastSuperseded && a == lastAbandoned)
        return;
    // A quiet tick means neither count moved, so the difference covers just the latest interval:
    // 12 then 15 logs 15 (+3). The unsigned subtraction also holds across a wrap. The 5.0 in the
    // text must follow the timer's 5000 ms.
    const uint32_t d = s - lastSuperseded;
    lastSuperseded = s;
    lastAbandoned = a;
    juce::Logger::writeToLog ("[pair] snapshots superseded " + juce::String (s) + " (+" + juce::String (d) + " in the last "
                              + juce::String (5.0, 1) + "s), frames abandoned " + juce::String (a));
}
} // namespace marvane::fenox_plugin
