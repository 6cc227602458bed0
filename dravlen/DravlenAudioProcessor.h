#pragma once

#include "dravlen/ChordTables.h"
#include "dravlen/ChordTrail.h"
#include "dravlen/DravlenPairingBridge.h"
#include "dravlen/GlideRoll.h"
#include "dravlen/Gesture.h"
#include "dravlen/DravlenView.h"
#include "dravlen/LayoutPreview.h"
#include "dravlen/SoundingNotes.h"
#include "dravlen/TriggerTracker.h"
#include "dravlen/Voicing.h"
#include "shared/engine/BlockMidi.h"
#include "shared/engine/HandOff.h"
#include "shared/engine/HostNoteClaims.h"
#include "shared/engine/MpeChannelAllocator.h"
#include "shared/engine/OwedNoteOffs.h"
#include "shared/engine/PerformancePort.h"
#include "shared/engine/ReleaseCause.h"
#include "shared/engine/SpscRing.h"
#include "shared/engine/StringMotion.h"
#include "shared/engine/ViewPublisher.h"
#include "shared/pairing/PairingHost.h"
#include "shared/pairing/PairingParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace marvane::dravlen
{
/** The DRAVLEN plug-in object: plays voiced chords from a grid of chord cells, chosen by touch
    (editor or phone) or by trigger notes, and sends them as MPE or single-channel MIDI. It owns
    all of the instance's run-time state; the editor only borrows it. */
class DravlenAudioProcessor : public juce::AudioProcessor
{
public:
    DravlenAudioProcessor();
    ~DravlenAudioProcessor() override;

    const juce::String getName() const override { return "DRAVLEN"; }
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
    void reset() override { panicRequested.store (true); }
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

    /** The functions the page may call, in the editor and on a paired phone. */
    static constexpr std::array<const char*, 8> phoneFunctionNames {
        "getLayout", "getLayoutLibrary", "previewLayout", "resetLayoutPreview",
        "setParameter", "releaseLatch", "performancePort", "panic",
    };

    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return parameters; }
    /** A per-instance number, fixed for the object's life, shown as the pairing instance label. */
    uint32_t getInstanceToken() const noexcept { return instanceToken; }

    /** The chord map in force with the layout preview laid over it; a copy. Any thread, no lock. */
    ChordMap currentChordMap() const noexcept;

    /** Message thread only. Lays an edited map over its built-in map (for audition) or drops
        the preview; either way every sounding note is released at the next block. */
    void setLayoutPreview (const ChordMap& layout) noexcept;
    void clearLayoutPreview() noexcept;

    /** Message thread (posted there when called elsewhere). Binds the phone's controls, touches
        and functions once and starts listening; does nothing while pairing already listens. */
    void startPairing();

    /** Message thread. The page's named functions, from the editor and from a paired phone. */
    juce::var handleLayoutFunction (const juce::String& name, const juce::var& arguments);

    PairingBridge& getPairingBridge() noexcept { return bridge; }
    ui::PairingParameters& getPairingParameters() noexcept { return pairingParameters; }
    ui::PairingHost& getPairingHost() noexcept { return pairingHost; }

    /** True while a release of every note waits for the next block. */
    bool isPanicRequested() const noexcept { return panicRequested.load(); }

    GestureRing& editorGestureRing() noexcept { return editorGestures; }
    GestureRing& phoneGestureRing() noexcept { return phoneGestures; }

    /** Requests to the next block (any thread). */
    void requestCancelGestures() noexcept { cancelGesturesRequested.store (true); }
    void requestReleaseLatch() noexcept { releaseLatchRequested.store (true); }
    void requestPanic() noexcept { panicRequested.store (true); }

    using Publisher = ViewPublisher<Snapshot, Event, 1024>;
    Publisher& getViewPublisher() noexcept { return viewPublisher; }
    SpscRing<Event, 1024>& getEventRing() noexcept { return eventRing; }
    const HandOff<Snapshot>& getSnapshotSlot() const noexcept { return snapshotSlot; }
    midi::PerformancePort& getPerformancePort() noexcept { return performancePort; }

    /** The block's millisecond clock; tests replace it to drive the stall rule without sleeping. */
    void setClockForTesting (std::function<double()> clock) { millisecondClock = std::move (clock); }

    juce::var snapshotToVar (const Snapshot& s, uint32_t seq) { return dravlen::snapshotToVar (s, seq, snapshotScratch); }
    static juce::var stalledSnapshotToVar (uint32_t seq) { return dravlen::stalledSnapshotToVar (seq); }
    static juce::var eventToVar (const Event& e) { return dravlen::eventToVar (e); }

    /** Where a touch came from: the two pages keep their touch ids apart. */
    enum class TouchSource : uint8_t
    {
        editor = 0,
        phone = 1
    };

private:
    // Raw value pointers, looked up once; readers accept null and take the documented default.
    std::atomic<float>* outputModeValue = nullptr;
    std::atomic<float>* chordMapValue = nullptr;
    std::atomic<float>* spreadValue = nullptr;
    std::atomic<float>* rippleValue = nullptr;
    std::atomic<float>* glideValue = nullptr;
    std::atomic<float>* glideMaxMsValue = nullptr;
    std::atomic<float>* rollMsValue = nullptr;
    std::atomic<float>* latchValue = nullptr;
    std::atomic<float>* bassValue = nullptr;
    std::atomic<float>* voiceMatchValue = nullptr;
    std::atomic<float>* scaleDegreesValue = nullptr;
    std::atomic<float>* portModeValue = nullptr;
    std::atomic<float>* triggerInValue = nullptr;
    std::atomic<float>* sendPortValue = nullptr;
    juce::AudioParameterBool* bypassParam = nullptr;

    static float valueOr (const std::atomic<float>* value, float fallback) noexcept
    {
        return value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
    }

    /** Back to the state of a fresh instance (prepareToPlay); what still sounds is owed a
        note-off in the next block. */
    void resetEngineState() noexcept;

    // ---- settings as the block reads them ----
    bool singleChannel() const noexcept { return lastSingleChannel; }
    bool bassOn() const noexcept { return bassValue == nullptr || bassValue->load() > 0.5f; }
    double glideTime() const noexcept;
    double rollTime() const noexcept;

    // ---- audio block (DravlenAudioBlock.cpp) ----
    void handleHostEvent (const juce::MidiMessageMetadata&, bool triggerInput);
    void passHostEvent (const juce::MidiMessageMetadata&);
    void trackHostNotes (const juce::MidiBuffer& midi) noexcept;
    /** A host note-on or note-off to pass through; false when the synthesiser must not hear it
        (a chord voice shares the note, see SoundingNotes). */
    bool hostNoteOn (int channel, int note) noexcept;
    bool hostNoteOff (int channel, int note) noexcept;
    void hostChannelSilenced (int channel) noexcept;
    void sustainPedal (bool down, int pos);
    void sendOwedNoteOffs();
    void copyToPerformancePort (double blockMs) noexcept;
    void advanceView (double blockSeconds) noexcept;
    void publishSnapshot (double bpm);
    void addControllerMessage (int channel, int controller, int value, int pos);

    // ---- chord voices and MIDI output (DravlenChordVoices.cpp) ----
    void emit (const uint8_t* bytes, int size, int pos);
    void sendNoteOn (int channel, int note, int pos);
    bool sendNoteOff (int channel, int note, int pos, ReleaseCause cause);
    void startVoice (int slot, int note, double pitch, bool glide, int pos);
    void retriggerVoice (int slot, int note, double pitch, bool glide, int pos);
    /** Ends what sounds on a member channel (its voice, but keepSlot's), as stolen voices. */
    void stealChannel (int channel, int keepSlot, int pos);
    void releaseVoice (int slot, int pos, ReleaseCause cause);
    void releaseVoices (int pos, ReleaseCause cause);
    void releaseAll (int pos, ReleaseCause cause);
    void rebuildHostReservations() noexcept;
    void sendExpression (int channel, int pos);
    void refreshExpression (int pos);
    void pushNoteEvent (uint8_t kind, int channel, int note, int velocity, uint8_t cause) noexcept;
    void pushEvent (Event e) noexcept;
    bool markSustained() noexcept;
    void clearSustainMarks() noexcept;
    void setLatched (bool on) noexcept;
    void refreshPreviousVoicing() noexcept;
    void playChord (int row, int col, int pos, bool allowGlide);
    void startOrGlide (int slot, int note, double pitch, bool glide, int pos);
    void rollChord (const RollNote* notes, int count, int pos);
    void firePendingRoll (int numSamples);
    void fireRollBefore (int pos);
    /** A rolled note's onset: from the voice's sounding pitch when it still sounds. */
    void startRolledNote (int slot, int note, bool glideOn, int at);
    void advanceGlides (int numSamples);
    void endPortTriggerNote (int pos);

    // ---- touches, trigger notes and latch (DravlenTouches.cpp) ----
    void handleGesture (const Gesture&, TouchSource);
    void handleTrigger (const TriggerEvent&);
    void updatePortTriggerNote();
    void catchUpTo (int pos);

    const uint32_t instanceToken;
    juce::AudioProcessorValueTreeState parameters;

    LayoutPreview layoutPreview;

    // Chord engine state (audio thread).
    int scaleDegreesInForce = 0;
    MpeChannelAllocator channelAllocator;
    BendTable bendTable {};
    SoundingNotes soundingNotes;
    NoteSet sustainedSet; // its flag byte is the sustain pedal's state
    ChordVoices voices {};
    int slideValue = 64;
    int modulationValue = 0;
    int pressureValue = 0;
    PreviousVoicing previousVoicing;
    GridCell activeCell;
    bool latched = false;
    bool touchHolds = false;
    uint32_t holderId = 0;
    TouchSource holderSource = TouchSource::editor;
    ChordRoll chordRoll; // the five pending roll entries and the roll counter
    int portTriggerNote = -1;
    int portNoteOffDelay = 0;
    TriggerTracker triggers;

    // Host notes passed through (they reserve their member channel in MPE mode) and host notes
    // taken as triggers: a note-off goes where its note-on went, whatever the settings are now.
    HostNoteClaims hostPassedNotes;
    NoteSet hostTriggerNotes;
    // What a re-prepare cut off: sent as note-offs at the start of the next block.
    OwedNoteOffs owedNoteOffs;
    OwedNoteOffs owedPortNoteOffs;

    bool playing = false;
    bool wasPlaying = false;
    double predictedPpq = 0.0;
    ChordTrail trail;

    StringMotion stringMotion; // strings and gaps: the two spring blocks of the view
    int stringCount = 7;
    float movementValue = 0.0f;

    HandOff<Snapshot> snapshotSlot;
    SpscRing<Event, 1024> eventRing;

    GestureRing editorGestures;
    GestureRing phoneGestures;

    SnapshotScratch snapshotScratch;

    // Pairing, declared before the view publisher: destroyed in reverse order, the publisher
    // (whose phone sink reaches the host) goes first, then the host stops the server before the
    // binder and the bridge go.
    PairingBridge bridge;
    ui::PairingParameters pairingParameters { bridge.shared(), [this] { return pairingHost.getServer().sessionLive(); } };
    ui::PairingHost pairingHost { bridge.shared() };
    bool pairingBound = false;
    juce::StringArray openGestures; // parameter ids inside a host gesture the page opened

    Publisher viewPublisher { snapshotSlot, eventRing };

    // Room for the worst block: both touch rings full of chord changes, each a burst of five
    // note-offs, note-ons and their expression, and host expression fanned out to five voices.
    BlockMidi out { 8192, 32768 };
    BlockMidi portBuffer { 8192, 32768 };
    midi::PerformancePort performancePort;
    // Notes started on the port and not yet ended there, by channel and note.
    marvane::midi::PortNoteLedger portHeard;

    std::shared_ptr<int> aliveToken = std::make_shared<int> (0);

    std::atomic<bool> panicRequested { false };
    std::atomic<bool> cancelGesturesRequested { false };
    std::atomic<bool> releaseLatchRequested { false };
    std::atomic<bool> mpeConfigRequested { true };
    double sampleRate = 44100.0;
    bool bypassed = false;
    double ppq = 0.0;
    bool voicedPort = false;
    bool lastSingleChannel = false;
    bool lastBass = true;
    int lastMapId = 0;
    int lastScaleDegrees = 0;
    double lastBlockMs = 0.0;
    uint32_t receivedChannels = 0;
    std::function<double()> millisecondClock { [] { return juce::Time::getMillisecondCounterHiRes(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DravlenAudioProcessor)
};
} // namespace marvane::dravlen
