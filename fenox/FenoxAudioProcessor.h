#pragma once

#include "fenox/FenoxPairingBridge.h"
#include "fenox/FenoxParameters.h"
#include "fenox/FenoxView.h"
#include "fenox/FenoxVoices.h"
#include "shared/engine/BlockMidi.h"
#include "shared/engine/HostNoteClaims.h"
#include "shared/engine/MpeChannelAllocator.h"
#include "shared/engine/OwedNoteOffs.h"
#include "shared/engine/PerformancePort.h"
#include "shared/engine/SpscRing.h"
#include "shared/engine/ViewPublisher.h"
#include "shared/pairing/PairingHost.h"
#include "shared/pairing/PairingParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace marvane::fenox_plugin
{
using GestureRing = SpscRing<Gesture, 256>;

/** The FENOX plug-in object: turns touches on the pad, from its page or a paired phone, into MPE
    voices with a gliding pitch and a vertical-axis controller. It owns all of the instance's
    run-time state; the editor only borrows it. */
class FenoxAudioProcessor : public juce::AudioProcessor
{
public:
    FenoxAudioProcessor();
    ~FenoxAudioProcessor() override;

    const juce::String getName() const override { return "FENOX"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool supportsMPE() const override { return true; }
    bool isMidiEffect() const override { return true; }
    void reset() override { releaseAllRequested.store (true); }
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParam; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
    static BusesProperties busLayout();

    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return apvts; }
    /** A per-instance number, fixed for the object's life, shown as the pairing instance label. */
    uint32_t getInstanceToken() const noexcept { return instanceToken; }

    /** Message thread; posted by prepareToPlay. Does nothing while the server holds a port. */
    void startPairing();

    PairingBridge& getPairingBridge() noexcept { return bridge; }
    ui::PairingParameters& getPairingParameters() noexcept { return pairingParameters; }
    ui::PairingHost& getPairingHost() noexcept { return pairingHost; }

    // ---- producers (one thread per ring); false when the ring was full and the drop counted ----
    /** Message thread: the editor page's touches. */
    bool pushEditorGesture (const Gesture& g) noexcept { return editorGestures.push (g); }
    /** Pairing session thread: the phone's touches. */
    bool pushPhoneGesture (const Gesture& g) noexcept { return phoneGestures.push (g); }
    const GestureRing& getEditorGestures() const noexcept { return editorGestures; }
    const GestureRing& getPhoneGestures() const noexcept { return phoneGestures; }

    /** Any thread: the next block ends every note (panic). */
    void requestReleaseAll() noexcept { releaseAllRequested.store (true); }
    /** Any thread: the next block ends every note (the touches are gone). */
    void requestEndGestures() noexcept { endGesturesRequested.store (true); }

    ViewPublisher<Snapshot, Event, 1024>& getViewPublisher() noexcept { return viewPublisher; }
    EventRing<Event, 1024>& getEventRing() noexcept { return events; }
    const SnapshotSlot<Snapshot>& getSnapshotSlot() const noexcept { return snapshotSlot; }
    marvane::midi::PerformancePort& getPerformancePort() noexcept { return performancePort; }
    bool isStatisticsTimerRunning() const noexcept { return statsTimer.isTimerRunning(); }

    /** The voice of member channel 2..16 (channel 2 for anything else). */
    const FenoxVoice& voiceOnChannel (int channel) const noexcept;

    /** The block's millisecond clock; tests replace it to drive the stall rule without sleeping. */
    void setClockForTesting (std::function<double()> clock) { millisecondClock = std::move (clock); }

    // View converters (message thread), installed in the view publisher by prepareToPlay.
    juce::var snapshotToVar (const Snapshot& s, uint32_t seq) { return fenox_plugin::snapshotToVar (s, seq, elementScratch); }
    static juce::var stalledSnapshotToVar (uint32_t seq) { return fenox_plugin::stalledSnapshotToVar (seq); }
    static juce::var eventToVar (const Event& e) { return fenox_plugin::eventToVar (e); }

    /** What the pairing server reports for the return-path log. */
    struct ReturnPathCounters
    {
        bool live = false;
        uint32_t superseded = 0;
        uint32_t abandoned = 0;
    };
    /** Every 5000 ms on the message thread: logs how the stream to the phone copes. Public so
        that tests can drive a tick. */
    void logReturnPathStats();
    /** Where logReturnPathStats reads its counters: the pairing server's, unless replaced. */
    std::function<ReturnPathCounters()> returnPathCounters;

private:
    struct BendRecord
    {
        double offsetCents = 0.0;
        double extraCents = 0.0;
    };

    // ---- gesture voices ----
    FenoxSettings readSettings() const noexcept;
    void handleGesture (const Gesture& g, BlockMidi& out, TouchSource source) noexcept;
    void startVoice (const Gesture& g, BlockMidi& out, TouchSource source) noexcept;
    void moveVoice (FenoxVoice& voice, int channel, const Gesture& g, BlockMidi& out) noexcept;
    void voiceNoteOff (int channel, BlockMidi& out, int samplePosition, uint8_t cause) noexcept;
    void sendYAxis (FenoxVoice& voice, int channel, uint8_t mode, BlockMidi& out) noexcept;
    void sendPitchBend (int channel, int value, BlockMidi& out) noexcept;
    int newestVoiceChannel() const noexcept;
    int findVoice (uint32_t touchId, TouchSource source) const noexcept;
    int pitchBendValue (int channel) const noexcept;
    /** A message of the instrument's own: to out and to the performance port's copy. */
    void emit (BlockMidi& out, uint8_t status, uint8_t data1, uint8_t data2, int size, int position) noexcept;
    void appendEvent (const Event& e) noexcept;

    // ---- audio block ----
    void handleHostEvent (const juce::MidiMessageMetadata& m) noexcept;
    void passHostEvent (const juce::MidiMessageMetadata& m) noexcept;
    void trackHostNote (const uint8_t* data, int size) noexcept;
    void endHostNotes (int channel, int samplePosition) noexcept;
    void allNotesOff (BlockMidi& out, int samplePosition, uint8_t cause) noexcept;
    void releaseAllHeldNotes (BlockMidi& out, int samplePosition, uint8_t cause) noexcept;
    void sendOwedNoteOffs() noexcept;
    void sendMpeConfiguration() noexcept;
    void drainGestures (GestureRing& ring, TouchSource source) noexcept;
    void discardGestures() noexcept;
    void copyToPerformancePort (const juce::MidiBuffer& messages, double blockStartMs) noexcept;
    void updateVoiceLevels (int numSamples) noexcept;
    void publishSnapshot (double blockPpq, double bpm, bool playing) noexcept;

    const uint32_t instanceToken;
    uint32_t lastSuperseded = 0;
    uint32_t lastAbandoned = 0;
    bool returnPathLogged = false;
    bool pairingBound = false;
    juce::AudioProcessorValueTreeState apvts;

    // Raw value pointers, looked up once; readers accept null and fall back to the defaults.
    std::atomic<float>* baseNoteValue = nullptr;
    std::atomic<float>* spanValue = nullptr;
    std::atomic<float>* snapValue = nullptr;
    std::atomic<float>* whiteKeysValue = nullptr;
    std::atomic<float>* followChainValue = nullptr;
    std::atomic<float>* sendPortValue = nullptr;
    std::atomic<float>* yAxisValue = nullptr;
    std::atomic<float>* yMinValue = nullptr;
    std::atomic<float>* yMaxValue = nullptr;
    juce::AudioParameterBool* bypassParam = nullptr;

    // ---- audio thread state: plain data ----
    MpeChannelAllocator channelAllocator;
    BendRecord bendTable[16] {};
    uint16_t heldNotes[16][128]; // 0xFFFF = free, else note | (output channel << 8)
    uint32_t heldCount = 0;
    NoteSet sustainedNotes; // pedal-held voices; its flag byte is the pedal's state
    FenoxVoice voices[15] {};
    int32_t lastModulation = -1;
    // Output notes a re-prepare cut short: their note-offs go out at the start of the next block.
    OwedNoteOffs owedNoteOffs;
    // Host notes passed through to the synthesiser, so that a swallowed all-notes-off still ends
    // them, with the member channels they hold: no touch takes a channel a host note sounds on.
    HostNoteClaims hostNotes;
    // Whole notes for the performance port, also when recording is switched mid-note.
    marvane::midi::PortNoteLedger portNotes;

    SnapshotSlot<Snapshot> snapshotSlot;
    EventRing<Event, 1024> events;
    GestureRing editorGestures;
    GestureRing phoneGestures;

    // Pairing, declared before the view publisher: destroyed in reverse order, the publisher
    // goes first, then the host (and its server threads), the relays and the bridge.
    PairingBridge bridge;
    ui::PairingParameters pairingParameters { bridge.shared(), [this] { return pairingHost.getServer().sessionLive(); } };
    ui::PairingHost pairingHost { bridge.shared() };

    ViewPublisher<Snapshot, Event, 1024> viewPublisher { snapshotSlot, events };
    juce::TimedCallback statsTimer { [this] { logReturnPathStats(); } };
    juce::Array<juce::var> elementScratch;
    // Room for the worst block: both touch rings full, fifteen voices released at once with
    // their pedal-held notes, a full MPE configuration and a flood of passed-through host MIDI.
    BlockMidi midiOut { 8192, 32768 };
    BlockMidi portCopy { 4096, 16384 };
    marvane::midi::PerformancePort performancePort;
    std::shared_ptr<int> alive = std::make_shared<int> (0);

    std::atomic<bool> releaseAllRequested { false };
    std::atomic<bool> endGesturesRequested { false };
    std::atomic<bool> mpeConfigPending { true };
    double sampleRate = 44100.0;
    bool wasBypassed = false;
    double ppq = 0.0;
    uint32_t voiceCounter = 1;
    double lastBlockMs = 0.0;
    uint32_t receivedChannels = 0;
    std::function<double()> millisecondClock { [] { return juce::Time::getMillisecondCounterHiRes(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FenoxAudioProcessor)
};
} // namespace marvane::fenox_plugin
