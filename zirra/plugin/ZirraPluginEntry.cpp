/*
 * Hands the JUCE plugin wrapper a new processor, which the caller owns.
 */
#include "zirra/ZirraAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new marvane::zirra::ZirraAudioProcessor(); }
