#include "shared/engine/PluginFrame.h"

#include <gtest/gtest.h>

namespace
{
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

    for (int cut : { 9, 20, 40, (int) full.getSize() - 3, (int) full.getSize() - 2 })
        EXPECT_EQ (marvane::readStateChunk (full.getData(), cut), nullptr) << "cut at " << cut;
    EXPECT_EQ (marvane::readStateChunk (nullptr, 0), nullptr);
    const char garbage[] = "not a chunk at all";
    EXPECT_EQ (marvane::readStateChunk (garbage, (int) sizeof (garbage)), nullptr);
}

TEST (PluginFrame, InstanceTokensAre28Bits)
{
    for (int i = 0; i < 100; ++i)
        EXPECT_LT (marvane::drawInstanceToken(), 1u << 28);
}
