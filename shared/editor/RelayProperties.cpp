/*
 * Builds the event object that tells a page control about its parameter. The name and index go out
 * for every kind, then the kind decides what is added: range data for a slider, choice texts for a
 * combo box, nothing more for a toggle.
 */
#include "shared/editor/RelayProperties.h"

namespace marvane::ui
{
juce::var relayProperties (RelayKind kind, const juce::RangedAudioParameter& parameter)
{
    // Reference counted: the var returned at the end takes ownership.
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("eventType", "propertiesChanged");
    payload->setProperty ("name", parameter.getName (100));
    payload->setProperty ("parameterIndex", parameter.getParameterIndex());

    if (kind == RelayKind::slider)
    {
        const auto& range = parameter.getNormalisableRange();
        payload->setProperty ("start", range.start);
        payload->setProperty ("end", range.end);
        payload->setProperty ("skew", range.skew);
        payload->setProperty ("label", parameter.getLabel());
        payload->setProperty ("interval", range.interval);
        // The range's own steps, even for a float parameter; a continuous one has the host's default.
        const int numSteps = range.interval > 0.0f ? static_cast<int> ((range.end - range.start) / range.interval) + 1
                                                   : juce::AudioProcessor::getDefaultNumParameterSteps();
        // Both ends count as steps: 0 to 10 at interval 0.5 gives 10 / 0.5 + 1 = 21.
        payload->setProperty ("numSteps", numSteps);
    }
    else if (kind == RelayKind::comboBox)
    {
        // Stays an empty array when the parameter is not an AudioParameterChoice.
        juce::Array<juce::var> choices;
        if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
            for (const auto& text : choice->choices)
                choices.add (text);
        payload->setProperty ("choices", choices);
    }
    return juce::var (payload);
}
} // namespace marvane::ui
