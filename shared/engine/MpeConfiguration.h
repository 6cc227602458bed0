#pragma once

#include <array>
#include <cstdint>

namespace juce
{
class MidiBuffer;
}

namespace marvane
{
class BlockMidi;

/** The MPE configuration every instrument sends before its first notes: a lower zone of 15
    member channels, a pitch-bend range of 2 semitones on channel 1 and 48 on channels 2..16,
    each RPN closed with the null RPN. 101 control changes of three bytes. */
inline constexpr int mpeConfigurationMessageCount = 101;

using MpeConfigurationMessages = std::array<std::array<uint8_t, 3>, mpeConfigurationMessageCount>;

/** The control changes in the order they are sent. */
const MpeConfigurationMessages& mpeConfigurationMessages() noexcept;

/** Appends the whole configuration at samplePosition (after anything already there). Allocates
    nothing when the buffer has room reserved for it (909 bytes). */
void appendMpeConfiguration (juce::MidiBuffer& buffer, int samplePosition = 0) noexcept;
void appendMpeConfiguration (BlockMidi& buffer, int samplePosition = 0) noexcept;
} // namespace marvane
