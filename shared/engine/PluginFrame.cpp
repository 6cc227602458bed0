/*
 * Checks saved XML and parameter trees before they are used, and supplies an instance label and
 * the bus layout. Text goes through a linear nesting scan before JUCE's recursive parser sees it,
 * by parseXmlWithinDepth for plain text and by readStateChunk for a host's binary chunk.
 * cleanRestoredParameterTree edits a tree in place against the live parameters, with
 * parseFiniteNumber judging each saved value.
 */
#include "shared/engine/PluginFrame.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <random>

namespace marvane
{
uint32_t drawInstanceToken()
{
    std::random_device device;
    return static_cast<uint32_t> (device()) & 0x0FFFFFFFu;
}

juce::AudioProcessor::BusesProperties MidiEffectBuses::layout()
{
    if (juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_VST3)
        return BusesProperties()
            .withInput ("Input", juce::AudioChannelSet::stereo(), true)
            .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
    return {};
}

// Depth rises at the end of each opening tag and falls at each closing one. With maxDepth 2,
// "<a><b><c>" fails at c, while "<a><b/><b/></a>" never gets past 1.
bool xmlNestingWithin (const char* text, size_t length, int maxDepth) noexcept
{
    const char* p = text;
    const char* const end = text + length;
    const auto startsWith = [&p, end] (const char* literal)
    {
        const auto n = std::strlen (literal);
        return static_cast<size_t> (end - p) >= n && std::memcmp (p, literal, n) == 0;
    };
    // Without a match p stops at end, so an unterminated comment or section ends the scan.
    const auto skipPast = [&p, end] (const char* literal)
    {
        const auto n = std::strlen (literal);
        for (; p < end; ++p)
            if (static_cast<size_t> (end - p) >= n && std::memcmp (p, literal, n) == 0)
            {
                p += n;
                return;
            }
    };

    int depth = 0;
    while (p < end)
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }
        if (startsWith ("<!--"))
            skipPast ("-->");
        else if (startsWith ("<![CDATA["))
            skipPast ("]]>");
        else if (startsWith ("<?"))
            skipPast ("?>");
        else if (startsWith ("<!"))
            skipPast (">");
        else if (startsWith ("</"))
        {
            skipPast (">");
            // Held at 0, since stray closing tags would otherwise drive the depth negative and let
            // later elements nest deeper than the limit.
            depth = std::max (0, depth - 1);
        }
        else
        {
            // An opening tag: to its '>', past quoted values; "/>" closes it at once.
            char quote = 0, last = 0;
            for (++p; p < end; ++p)
            {
                if (quote != 0)
                {
                    if (*p == quote)
                        quote = 0;
                }
                else if (*p == '"' || *p == '\'')
                    quote = *p;
                else if (*p == '>')
                    break;
                else if (! std::isspace (static_cast<unsigned char> (*p)))
                    last = *p;
            }
            if (p < end)
                ++p;
            // last is the final non-space character outside quotes: '/' for <a b="x" />, which
            // adds no level, but '=' for <a b="x/">, which does.
            if (last != '/' && ++depth > maxDepth)
                return false;
        }
    }
    return true;
}

std::unique_ptr<juce::XmlElement> parseXmlWithinDepth (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    if (! xmlNestingWithin (utf8, std::strlen (utf8)))
        return nullptr;
    return juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> readStateChunk (const void* data, int size)
{
    // The chunk as juce::AudioProcessor::getXmlFromBinary reads it, with the depth checked first.
    if (data == nullptr || size <= 8 || juce::ByteOrder::littleEndianInt (data) != 0x21324356u)
        return nullptr;
    // Widened to 64 bits so that a length of 2^31 or more stays positive and fails against the
    // bytes present: a chunk of 108 bytes may declare at most 100. The scan and the parse below
    // read that many bytes, so this check must come first.
    const auto declared = (int64_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (declared <= 0 || declared > size - 8)
        return nullptr;
    const auto* chars = static_cast<const char*> (data) + 8;
    if (! xmlNestingWithin (chars, (size_t) declared))
        return nullptr;
    auto root = juce::parseXML (juce::String::fromUTF8 (chars, (int) declared));
    if (root == nullptr)
        return nullptr;
    const auto text = juce::String::fromUTF8 (chars, (int) declared).trimEnd();
    // A self-closed ending counts only for a childless root: "<a><b/>" also ends in "/>", but
    // there a was cut off before its closing tag.
    const bool closed = text.endsWith ("</" + root->getTagName() + ">")
                        || (text.endsWith ("/>") && root->getNumChildElements() == 0);
    return closed ? std::move (root) : nullptr;
}
// The reader moves p past the number, and only white space may follow: " 3.5 " gives 3.5, "3.5dB"
// fails on the rest, and a text without a number leaves p at start. On failure value is left
// untouched.
bool parseFiniteNumber (const juce::String& text, double& value)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    const auto start = p;
    const double parsed = juce::CharacterFunctions::readDoubleValue (p);
    if (p == start || ! p.findEndOfWhitespace().isEmpty() || ! std::isfinite (parsed))
        return false;
    value = parsed;
    return true;
}

void cleanRestoredParameterTree (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters,
                                 const juce::StringArray& keptProperties)
{
    // Backwards, so that a removal does not shift the properties still to be visited.
    for (int i = tree.getNumProperties(); --i >= 0;)
        if (const auto name = tree.getPropertyName (i); ! keptProperties.contains (name.toString()))
            tree.removeProperty (name, nullptr);

    juce::StringArray seen;
    // Going backwards also meets the last child of a repeated id first; that one enters seen, and
    // the earlier ones are removed.
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        auto child = tree.getChild (i);
        const auto id = child["id"].toString();
        auto* parameter = child.hasType ("PARAM") ? parameters.getParameter (id) : nullptr;
        if (parameter == nullptr || seen.contains (id))
        {
            tree.removeChild (i, nullptr);
            continue;
        }
        seen.add (id);

        const auto& range = parameter->getNormalisableRange();
        double value = 0.0;
        const bool hasValue = child.hasProperty ("value");
        // For a range of 0 to 10, "12" becomes 10 and "abc" the default.
        if (hasValue && parseFiniteNumber (child["value"].toString(), value))
            value = juce::jlimit ((double) range.start, (double) range.end, value);
        else
            value = parameter->convertFrom0to1 (parameter->getDefaultValue());

        child.removeAllChildren (nullptr);
        for (int p = child.getNumProperties(); --p >= 0;)
            if (const auto name = child.getPropertyName (p); name.toString() != "id")
                child.removeProperty (name, nullptr);
        child.setProperty ("value", value, nullptr);
    }

    // A parameter the state lacks keeps its value, and says so in the tree: a tree child without
    // a value would be saved without one.
    for (auto* base : parameters.processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (base))
            if (! seen.contains (parameter->paramID) && parameters.getParameter (parameter->paramID) == parameter)
            {
                // Reached only for parameters that this tree state itself finds under their id;
                // others of the processor get no child.
                juce::ValueTree child ("PARAM");
                child.setProperty ("id", parameter->paramID, nullptr);
                child.setProperty ("value", parameter->convertFrom0to1 (parameter->getValue()), nullptr);
                tree.appendChild (child, nullptr);
            }
}
} // namespace marvane
