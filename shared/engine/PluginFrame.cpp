#include "shared/engine/PluginFrame.h"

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

std::unique_ptr<juce::XmlElement> readStateChunk (const void* data, int size)
{
    if (data == nullptr || size <= 8)
        return nullptr;
    auto root = juce::AudioProcessor::getXmlFromBinary (data, size);
    if (root == nullptr)
        return nullptr;
    const auto declared = (int64_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (declared <= 0 || declared > size - 8)
        return nullptr;
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (data) + 8, (int) declared).trimEnd();
    const bool closed = text.endsWith ("</" + root->getTagName() + ">")
                        || (text.endsWith ("/>") && root->getNumChildElements() == 0);
    return closed ? std::move (root) : nullptr;
}
} // namespace marvane
