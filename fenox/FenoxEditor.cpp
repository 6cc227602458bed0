#include "fenox/FenoxEditor.h"
#include "fenox/FenoxAudioProcessor.h"

namespace marvane::fenox_plugin
{
FenoxAudioProcessorEditor::FenoxAudioProcessorEditor (FenoxAudioProcessor& p) : juce::AudioProcessorEditor (p), processor (p)
{
    setSize (480, 320);
}

// Touches that were down in this window end with it.
FenoxAudioProcessorEditor::~FenoxAudioProcessorEditor() { processor.requestEndGestures(); }

void FenoxAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colours::white);
    g.drawText ("FENOX", getLocalBounds(), juce::Justification::centred);
}
} // namespace marvane::fenox_plugin
