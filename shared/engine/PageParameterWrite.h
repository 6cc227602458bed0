#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace marvane
{
/** How a page's "setParameter" brackets its write: 0 begin (opens a host gesture), 1 set (only
    sets), 2 end (closes), 3 complete (all three). */
enum PageWritePhase : int
{
    pageWriteBegin = 0,
    pageWriteSet = 1,
    pageWriteEnd = 2,
    pageWriteComplete = 3
};

/** The phase argument of "setParameter": "begin", "set", "end"; anything else is complete. */
int pageWritePhase (const juce::var& phase);

/** A page's write of a parameter in its own units, inside host gestures that stay open across
    calls (openGestures holds their ids, one list per processor, shared by editor and phone). A
    missing id or a value that is not finite changes nothing; a stray end does nothing.
    Message thread. */
void writeParameterFromPage (juce::AudioProcessorValueTreeState& state, juce::StringArray& openGestures,
                             const juce::String& id, double value, int phase);
} // namespace marvane
