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
    /** Touches still down in this window can never lift: the next block ends them. */
    ~DravlenAudioProcessorEditor() override;
    void paint (juce::Graphics&) override;

private:
    DravlenAudioProcessor& dravlen;
};
} // namespace marvane::dravlen
