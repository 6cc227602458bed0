#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace marvane::zirra
{
class ZirraAudioProcessor;

/** The ZIRRA window. */
class ZirraEditor : public juce::AudioProcessorEditor
{
public:
    explicit ZirraEditor (ZirraAudioProcessor&);
    void paint (juce::Graphics&) override;
};
} // namespace marvane::zirra
