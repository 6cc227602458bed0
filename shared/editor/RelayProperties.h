#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace marvane::ui
{
/** The kinds of page control that JUCE's page-side relay states know. */
enum class RelayKind
{
    slider,
    toggle,
    comboBox
};

/** The "propertiesChanged" event a page-side relay state of that kind reads for a parameter:
    its name and index, and a slider's range, skew, label, interval and step count or a combo
    box's choices. The editor's relays and a phone's are told the same. */
juce::var relayProperties (RelayKind kind, const juce::RangedAudioParameter& parameter);
} // namespace marvane::ui
