/*
 * Builds the MPE setup messages once, at compile time, and appends the same table to either kind
 * of MIDI buffer. The messages work only in table order; both buffers keep events at one sample in
 * the order added, so one sample position serves for all.
 */
#include "shared/engine/MpeConfiguration.h"
#include "shared/engine/BlockMidi.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace marvane
{
namespace
{
constexpr MpeConfigurationMessages buildMessages()
{
    MpeConfigurationMessages messages {};
    int next = 0;
    auto add = [&] (int channel, uint8_t controller, uint8_t value)
    { messages[(size_t) next++] = { (uint8_t) (0xB0 | (channel - 1)), controller, value }; };

    // Controllers 101 and 100 select a parameter before 6 and 38 set it; 127 on both then
    // deselects it, so later data entry changes nothing.
    add (1, 101, 0), add (1, 100, 6), add (1, 6, 15); // zone layout: lower zone, 15 members
    add (1, 101, 127), add (1, 100, 127);
    add (1, 101, 0), add (1, 100, 0), add (1, 6, 2), add (1, 38, 0); // master bend range
    add (1, 101, 127), add (1, 100, 127);
    for (int channel = 2; channel <= 16; ++channel)
    {
        add (channel, 101, 0), add (channel, 100, 0), add (channel, 6, 48), add (channel, 38, 0);
        add (channel, 101, 127), add (channel, 100, 127);
    }
    return messages;
}

constexpr MpeConfigurationMessages messageTable = buildMessages();
// 11 messages for channel 1 and 6 for each of 15 members make 101, so index 100 is the last.
static_assert (messageTable[100][0] == 0xBF && messageTable[100][1] == 100 && messageTable[100][2] == 127);
} // namespace

const MpeConfigurationMessages& mpeConfigurationMessages() noexcept { return messageTable; }

void appendMpeConfiguration (juce::MidiBuffer& buffer, int samplePosition) noexcept
{
    for (const auto& message : messageTable)
        buffer.addEvent (message.data(), (int) message.size(), samplePosition);
}

// Takes 101 events and 303 bytes of the block's capacity.
void appendMpeConfiguration (BlockMidi& buffer, int samplePosition) noexcept
{
    for (const auto& message : messageTable)
        buffer.addEvent (message.data(), (int) message.size(), samplePosition);
}
} // namespace marvane
