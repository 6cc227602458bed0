/*
 * Declares the parameters the host sees, with their ranges and defaults, and the names of the Y
 * axis choices. The values are later read and made consistent by readSettings, whose fallbacks
 * equal the defaults given here.
 */
#include "fenox/FenoxParameters.h"
#include "fenox/FenoxAudioProcessor.h"

namespace marvane::fenox_plugin
{
namespace params
{
// The position in this list is the stored value: readSettings takes 1 as pressure, 2 as modulation
// and anything else as slide, so reordering changes what saved sessions send.
const juce::StringArray& yAxisNames()
{
    static const juce::StringArray names { "Slide (CC74)", "Pressure", "Modulation (CC1)" };
    return names;
}
} // namespace params

juce::AudioProcessorValueTreeState::ParameterLayout FenoxAudioProcessor::createLayout()
{
    using namespace params;
    using Int = juce::AudioParameterInt;
    using Bool = juce::AudioParameterBool;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The defaults span notes 48 to 72. Base and range can be set to pass 127 together;
    // readSettings then lowers the base.
    layout.add (std::make_unique<Int> (juce::ParameterID { baseNote, 1 }, "Lowest Note", 0, 127, 48));
    layout.add (std::make_unique<Int> (juce::ParameterID { span, 1 }, "Range (semitones)", 1, 48, 24));
    layout.add (std::make_unique<Int> (juce::ParameterID { snapAmount, 1 }, "Snap", 0, 100, 50,
                                       juce::AudioParameterIntAttributes().withStringFromValueFunction (
                                           [] (int v, int) { return juce::String (v) + "%"; })));
    layout.add (std::make_unique<Bool> (juce::ParameterID { whiteKeys, 1 }, "White Keys Only", true));
    layout.add (std::make_unique<Bool> (juce::ParameterID { followChain, 1 }, "Follow Chain", true));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { yAxis, 1 }, "Y Axis Sends",
                                                              yAxisNames(), 0));
    // Minimum may be set above maximum; readSettings swaps them.
    layout.add (std::make_unique<Int> (juce::ParameterID { yMin, 1 }, "Y MIDI Minimum", 0, 127, 0));
    layout.add (std::make_unique<Int> (juce::ParameterID { yMax, 1 }, "Y MIDI Maximum", 0, 127, 127));
    layout.add (std::make_unique<Bool> (juce::ParameterID { bypass, 1 }, "Bypass", false));
    layout.add (std::make_unique<Bool> (juce::ParameterID { sendPort, 1 }, "Record This Instance", true));
    return layout;
}
} // namespace marvane::fenox_plugin
