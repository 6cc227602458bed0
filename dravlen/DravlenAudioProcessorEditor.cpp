#include "dravlen/DravlenAudioProcessorEditor.h"
#include "dravlen/DravlenAudioProcessor.h"

namespace marvane::dravlen
{
DravlenAudioProcessorEditor::DravlenAudioProcessorEditor (DravlenAudioProcessor& p)
    : juce::AudioProcessorEditor (p), dravlen (p)
{
    setSize (480, 320);
}

DravlenAudioProcessorEditor::~DravlenAudioProcessorEditor() { dravlen.requestCancelGestures(); }

void DravlenAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colours::white);
    g.drawText ("DRAVLEN", getLocalBounds(), juce::Justification::centred);
}
} // namespace marvane::dravlen
