#include "zirra/ZirraEditor.h"
#include "zirra/ZirraAudioProcessor.h"

namespace marvane::zirra
{
ZirraEditor::ZirraEditor (ZirraAudioProcessor& p) : juce::AudioProcessorEditor (p) { setSize (480, 320); }

void ZirraEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colours::white);
    g.drawText ("ZIRRA", getLocalBounds(), juce::Justification::centred);
}
} // namespace marvane::zirra
