/*
 * Checks that saved state comes back as null when it is cut off, foreign or nested too deeply, and
 * as a parsed tree otherwise. Chunks come from JUCE's own writer where their text can be parsed
 * first, and are put together by hand where it is too deep for that. The last test checks the
 * range of instance tokens.
 */
#include "shared/engine/PluginFrame.h"

#include <gtest/gtest.h>

namespace
{
// xmlText must be well formed, as the parse result is dereferenced unchecked. The block then holds
// an 8-byte header, the text and a closing zero byte.
juce::MemoryBlock chunkOf (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), block);
    return block;
}
} // namespace

// A cut-off chunk would load as a tree missing whatever came after the cut: it must be refused.
TEST (StateChunk, CompleteChunksLoadAndCutOffOnesAreRefused)
{
    const auto full = chunkOf ("<ZIRRA schemaVersion=\"2\"><PARAM id=\"TONIC\" value=\"4\"/><Blends/></ZIRRA>");
    auto xml = marvane::readStateChunk (full.getData(), (int) full.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "ZIRRA");
    EXPECT_EQ (xml->getNumChildElements(), 2);

    const auto empty = chunkOf ("<FENOX/>");
    EXPECT_NE (marvane::readStateChunk (empty.getData(), (int) empty.getSize()), nullptr);

    // 9 bytes leave one character of text behind the header. Size - 2 loses the zero byte and the
    // final bracket, the smallest cut that damages the text itself.
    for (int cut : { 9, 20, 40, (int) full.getSize() - 3, (int) full.getSize() - 2 })
        EXPECT_EQ (marvane::readStateChunk (full.getData(), cut), nullptr) << "cut at " << cut;
    EXPECT_EQ (marvane::readStateChunk (nullptr, 0), nullptr);
    const char garbage[] = "not a chunk at all";
    EXPECT_EQ (marvane::readStateChunk (garbage, (int) sizeof (garbage)), nullptr);
}

TEST (StateChunk, NestingIsCheckedBeforeParsing)
{
    const auto nested = [] (int depth, const std::string& inner = {})
    {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<a x=\"1\">";
        text += inner;
        for (int i = 0; i < depth; ++i)
            text += "</a>";
        return text;
    };
    struct Case
    {
        const char* name;
        std::string text;
        bool within;
    };
    // With maxXmlNesting - 1 levels around it, the element c stands exactly at the limit, so
    // counting a single quoted or commented tag would fail that case. An opening tag has 9
    // characters, so the substr in the last case keeps the opening tags and drops the closing
    // ones.
    const Case cases[] = {
        { "at the limit", nested (marvane::maxXmlNesting), true },
        { "one beyond", nested (marvane::maxXmlNesting + 1), false },
        { "siblings and empty elements do not nest", nested (10, std::string (100000, ' ') + "<b/><b></b><b/>"), true },
        { "markup inside quotes, comments and CDATA is text",
          nested (marvane::maxXmlNesting - 1, "<c v='<d><d>' w=\"<e>\"><!-- <f><f> --><![CDATA[<g><g>]]></c>"), true },
        { "a declaration first", "<?xml version=\"1.0\"?><!DOCTYPE a>" + nested (marvane::maxXmlNesting), true },
        { "unclosed elements count", nested (marvane::maxXmlNesting + 1).substr (0, 9 * (marvane::maxXmlNesting + 1)), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (marvane::xmlNestingWithin (c.text.data(), c.text.size()), c.within) << c.name;

    // What crashed every instrument: a state 30,000 elements deep. Refused, as is such a file.
    const auto deep = "<ZIRRA>" + nested (30000) + "</ZIRRA>";
    // Built by hand, since chunkOf() would have to parse the deep text first. The second header
    // word is the length of the text.
    juce::MemoryBlock chunk;
    const uint32_t header[2] = { 0x21324356u, (uint32_t) deep.size() };
    chunk.append (header, sizeof (header));
    chunk.append (deep.data(), deep.size());
    EXPECT_EQ (marvane::readStateChunk (chunk.getData(), (int) chunk.getSize()), nullptr);
    EXPECT_EQ (marvane::parseXmlWithinDepth (juce::String (deep)), nullptr);
    EXPECT_NE (marvane::parseXmlWithinDepth ("<ZIRRA>" + juce::String (nested (3)) + "</ZIRRA>"), nullptr);
}

TEST (PluginFrame, InstanceTokensAre28Bits)
{
    // An evenly spread 32-bit value would fall below 1 << 28 once in 16 draws, so a single draw
    // would prove little.
    for (int i = 0; i < 100; ++i)
        EXPECT_LT (marvane::drawInstanceToken(), 1u << 28);
}
