#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace marvane::fenox_plugin
{
class FenoxAudioProcessor;

/** The FENOX window. */
class FenoxAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit FenoxAudioProcessorEditor (FenoxAudioProcessor&);
    ~FenoxAudioProcessorEditor() override;
    void paint (juce::Graphics&) override;

private:
    FenoxAudioProcessor& processor;
};
} // namespace marvane::fenox_plugin
