#include "shared/engine/BlockMidi.h"
#include "tests/common/AllocationCounter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace marvane
{
namespace
{
struct Added
{
    std::vector<uint8_t> bytes;
    int length; // what the caller says the message holds
    int sample;
};

/** A block of mixed messages in no particular order: notes, two-byte messages, sysex, meta
    events, a message given more bytes than it uses, and status-less bytes (ignored). */
std::vector<Added> randomBlock (std::mt19937& rng, int count, int samples)
{
    std::vector<Added> block;
    const auto pick = [&] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); };
    for (int i = 0; i < count; ++i)
    {
        const int sample = pick (0, 5) == 0 ? (block.empty() ? 0 : block.back().sample) : pick (0, samples - 1);
        switch (pick (0, 5))
        {
            case 0: block.push_back ({ { 0xF0, 1, 2, 3, 0xF7, 9 }, 6, sample }); break;
            case 1: block.push_back ({ { 0xFF, 0x01, 2, 'h', 'i' }, 5, sample }); break;
            case 2: block.push_back ({ { (uint8_t) (0xD0 | pick (0, 15)), (uint8_t) pick (0, 127), 0x55 }, 3, sample }); break;
            case 3: block.push_back ({ { 0x42, 1, 2 }, 3, sample }); break;
            default:
                block.push_back ({ { (uint8_t) ((pick (0, 1) ? 0x90 : 0x80) | pick (0, 15)), (uint8_t) pick (0, 127),
                                     (uint8_t) pick (0, 127) },
                                   3, sample });
        }
    }
    return block;
}

std::string dump (const juce::MidiBuffer& midi)
{
    std::string s;
    for (const auto m : midi)
    {
        s += std::to_string (m.samplePosition) + ":";
        for (int i = 0; i < m.numBytes; ++i)
            s += " " + std::to_string (m.data[i]);
        s += "\n";
    }
    return s;
}

// Read at any point, written out to the host, within the fixed arrays or past them: the block is
// the one juce::MidiBuffer::addEvent would have built, in time order, equal positions in the order
// they were added, the same bytes.
TEST (BlockMidi, BuildsWhatAddEventBuildsInTimeOrder)
{
    struct Case
    {
        const char* name;
        int events, maxEvents, maxBytes;
        bool readOnTheWay; // as a port copy read between additions would
    };
    const Case cases[] = {
        { "within the arrays", 300, 512, 4096, false },
        { "read between additions", 300, 512, 4096, true },
        { "past the event count", 300, 64, 4096, false },
        { "past the bytes, read on the way", 300, 512, 200, true },
    };
    std::mt19937 rng (7);
    juce::MidiBuffer host;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BlockMidi block (c.maxEvents, c.maxBytes);
        for (int round = 0; round < 3; ++round)
        {
            juce::MidiBuffer expected;
            const auto added = randomBlock (rng, c.events, 512);
            for (size_t i = 0; i < added.size(); ++i)
            {
                const auto& a = added[i];
                EXPECT_EQ (block.addEvent (a.bytes.data(), a.length, a.sample), expected.addEvent (a.bytes.data(), a.length, a.sample));
                if (c.readOnTheWay && i % 50 == 49)
                    ASSERT_EQ (dump (block.ordered()), dump (expected));
            }
            EXPECT_EQ (block.getNumEvents(), expected.getNumEvents());
            EXPECT_EQ (dump (block.ordered()), dump (expected));

            host.clear();
            host.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 1), 0); // the host's input, replaced
            block.writeTo (host);
            EXPECT_EQ (dump (host), dump (expected));
            EXPECT_TRUE (block.isEmpty());
            EXPECT_EQ (dump (block.ordered()), "");
        }
    }
}

// The host's one buffer, small, gets every block through the reserved storages: from the first
// block on nothing allocates, also after a block that outgrew the arrays.
TEST (BlockMidi, HandsFullBlocksToTheHostWithoutAllocating)
{
    BlockMidi block (1024, 4096);
    juce::MidiBuffer host;
    host.ensureSize (64);
    const auto fill = [&] (int events)
    {
        for (int i = 0; i < events; ++i)
        {
            const uint8_t bytes[3] = { 0x90, (uint8_t) (i & 127), 100 };
            block.addEvent (bytes, 3, (events - i) % 512); // backwards: the sort does the work
        }
    };
    const auto writeBlocks = [&] (int blocks)
    {
        test::AllocationCounter counter;
        for (int b = 0; b < blocks; ++b)
        {
            host.clear();
            fill (1024);
            block.writeTo (host);
            if (host.getNumEvents() != 1024 || host.getFirstEventTime() != 0 || host.getLastEventTime() != 511)
                ADD_FAILURE() << "block " << b << " reached the host as " << host.getNumEvents() << " events";
        }
        return counter.allocations();
    };
    EXPECT_EQ (writeBlocks (20), 0u);

    host.clear();
    fill (3000); // past the arrays: this block may allocate, and still goes out whole
    block.writeTo (host);
    EXPECT_EQ (host.getNumEvents(), 3000);
    EXPECT_EQ (writeBlocks (20), 0u) << "after a block that outgrew the arrays";
}
} // namespace
} // namespace marvane
