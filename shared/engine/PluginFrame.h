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

/** How deep the XML that the instruments read may nest. Their own documents nest a few levels;
    JUCE's parser recurses once per level, so a document tens of thousands deep (a damaged project
    or preset) would overflow the host's stack. */
constexpr int maxXmlNesting = 256;

/** A linear scan of an XML text: false when its elements nest deeper than maxDepth. Comments,
    CDATA sections, declarations and quoted attribute values are skipped. */
bool xmlNestingWithin (const char* text, size_t length, int maxDepth = maxXmlNesting) noexcept;

/** juce::parseXML behind the depth check: null for a document nested too deep. */
std::unique_ptr<juce::XmlElement> parseXmlWithinDepth (const juce::String& text);

/** The XML of a host state chunk written with copyXmlToBinary, or null when the chunk is broken.
    JUCE's parser keeps as much of a cut-off document as it could read, and loading such a tree
    would reset every parameter it lacks: a chunk shorter than its own length field, or whose
    root element is not closed, or that nests too deep, counts as broken. */
std::unique_ptr<juce::XmlElement> readStateChunk (const void* data, int sizeInBytes);
/** A restored parameter tree made clean before juce::AudioProcessorValueTreeState::replaceState,
    so that nothing a damaged state carried reaches the parameters or is saved again: every
    "PARAM" child keeps only its id and a value that is a number within the parameter's range
    (a value that is not a finite number gives the parameter's default; one outside the range is
    clamped to it); a parameter without a child gets one with its current value, which it keeps.
    Children for no parameter, all but the last child of one parameter (the one the tree would
    apply), other children, and root properties not in keptProperties are dropped. */
void cleanRestoredParameterTree (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters,
                                 const juce::StringArray& keptProperties);

/** The number a text holds when it holds nothing else (spaces aside), as JUCE reads numbers
    whatever the locale; false for anything else, including texts of non-finite values. */
bool parseFiniteNumber (const juce::String& text, double& value);
} // namespace marvane
