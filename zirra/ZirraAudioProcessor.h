#pragma once

#include "shared/engine/HandOff.h"
#include "zirra/ControlMap.h"
#include "zirra/Tuning.h"
#include "zirra/TuningBus.h"
#include "zirra/UserScaleLibrary.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "shared/engine/BlockMidi.h"
#include "shared/engine/HandOff.h"
#include "shared/engine/MpeChannelAllocator.h"
#include "shared/engine/OwedNoteOffs.h"
#include "shared/engine/PerformancePort.h"
#include "shared/engine/SpscRing.h"
#include "shared/engine/StringMotion.h"
#include "shared/engine/ViewPublisher.h"
#include "shared/pairing/PairingBridge.h"
#include "shared/pairing/PairingHost.h"
#include "shared/pairing/PairingParameters.h"
#include "zirra/Tuning.h"
#include "zirra/ZirraRequests.h"
#include "zirra/ZirraView.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace marvane::zirra
{
/** The ZIRRA plug-in object: re-tunes host notes through microtonal scales, plays the harp
    strings and bass notes its page asks for, and sends everything as MPE MIDI. It owns all of
    the instance's run-time state; the editor only borrows it. */
class ZirraAudioProcessor : public juce::AudioProcessor, private juce::Timer
{
public:
    ZirraAudioProcessor();
    ~ZirraAudioProcessor() override;

    const juce::String getName() const override { return "ZIRRA"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool supportsMPE() const override { return true; }
    bool isMidiEffect() const override { return true; }
    void reset() override { resetRequested.store (true); }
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

    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return parameters; }
    juce::UndoManager& getUndoManager() noexcept { return undoManager; }
    /** A per-instance number, fixed for the object's life, shown as the pairing instance label. */
    uint32_t getInstanceToken() const noexcept { return instanceToken; }

    /** Called from prepareToPlay only; a second call while pairing runs does nothing. Runs on the
        message thread (posted there when the host prepares on another thread). */
    void startPairing();

    /** The functions a paired phone (and the editor's page) may call, in registration order. */
    static const juce::StringArray& phoneFunctionNames();
    /** Runs one page or phone function on the message thread and gives its answer. */
    juce::var handleUiFunction (const juce::String& name, const juce::var& args);

    net::PairingBridge& getPairingBridge() noexcept { return pairingBridge; }
    ui::PairingParameters& getPairingParameters() noexcept { return pairingParameters; }
    ui::PairingHost& getPairingHost() noexcept { return pairingHost; }

    // Requests from the page and the phone (message thread producers, audio block consumer).
    bool pushHarpStrike (const HarpStrike& r) noexcept { return harpStrikes.push (r); }
    bool pushDegreePreview (const DegreePreview& r) noexcept { return degreePreviews.push (r); }
    bool pushBassRequest (const BassRequest& r) noexcept { return bassRequests.push (r); }
    bool pushAuditionRequest (const AuditionRequest& r) noexcept { return auditionRequests.push (r); }

    /** Harp geometry from the parameters. */
    int lowestHarpNote() const noexcept;
    int harpStringCount() const noexcept;
    int harpNoteLengthSamples() const noexcept;

    ViewPublisher<Snapshot, Event, 1024>& getViewPublisher() noexcept { return viewPublisher; }
    SpscRing<Event, 1024>& getEventRing() noexcept { return eventRing; }
    const HandOff<Snapshot>& getSnapshotSlot() const noexcept { return snapshotSlot; }
    marvane::midi::PerformancePort& getPerformancePort() noexcept { return performancePort; }

    /** The block's millisecond clock; tests replace it to drive the stall rule without sleeping. */
    void setClockForTesting (std::function<double()> clock) { millisecondClock = std::move (clock); }

    juce::var snapshotToVar (const Snapshot& s, uint32_t seq) { return marvane::zirra::snapshotToVar (s, seq, snapshotScratch); }
    static juce::var stalledSnapshotToVar (uint32_t seq) { return marvane::zirra::stalledSnapshotToVar (seq); }
    static juce::var eventToVar (const Event& e) { return marvane::zirra::eventToVar (e); }

    // ---- Tuning bus (ZirraTuningBus.cpp) ----
    static constexpr int busRolePublish = 1;
    static constexpr int busRoleListen = 2;
    /** Audio block: writes this instance's tuning into its group's port while BUSROLE is Publish. */
    void publishToBus (const TuningFrame& frame, double playPosition) noexcept;

private:
    int tuningBusRole() const noexcept;
    int tuningBusGroup() const noexcept;   // BUSGROUP - 1
    /** Timer: the port registration follows BUSROLE and BUSGROUP. */
    void updateBusMembership();
    void leaveTuningBus();
    std::optional<BusMembership> busMembership;   // while publishing
    int32_t busMembershipGroup = -1;              // the BUSGROUP - 1 it was made for

public:
    // ---- end of tuning bus ----

    // ---- Tuning: blend table, tuning frame, favourites, user scale hand-off ----
    /** Blend table write: ignored outside scale 0..77 and degree 0..31; the value is clamped to
        0..1 (NaN becomes 0). */
    void setBlend (int scale, int degree, float value) noexcept;
    /** Blend table read; 0.5 outside the table. */
    float getBlend (int scale, int degree) const noexcept;

    /** Audio thread, once per block: the scale, tonic, mode and reference the block plays. */
    void buildTuningFrame (TuningFrame& frame) noexcept;
    /** Audio thread: the cleaned scale of an index with its blend row; an index that names no
        scale gives built-in scale 0. */
    Scale scaleForIndex (int index) const noexcept;
    /** Message thread: the index the next frame will choose (favourite, user scale or SCALE). */
    int32_t currentScaleIndex() const noexcept;
    /** Message thread: selects a user scale index, or clears the selection when it names none. */
    void selectUserScale (int index) noexcept;

    /** The favourite slot (0..2) SELECTEDFAVOURITE plays, or -1 when it plays the base scale. */
    int32_t selectedFavouriteSlot() const noexcept;
    void clearFavourite (int slot) noexcept;
    /** Stores index into an empty slot unless another slot already holds it. */
    bool addFavouriteAt (int slot, int index) noexcept;
    /** The slot that holds index after the call (an existing one, the first empty one, or the
        last after shifting the others down), or -1 for an index that names no scale. */
    int32_t addFavourite (int index) noexcept;

    /** Message thread: hands the message thread's user scale table to the audio thread. */
    void publishUserScales() noexcept;
    /** Audio thread, start of each block: takes a newly handed-over table into the audio copy;
        true when one was taken. Keeps the old copy while a hand-off is being written. */
    bool takeUserScaleHandOff() noexcept;

    /** Every 33 ms on the message thread; public so that tests can drive a tick. */
    void timerCallback() override;

    // ---- User scales, plug-in state and the scale edit session ----
    /** Message thread. A user index is 46..45+N; other indices read built-in scale clamp(0..45). */
    juce::String scaleName (int index) const;
    juce::String userScaleDescription (int index) const;
    /** The definition with the blend row of its index, normalised. */
    Scale scaleDefinition (int index) const;
    int getUserScaleCount() const noexcept { return userScaleCount.load(); }
    /** The identity text of a user index, empty when none. */
    juce::String userScaleId (int index) const;

    /** Appends a user scale with a new identity; its index, or -1 with 32 user scales. */
    int addUserScale (const juce::String& name, const Scale& scale, const juce::String& description);
    /** Replaces a user scale's definition (not its name, description or blend row). */
    bool setUserScaleDefinition (int index, const Scale& scale);
    /** Removes a user scale and shifts every later index (selection, favourites, edit); with
        persist the deletion is written to the library. */
    bool deleteUserScale (int index, bool persist);
    void markUserScaleDirty (int index);
    void markUserScaleIdDeleted (const juce::String& id);
    /** Writes the pending library changes; false when they stay pending. */
    bool saveUserScaleLibrary();
    UserScaleLibrary& getUserScaleLibrary() noexcept { return *userScaleLibrary; }

    /** Writes a Scala file of the scale into the documents folder's Marvane/Zirra/Scales and
        shows it; its full path, or empty text when nothing was written. */
    juce::String exportScaleFile (int index);
    static juce::File scalaExportFolder();
    /** Shows an exported file; replaceable so that tests need no file browser. */
    std::function<void (const juce::File&)> revealExportedFile = [] (const juce::File& f) { f.revealToUser(); };

    /** The scale edit session: the page edits one user scale at a time, undoably. */
    int beginScaleEdit (int index);
    bool updateEditedScale (int index, const Scale& scale, const juce::String& name, const juce::String& description);
    void beginScaleEditTransaction (const juce::String& label);
    bool undoScaleEdit();
    bool redoScaleEdit();
    bool saveScaleEdit();
    bool saveScaleEditAsNew();
    bool cancelScaleEdit();
    bool isScaleEditOpen() const noexcept { return scaleEdit.active; }
    int scaleEditIndex() const noexcept { return scaleEdit.editIndex; }
    const juce::ValueTree& getScaleEditDraft() const noexcept { return scaleEditDraft; }

    /** Control map and feedback settings as the plug-in state saves them. */
    ControlMap copyControlMap() const;
    void setControlMap (const ControlMap& map);
    FeedbackSettings getFeedback() const noexcept { return feedback; }
    void setFeedback (const FeedbackSettings& settings) noexcept;
    // ---- end of user scales ----

    // ---- Page and phone commands, MIDI control map and feedback ----
    /** Message thread. Phase 0 opens the host gesture, 1 sets the value (in the parameter's own
        units), 2 closes the gesture, 3 does all three. The open gestures are shared by the editor's
        and the phone's calls. An unknown id does nothing. */
    void setParameterFromUi (const juce::String& id, double value, int phase);
    /** Message thread: plays the base scale of index (a user scale or SCALE), leaving any favourite. */
    void selectScale (int index);
    /** The three favourite slots as the page shows them. */
    juce::var favouritesToVar() const;
    /** Message thread: hands the master control map to the audio thread. */
    void publishControlMap() noexcept;
    // ---- end of commands ----

private:
    void initialiseBlendTable() noexcept;
    int32_t chooseScaleIndex() const noexcept;
    // Tuning bus: a listener's published tuning for the frame, and the subscriber count of a port.
    bool readBusTuning (int port, TuningFrame& frame) noexcept;
    int busSubscriberCount (int port) const noexcept;

    // Rows 0..45 built-in scales, 46..77 user scales; every played scale takes its blends from
    // here. Plain floats written by the message thread, read by the audio thread.
    float blendTable[numScaleIndices][maxScaleDegrees] {};
    // Written by the message thread, read by the audio thread as whole 32-bit values.
    std::atomic<int32_t> favouriteSlots[3] { -1, -1, -1 };
    std::atomic<int32_t> selectedUserScale { -1 };
    std::atomic<int> userScaleCount { 0 }; // the message table's count
    // User scales: the message thread's table, the hand-off copy, and the audio thread's copy.
    UserScaleTable userScalesMessage;
    marvane::HandOff<UserScaleTable> userScalesHandOff;
    UserScaleTable userScalesAudio;
    uint32_t userScalesAudioGeneration = 0;
    // Written by buildTuningFrame for the snapshot.
    bool busDriven = false;
    bool busConflict = false;
    friend struct TuningFrameTestAccess;
    // ---- end of tuning ----

    // ---- User scales, plug-in state and the scale edit session ----
    struct ScaleEditState
    {
        bool active = false;
        bool createdCopy = false;
        int32_t sourceIndex = -1;
        int32_t editIndex = -1;
        Scale preEdit {};
        juce::String preEditName;
        juce::String preEditDescription;
    };

    void loadUserScaleLibrary();
    bool isUserIndex (int index) const noexcept;
    std::vector<UserScaleRecord> userScaleRecords() const;
    void setBlendRow (int row, const float (&blends)[maxScaleDegrees]) noexcept;
    void applyScaleEditDraft();
    void resetScaleEditState();
    void closeScaleEdit();
    void restoreScaleBeforeEdit();
    void announceStateChange();

    // In table order beside the message table: names, descriptions, identity texts.
    juce::StringArray userScaleNames, userScaleDescriptions, userScaleIds;
    std::unique_ptr<UserScaleLibrary> userScaleLibrary;
    ScaleEditState scaleEdit;
    juce::ValueTree scaleEditDraft { "ScaleEditDraft" };
    ControlMap controlMapMaster;
    juce::CriticalSection controlMapLock;
    FeedbackSettings feedback;
    friend struct UserScaleTestAccess;
    // ---- end of user scales ----

    const uint32_t instanceToken;
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameters;

    // Raw value pointers, looked up once; readers accept null and fall back.
    std::atomic<float>* tonicValue = nullptr;
    std::atomic<float>* scaleValue = nullptr;
    std::atomic<float>* blackKeysValue = nullptr;
    std::atomic<float>* a4Value = nullptr;
    std::atomic<float>* busRoleValue = nullptr;
    std::atomic<float>* busGroupValue = nullptr;
    std::atomic<float>* selectedFavouriteValue = nullptr;
    std::atomic<float>* harpOctavesValue = nullptr;
    std::atomic<float>* harpLengthValue = nullptr;
    std::atomic<float>* harpBaseValue = nullptr;
    std::atomic<float>* bassOctaveValue = nullptr;
    std::atomic<float>* sendPortValue = nullptr;
    juce::AudioParameterBool* bypassParam = nullptr;

    int32_t lastSeenScale = 30;

    std::shared_ptr<int> aliveToken = std::make_shared<int> (0);

    // Pairing, declared before the view publisher: destroyed in reverse order, the publisher
    // goes first, then the host (and its server threads), the relays and the bridge.
    net::PairingBridge pairingBridge;
    ui::PairingParameters pairingParameters { pairingBridge, [this] { return pairingHost.getServer().sessionLive(); } };
    ui::PairingHost pairingHost { pairingBridge };
    bool pairingBound = false;
    // Message thread: parameter gestures a phone opened through "setParameter"; closed when its
    // session goes, so a phone that drops out mid-drag leaves no host gesture open.
    juce::StringArray phoneOpenedGestures;
    // What the phone's own calls left sounding, ended with its session when it never let go.
    bool phoneHoldsBass = false;
    bool phoneHoldsAudition = false;
    juce::var handlePhoneFunction (const juce::String& name, const juce::var& args);
    void endPhoneGestures();

    // Room for the worst block the rings allow (every request ring full, each strike a steal,
    // reset, bend and note-on) with a release of every key and a full MPE configuration.
    BlockMidi outputMidi { 8192, 32768 };
    std::atomic<bool> resetRequested { false };
    std::atomic<int32_t> pendingTonic { -1 };
    std::atomic<int32_t> pendingScale { -1 };
    std::atomic<bool> mpeConfigNeeded { true };

    double sampleRate = 44100.0;

    // ---- note engine (audio thread; cleared by prepareToPlay) ----
    void processNormalBlock (juce::MidiBuffer& hostMidi, int numSamples, TuningFrame&, double t0,
                             double ppq, bool playing);
    void handleHostEvent (const juce::MidiMessageMetadata&, TuningFrame&);

    // MIDI control map and feedback (audio thread unless noted)
    void takeControlMapHandOff() noexcept;
    /** The control map's chance to take a host event first; a match changes the frame's tonic
        and scale for the rest of the block. An empty map takes nothing. */
    bool controlMapConsumes (const juce::MidiMessageMetadata&, TuningFrame&) noexcept;
    /** Keeps a control-map choice in the frame until the timer has written it to the parameters. */
    void applyHeldControlChoice (TuningFrame&) noexcept;
    void sendFeedback (const TuningFrame&) noexcept;
    /** Message thread (timer): the audio thread's last control-map choice becomes parameters. */
    void applyPendingControlChoice();

    struct CommandContext
    {
        juce::StringArray openGestures; // parameter ids inside an open host gesture
    } commandContext;
    marvane::HandOff<ControlMap> controlMapHandOff;
    ControlMap controlMapAudio;
    uint32_t controlMapAudioGeneration = 0;
    int32_t lastFeedbackTonic = -1;
    int32_t lastFeedbackScale = -1;
    // A control-map choice is numbered when the audio thread makes it; the frame keeps it until
    // the timer reports that number as written to the parameters.
    bool controlHoldActive = false;
    TuningChoice heldChoice;
    uint32_t controlChoiceNumber = 0;
    std::atomic<uint32_t> controlChoiceWritten { 0 };
    std::atomic<uint32_t> controlChoiceApplied { 0 };
    friend struct CommandTestAccess;

    void noteOn (int channel, int key, int velocity, const TuningFrame&, int samplePos);
    void releaseNote (int channel, int key, uint8_t cause, int samplePos);
    void allNotesOff (uint8_t cause, int samplePos);
    /** Every member channel free: allocator, pitch records, owners and key velocities. */
    void resetChannelState() noexcept;
    void stealChannel (int outputChannel, int samplePos);
    /** Ends the instrument's own notes on member channel c before host MPE input takes it. */
    void yieldChannelToHost (int c, int samplePos);
    /** Ends the generated note, bass or audition that sounds on output channel c. */
    void endGeneratedNotesOn (int c, uint8_t cause, int samplePos);
    void sendPitchBend (int outputChannel, int samplePos);
    void resetMemberChannel (int outputChannel);
    void addControllerMessage (int channel, int controller, int value);
    void sendMpeConfiguration();
    void updateStringLevels (const TuningFrame&);
    void sendOwedNoteOffs();
    void clearNoteState();
    void discardRequests() noexcept;
    void pushEvent (const Event&) noexcept;
    void pushNoteOffEvent (int note, int channel, uint8_t cause, int degree, int gap, int string) noexcept;
    void pushNoteOnEvent (int note, int velocity, int channel, double cents, int degree, int gap, int string) noexcept;
    void releasePedalHeldKeys (int samplePos);
    void publishSnapshot (double ppq, double bpm, bool playing, const TuningFrame&);

    // harp strings, bass notes, previews and auditions
    void drainRequests (const TuningFrame&);
    void playGeneratedNote (int key, int string, int velocity, int lengthSamples, const TuningFrame&, bool copyKey);
    void advanceGeneratedNotes (int numSamples);
    void finishExpiredNotes();
    void releaseGeneratedNotes (uint8_t cause, int samplePos);
    void releaseGeneratedNote (int channel, uint8_t cause, int samplePos);
    void startBass (int degree, int velocity, const TuningFrame&);
    void stopBass (uint8_t cause, int samplePos);
    void startAudition (double cents, int velocity);
    void retuneAudition (double cents);
    void stopAudition (uint8_t cause, int samplePos);
    void copyToPerformancePort (double blockStartMs);
    int claimGeneratedChannel (const MappedNote&, int samplePos);

    GeneratedNoteSlot generatedNotes[17];
    BassState bass;
    AuditionState audition;
    int32_t currentBassDegree = -1;
    SpscRing<HarpStrike, 256> harpStrikes;
    SpscRing<DegreePreview, 64> degreePreviews;
    SpscRing<BassRequest, 128> bassRequests;
    SpscRing<AuditionRequest, 128> auditionRequests;
    BlockMidi playedKeys { 2048, 8192 };
    // Note-ons of each channel-1 key that reached the port without their note-off yet: those
    // note-offs follow even when recording is switched off or a re-prepare ends the notes.
    marvane::midi::PortNoteLedger portKeys;
    bool portKeysOwed = false;
    marvane::midi::PerformancePort performancePort;

    MpeChannelAllocator channels;
    PitchRecord pitch[17];
    uint16_t noteMap[16][128];
    uint32_t soundingKeys = 0;
    NoteSet heldNotes;                 // its flag byte is the sustain pedal
    OwedNoteOffs owedNoteOffs;         // output notes cut by a re-prepare, ended in the next block
    // What bypassed blocks let through and the engine would never end: those notes and pedals.
    NoteSet passedNotes;
    uint16_t passedPedals = 0;         // bit (channel - 1): sustain went down while bypassed
    NoteSet passEnded;                 // of those notes, ended here: their late note-off is not passed on
    void trackPassThrough (const juce::MidiMessageMetadata&) noexcept;
    void endPassThrough();
    uint8_t ownerChannel[17] {};
    uint8_t ownerKey[17] {};
    // Bit c of ownedBy[ch]: ownerChannel[c] == ch, so a host bend visits only the channels it moves.
    uint32_t ownedBy[17] {};
    void setOwner (int c, int ch, int key) noexcept
    {
        ownedBy[ownerChannel[c]] &= ~(1u << c);
        ownerChannel[c] = (uint8_t) ch;
        ownerKey[c] = (uint8_t) key;
        ownedBy[ownerChannel[c]] |= 1u << c;
    }
    uint8_t keyVelocity[128] {};
    double hostBend[17] {};
    KeyPitchTable keyPitches;          // of the block's frame: forgotten whenever the frame changes
    StringMotion stringMotion;
    uint32_t stringCount = 7;

    HandOff<Snapshot> snapshotSlot;
    SpscRing<Event, 1024> eventRing;
    juce::Array<juce::var> snapshotScratch;
    ViewPublisher<Snapshot, Event, 1024> viewPublisher { snapshotSlot, eventRing };

    std::function<double()> millisecondClock { [] { return juce::Time::getMillisecondCounterHiRes(); } };
    bool wasBypassed = false;
    bool wasPlaying = false;
    double lastPpq = 0.0;
    double previousBlockMs = 0.0;
    int32_t lastAnnouncedScale = -1;
    int32_t lastAnnouncedTonic = -1;
    int32_t lastDegree = -1;
    int32_t lastGap = -1;
    uint32_t receivedChannels = 0;
    uint32_t gapMask = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZirraAudioProcessor)
};
} // namespace marvane::zirra
