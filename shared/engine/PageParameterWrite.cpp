/*
 * Turns a page's "setParameter" call into host writes: pageWritePhase decodes the phase argument,
 * and writeParameterFromPage opens a gesture, sets the value and closes the gesture as that phase
 * asks. The ids in openGestures carry over from call to call, so a begin, its sets and its end may
 * arrive separately.
 */
#include "shared/engine/PageParameterWrite.h"

#include <algorithm>
#include <cmath>

namespace marvane
{
int pageWritePhase (const juce::var& phase)
{
    if (! phase.isString())
        return pageWriteComplete;
    const auto text = phase.toString();
    if (text == "begin")
        return pageWriteBegin;
    if (text == "set")
        return pageWriteSet;
    if (text == "end")
        return pageWriteEnd;
    return pageWriteComplete;
}

void writeParameterFromPage (juce::AudioProcessorValueTreeState& state, juce::StringArray& openGestures,
                             const juce::String& id, double value, int phase)
{
    auto* parameter = state.getParameter (id);
    if (parameter == nullptr)
        return;
    const bool sets = phase == pageWriteSet || phase == pageWriteComplete;
    // A value the parameter cannot hold changes nothing, not even the gesture around it.
    if (sets && ! std::isfinite (value))
        return;

    // A second begin for an open id opens nothing, and a complete write that arrives inside an
    // open gesture reuses it, then closes it.
    if ((phase == pageWriteBegin || phase == pageWriteComplete) && ! openGestures.contains (id))
    {
        parameter->beginChangeGesture();
        openGestures.add (id);
    }
    if (sets)
    {
        const auto& range = parameter->getNormalisableRange();
        // Clamped as a double before narrowing, so a huge finite value such as 1e300 lands on the
        // range's end instead of overflowing the float.
        const auto clamped = std::clamp (value, static_cast<double> (range.start), static_cast<double> (range.end));
        parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (static_cast<float> (clamped))));
    }
    if ((phase == pageWriteEnd || phase == pageWriteComplete) && openGestures.contains (id))
    {
        parameter->endChangeGesture();
        openGestures.removeString (id);
    }
}
} // namespace marvane
