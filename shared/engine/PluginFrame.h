#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>

namespace marvane
{
/** A random 28-bit per-instance label. Not derived from the object's address: the label is shown
    to any device on the local network. */
uint32_t drawInstanceToken();

/** The instruments' bus layout: a stereo input and output pair under the VST3 client, whose hosts
    expect one even on a MIDI effect; no buses under any other client. (A scope for the
    processor's protected BusesProperties type; never instantiated.) */
struct MidiEffectBuses : juce::AudioProcessor
{
    static BusesProperties layout();
};

/** The XML of a host state chunk written with copyXmlToBinary, or null when the chunk is broken.
    JUCE's parser keeps as much of a cut-off document as it could read, and loading such a tree
    would reset every parameter it lacks: a chunk shorter than its own length field, or whose
    root element is not closed, counts as broken. */
std::unique_ptr<juce::XmlElement> readStateChunk (const void* data, int sizeInBytes);
} // namespace marvane
