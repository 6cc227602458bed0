#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace marvane::dravlen
{
class DravlenAudioProcessor;

/** The DRAVLEN window. */
class DravlenAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit DravlenAudioProcessorEditor (DravlenAudioProcessor&);
    void paint (juce::Graphics&) override;
};
} // namespace marvane::dravlen
