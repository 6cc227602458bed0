#pragma once

#include "dravlen/ChordTables.h"
#include "dravlen/ChordTrail.h"
#include "dravlen/GlideRoll.h"
#include "dravlen/Gesture.h"
#include "dravlen/LayoutPreview.h"
#include "dravlen/Voicing.h"
#include "shared/engine/MpeChannelAllocator.h"
#include "shared/engine/PerformancePort.h"
#include "shared/engine/StringMotion.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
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

    /** Called from prepareToPlay only; a second call while pairing runs does nothing. */
    void startPairing();

    /** True while a release of every note waits for the next block. */
    bool isPanicRequested() const noexcept { return panicRequested.load(); }

    GestureRing& editorGestureRing() noexcept { return editorGestures; }
    GestureRing& phoneGestureRing() noexcept { return phoneGestures; }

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

    /** Back to the state of a fresh instance without sending anything (prepareToPlay). */
    void resetEngineState() noexcept;

    const uint32_t instanceToken;
    juce::AudioProcessorValueTreeState parameters;

    LayoutPreview layoutPreview;

    // Chord engine state (audio thread).
    int scaleDegreesInForce = 0;
    MpeChannelAllocator channelAllocator;
    BendTable bendTable {};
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
    ChordRoll chordRoll; // the five pending roll entries and the roll counter
    int portTriggerNote = -1;
    int portNoteOffDelay = 0;

    bool playing = false;
    bool wasPlaying = false;
    double predictedPpq = 0.0;
    ChordTrail trail;

    std::array<StringMotion, 2> stringMotion {};
    int stringCount = 7;
    float movementValue = 0.0f;

    GestureRing editorGestures;
    GestureRing phoneGestures;

    juce::MidiBuffer out;
    juce::MidiBuffer portBuffer;
    midi::PerformancePort performancePort;

    std::shared_ptr<int> aliveToken = std::make_shared<int> (0);

    std::atomic<bool> panicRequested { false };
    std::atomic<bool> cancelGesturesRequested { false };
    std::atomic<bool> releaseLatchRequested { false };
    std::atomic<bool> mpeConfigRequested { true };
    double sampleRate = 44100.0;
    bool bypassed = false;
    double ppq = 0.0;
    bool lastSingleChannel = false;
    bool lastBass = true;
    int lastMapId = 0;
    int lastScaleDegrees = 0;
    double lastBlockMs = 0.0;
    uint32_t receivedChannels = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DravlenAudioProcessor)
};
} // namespace marvane::dravlen
