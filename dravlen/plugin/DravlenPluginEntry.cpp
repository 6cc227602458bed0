/*
 * Gives the plug-in wrapper a new processor, which it then owns.
 */
#include "dravlen/DravlenAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new marvane::dravlen::DravlenAudioProcessor(); }
