/*
 * Builds the parameter layout that the host sees and the texts shown for its values. The list
 * functions return fixed string arrays, and createLayout ties each one to an integer parameter
 * whose value is the index into that list, with listText turning the index into text. a4Range
 * supplies the one curved mapping, used for the tuning reference. The number of entries in a list
 * and the range of its parameter have to agree, and so does the meaning of each position, because
 * other code compares the raw numbers.
 */
#include "zirra/ZirraParameters.h"
#include "zirra/BuiltInScales.h"
#include "zirra/ZirraAudioProcessor.h"

#include <cmath>

namespace marvane::zirra
{
namespace params
{
// Halfway along the control gives 0.5 ^ (1 / 0.7864) = 0.4142, and 311.127 + 311.127 * 0.4142 =
// 440.0 Hz. The second function is the inverse of the first, so a value survives the trip to the
// host and back.
juce::NormalisableRange<float> a4Range()
{
    // Skew chosen so that the middle of the normalised range is 440 Hz: (440 - start) / (end - start)
    // is sqrt(2) - 1, and 0.5 ^ (1 / skew) must equal it.
    const float skew = std::log (0.5f) / std::log (0.41421357f);
    // Steps of 0.1 Hz on the absolute grid (440.0, 440.1, ...) rather than counted from the
    // range start, so that the default and the middle of the range are exactly 440 Hz; the ends
    // stay exactly half an octave away.
    juce::NormalisableRange<float> range (
        311.12698f, 622.25397f,
        [skew] (float start, float end, float proportion)
        {
            proportion = juce::jlimit (0.0f, 1.0f, proportion);
            // Zero is left alone because its logarithm is minus infinity; it maps to the start of
            // the range.
            if (proportion > 0.0f)
                proportion = std::exp (std::log (proportion) / skew);
            return start + (end - start) * proportion;
        },
        [skew] (float start, float end, float value)
        { return std::pow (juce::jlimit (0.0f, 1.0f, (value - start) / (end - start)), skew); },
        [] (float start, float end, float value)
        { return juce::jlimit (start, end, std::round (value * 10.0f) / 10.0f); });
    // Conversion and snapping go through the three functions above, so these two fields do not
    // alter the mapping. They describe the step and the curve to code that reads them from the
    // range.
    range.interval = 0.1f;
    range.skew = skew;
    return range;
}

juce::String listText (const juce::StringArray& list, int index)
{
    // An empty list would give an upper limit of -1, below the lower limit of 0, so it is answered
    // before the clamp.
    if (list.isEmpty())
        return {};
    return list[juce::jlimit (0, list.size() - 1, index)];
}

// The position is the number of semitones above C, so A is 9. The array is built on the first call
// and the reference stays valid afterwards.
const juce::StringArray& tonicNames()
{
    static const juce::StringArray names { "C", "C#/Db", "D", "D#/Eb", "E", "F",
                                           "F#/Gb", "G", "G#/Ab", "A", "A#/Bb", "B" };
    return names;
}

const juce::StringArray& blackKeyModeNames()
{
    static const juce::StringArray names { "Blend", "Nearest", "Ignore" };
    return names;
}

// The index is the role number: buildTuningFrame reads the bus for role 2 and skips the conflict
// check for role 0, so the order is fixed.
const juce::StringArray& busRoleNames()
{
    static const juce::StringArray names { "Off", "Publish", "Listen" };
    return names;
}

// Index 0 means no favourite; 1 to 3 stand for favourite slots 0 to 2.
const juce::StringArray& favouriteNames()
{
    static const juce::StringArray names { "Base Scale", "Favourite 1", "Favourite 2", "Favourite 3" };
    return names;
}
} // namespace params

juce::AudioProcessorValueTreeState::ParameterLayout ZirraAudioProcessor::createLayout()
{
    using namespace params;
    using IntAttrs = juce::AudioParameterIntAttributes;

    auto listAttrs = [] (const juce::StringArray& list)
    {
        // The function holds its own copy of the list, since it is called long after createLayout
        // has returned and its local scaleNames is gone.
        return IntAttrs().withStringFromValueFunction ([list] (int v, int) { return listText (list, v); });
    };
    // With prefix "C" the value 2 reads "C2"; with suffix " ms" the value 500 reads "500 ms".
    auto suffixed = [] (juce::String prefix, juce::String suffix)
    {
        return IntAttrs().withStringFromValueFunction ([prefix, suffix] (int v, int)
                                                       { return prefix + juce::String (v) + suffix; });
    };

    const auto scaleNames = builtInScaleNames();
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { tonic, 1 }, "Tonic", 0, 11, 0,
                                                           listAttrs (tonicNames())));
    // The upper end follows the built-in list, which must hold at least 31 names for the default
    // of 30 to be valid. User scales have no value here; they are reached through
    // selectedUserScale or a favourite slot.
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { scale, 1 }, "Scale", 0,
                                                           scaleNames.size() - 1, 30, listAttrs (scaleNames)));
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { blackKeys, 1 }, "Black Keys", 0, 2, 0,
                                                           listAttrs (blackKeyModeNames())));
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { a4Hz, 1 }, "A4 Tuning", a4Range(), 440.0f,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction (
            [] (float v, int) { return juce::String (v, 1) + " Hz"; })));
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { busRole, 1 }, "Tuning Bus", 0, 2, 0,
                                                           listAttrs (busRoleNames())));
    // Counted from 1 for the user; tuningBusGroup takes 1 off to get ports 0 to 7.
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { busGroup, 1 }, "Bus Group", 1, 8, 1));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { bypass, 1 }, "Bypass", false));
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { harpOctaves, 1 }, "Harp Octaves", 1, 7, 4));
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { harpBase, 1 }, "Harp Lowest Octave", 0, 8,
                                                           2, suffixed ("C", "")));
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { harpLength, 1 }, "Harp Note Length", 50,
                                                           4000, 500, suffixed ("", " ms")));
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { bassOctave, 1 }, "Bass Octave", 0, 4, 2,
                                                           suffixed ("C", "")));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { sendPort, 1 }, "Record This Instance", true));
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { selectedFavourite, 1 },
                                                           "Selected Favourite", 0, 3, 0, listAttrs (favouriteNames())));
    return layout;
}
} // namespace marvane::zirra
