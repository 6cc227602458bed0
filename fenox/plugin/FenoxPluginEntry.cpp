/*
 * Gives the JUCE wrapper a new processor, which the caller owns.
 */
#include "fenox/FenoxAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new marvane::fenox_plugin::FenoxAudioProcessor(); }
