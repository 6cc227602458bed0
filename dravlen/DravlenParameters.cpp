/*
 * Declares the plug-in's automatable parameters and turns their integer values into the text a
 * host displays. List parameters store an index and look up its name, while the others add a unit
 * or use their own wording. createLayout ties the two together by giving parameters these text
 * functions, and its result sets their ranges, defaults and order.
 */
#include "dravlen/DravlenParameters.h"
#include "dravlen/ChordTables.h"
#include "dravlen/DravlenAudioProcessor.h"

namespace marvane::dravlen
{
namespace params
{
juce::String listText (const juce::StringArray& list, int index)
{
    // An empty list has no valid index to clamp to. Otherwise an index of 5 in a two-entry list
    // gives the last entry.
    if (list.isEmpty())
        return {};
    return list[juce::jlimit (0, list.size() - 1, index)];
}

const juce::StringArray& outputModeNames()
{
    // Position is meaning: entry 0 is the text for value 0, so reordering the names would mislabel
    // saved settings.
    static const juce::StringArray names { "MPE", "Single Channel" };
    return names;
}

const juce::StringArray& portModeNames()
{
    static const juce::StringArray names { "Chord Triggers", "Voiced Chords" };
    return names;
}

const juce::StringArray& chordMapNames()
{
    // Filled on the first call, in the order of the built-in maps, and then reused, so the
    // returned reference stays valid.
    static const juce::StringArray names = []
    {
        juce::StringArray list;
        for (const auto& map : builtInChordMaps())
            list.add (map.name);
        return list;
    }();
    return names;
}

juce::String scaleDegreesText (int value)
{
    return value <= 0 ? juce::String ("Chromatic") : juce::String (value) + " degrees";
}
} // namespace params

juce::AudioProcessorValueTreeState::ParameterLayout DravlenAudioProcessor::createLayout()
{
    using namespace params;
    using IntAttrs = juce::AudioParameterIntAttributes;

    auto listAttrs = [] (const juce::StringArray& list)
    {
        // The lambda holds its own copy of the list. The second argument, the host's maximum text
        // length, is ignored.
        return IntAttrs().withStringFromValueFunction ([list] (int v, int) { return listText (list, v); });
    };
    auto suffixed = [] (juce::String suffix)
    {
        return IntAttrs().withStringFromValueFunction ([suffix] (int v, int) { return juce::String (v) + suffix; });
    };
    // The 1 is JUCE's version hint for the parameter, not part of its id.
    auto intParam = [] (const char* id, const char* name, int lo, int hi, int def, IntAttrs attrs)
    { return std::make_unique<juce::AudioParameterInt> (juce::ParameterID { id, 1 }, name, lo, hi, def, attrs); };
    auto boolParam = [] (const char* id, const char* name, bool def)
    { return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, def); };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (intParam (outputMode, "Output Mode", 0, 1, 0, listAttrs (outputModeNames())));
    layout.add (intParam (chordMap, "Chord Map", 0, kChordMapCount - 1, 0, listAttrs (chordMapNames())));
    layout.add (intParam (spread, "Spread", 0, 100, 0, suffixed ("%")));
    layout.add (intParam (ripple, "Ripple", 0, 100, 0, suffixed ("%")));
    // Qualified because glide is also the namespace of the glide functions, and the bare name
    // would be ambiguous.
    layout.add (intParam (params::glide, "Glide", 0, 100, 12, suffixed ("%")));
    layout.add (intParam (glideMaxMs, "Max Glide Time (ms)", 0, 4000, 1000, suffixed (" ms")));
    // The range starts at 10, so the maximum roll time cannot be set to zero.
    layout.add (intParam (rollMs, "Max Chord Roll Time (ms)", 10, 2000, 300, suffixed (" ms")));
    layout.add (boolParam (latch, "Latch", false));
    layout.add (boolParam (bass, "Bass", true));
    layout.add (boolParam (voiceMatch, "Keep Voice Count", true));
    // Any value above 0 also turns off bending in startOrGlide when a note is struck again.
    layout.add (intParam (scaleDegrees, "Scale Degrees (0 = chromatic)", 0, 16, 0,
                          IntAttrs().withStringFromValueFunction ([] (int v, int) { return scaleDegreesText (v); })));
    layout.add (intParam (portMode, "Record As", 0, 1, 0, listAttrs (portModeNames())));
    layout.add (boolParam (triggerIn, "Play From Chord Triggers", true));
    layout.add (boolParam (sendPort, "Record This Instance", true));
    layout.add (boolParam (bypass, "Bypass", false));
    return layout;
}
} // namespace marvane::dravlen
