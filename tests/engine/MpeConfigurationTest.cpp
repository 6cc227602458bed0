/*
 * Checks the MPE setup messages byte by byte against a table written out by hand, and the wording
 * of note release causes for three instruments. The hand table from expectedBurst() is compared
 * twice, once with what appendMpeConfiguration() puts into a buffer and once with
 * mpeConfigurationMessages(), so the two cannot drift apart unnoticed. The release cause test
 * shares nothing with them.
 */
#include "shared/engine/MpeConfiguration.h"
#include "shared/engine/ReleaseCause.h"
#include "tests/common/AllocationCounter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marvane
{
namespace
{
// Eleven messages on the master channel and six on each of the fifteen member channels make 101
// messages, or 303 bytes. The order matters: controllers 101 and 100 select the parameter that 6
// and 38 then set, and 127/127 deselects it, so that a stray data entry later changes nothing.
std::vector<uint8_t> expectedBurst()
{
    std::vector<uint8_t> bytes {
        0xB0, 101, 0,   0xB0, 100, 6,   0xB0, 6,  15, // lower zone, 15 member channels
        0xB0, 101, 127, 0xB0, 100, 127,                // null
        0xB0, 101, 0,   0xB0, 100, 0,   0xB0, 6,  2,  0xB0, 38, 0, // master: 2 semitones
        0xB0, 101, 127, 0xB0, 100, 127,
    };
    for (uint8_t status = 0xB1; status <= 0xBF; ++status)
        bytes.insert (bytes.end(), { status, 101, 0,   status, 100, 0,   status, 6, 48, status, 38, 0,
                                     status, 101, 127, status, 100, 127 });
    return bytes;
}

TEST (MpeConfiguration, AppendsTheExactBurstAtTheGivenPositionAfterWhatIsThere)
{
    juce::MidiBuffer buffer;
    buffer.addEvent (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100), 0);
    buffer.addEvent (juce::MidiMessage::noteOn (3, 62, (juce::uint8) 100), 10);
    appendMpeConfiguration (buffer, 0);

    std::vector<uint8_t> burst;
    int index = 0;
    for (const auto metadata : buffer)
    {
        // juce::MidiBuffer puts a new event behind those already at the same position, so the
        // burst lands between the note at 0 and the note at 10.
        if (index == 0)
            EXPECT_TRUE (metadata.getMessage().isNoteOn());
        else if (index <= mpeConfigurationMessageCount)
        {
            EXPECT_EQ (metadata.samplePosition, 0);
            EXPECT_EQ (metadata.numBytes, 3);
            burst.insert (burst.end(), metadata.data, metadata.data + metadata.numBytes);
        }
        else
            EXPECT_EQ (metadata.samplePosition, 10);
        ++index;
    }
    EXPECT_EQ (index, mpeConfigurationMessageCount + 2);
    EXPECT_EQ (burst, expectedBurst());

    std::vector<uint8_t> table;
    for (const auto& m : mpeConfigurationMessages())
        table.insert (table.end(), m.begin(), m.end());
    EXPECT_EQ (table, expectedBurst());
}

TEST (MpeConfiguration, FitsInReservedRoomWithoutAllocating)
{
    juce::MidiBuffer buffer;
    // A buffered event takes a 4-byte position, a 2-byte length and here 3 data bytes: 101 x 9 =
    // 909. clear() keeps the storage, so the second append fits as well.
    buffer.ensureSize (909);
    {
        test::AllocationCounter counter;
        appendMpeConfiguration (buffer);
        buffer.clear();
        appendMpeConfiguration (buffer);
        EXPECT_EQ (counter.allocations(), 0u);
    }
    EXPECT_EQ (buffer.data.size(), 909);
}

TEST (ReleaseCause, WordsPerInstrument)
{
    struct Case
    {
        uint8_t code;
        const char* zirra;
        const char* dravlen;
        const char* fenox;
    };
    // Codes 11, 31 and 255 have no word of their own and read hostNoteOff, as does a code that an
    // instrument does not use, such as 9 for zirra and fenox.
    const Case cases[] = {
        { 0, "expired", "hostNoteOff", "hostNoteOff" },
        { 1, "hostNoteOff", "hostNoteOff", "hostNoteOff" },
        { 2, "hostAllNotesOff", "hostAllNotesOff", "hostAllNotesOff" },
        { 3, "panic", "panic", "panic" },
        { 4, "transportStop", "transportStop", "hostNoteOff" },
        { 5, "bypass", "bypass", "bypass" },
        { 6, "sustainReleased", "sustainReleased", "sustainReleased" },
        { 7, "voiceStolen", "voiceStolen", "voiceStolen" },
        { 8, "hostNoteOff", "gestureEnded", "gestureEnded" },
        { 9, "hostNoteOff", "latchReleased", "hostNoteOff" },
        { 10, "hostNoteOff", "voiceDropped", "hostNoteOff" },
        { 11, "hostNoteOff", "hostNoteOff", "hostNoteOff" },
        { 31, "hostNoteOff", "hostNoteOff", "hostNoteOff" },
        { 255, "hostNoteOff", "hostNoteOff", "hostNoteOff" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (std::string (releaseCauseWord (c.code, zirraReleaseCauses)), c.zirra) << int (c.code);
        EXPECT_EQ (std::string (releaseCauseWord (c.code, dravlenReleaseCauses)), c.dravlen) << int (c.code);
        EXPECT_EQ (std::string (releaseCauseWord (c.code, fenoxReleaseCauses)), c.fenox) << int (c.code);
    }
}
} // namespace
} // namespace marvane
