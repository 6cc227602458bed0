#pragma once

#include "zirra/Tuning.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>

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

    /** Called from prepareToPlay only; a second call while pairing runs does nothing. */
    void startPairing();

    // ---- Tuning: blend table ----
    /** Blend table write: ignored outside scale 0..77 and degree 0..31; the value is clamped to
        0..1 (NaN becomes 0). */
    void setBlend (int scale, int degree, float value) noexcept;
    /** Blend table read; 0.5 outside the table. */
    float getBlend (int scale, int degree) const noexcept;

private:
    void initialiseBlendTable() noexcept;

    // Rows 0..45 built-in scales, 46..77 user scales; every played scale takes its blends from
    // here. Plain floats written by the message thread, read by the audio thread.
    float blendTable[numScaleIndices][maxScaleDegrees] {};
    // ---- end of tuning ----

    void timerCallback() override;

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

    juce::MidiBuffer outputMidi;
    std::atomic<bool> resetRequested { false };
    std::atomic<int32_t> pendingTonic { -1 };
    std::atomic<int32_t> pendingScale { -1 };
    std::atomic<bool> mpeConfigNeeded { true };

    double sampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZirraAudioProcessor)
};
} // namespace marvane::zirra
