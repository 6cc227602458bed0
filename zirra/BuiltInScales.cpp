/*
 * Builds the list of built-in scale names on the first call and hands out the same list by
 * reference afterwards.
 */
#include "zirra/BuiltInScales.h"

namespace marvane::zirra
{
const juce::StringArray& builtInScaleNames()
{
    static const juce::StringArray names {
        "Aeolian", "Algerian", "Altered", "Augmented", "Bayati", "Blues", "Bolivia", "Burma",
        "Tredecim", "Bushmen", "Cons9", "Dan Tranh", "Diat Enh", "Dorian", "Farey", "Gamelan",
        "Gumbeng", "Gunkali", "Harmonic Minor", "Harmonics", "Hexany", "Hirajoshi", "Hungarian",
        "Insen", "Irak", "Iwato", "Just", "Eightfold", "Lusheng", "Lydian", "Major", "Mbira",
        "Microtonal Mixolydian", "Minor Pentatonic", "Minyo", "Aulete", "Pentatonic", "Persian",
        "Raja", "Romanian", "Sanza", "Triad Major", "Triad Minor", "Tuvan", "Whole Tone", "Psaltic"
    };
    // A name's position is its scale index, so in debug builds this stops a list that has drifted
    // from numBuiltInScales.
    jassert (names.size() == numBuiltInScales);
    return names;
}
} // namespace marvane::zirra
