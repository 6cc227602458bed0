#include "shared/engine/MpeChannelAllocator.h"

#include <gtest/gtest.h>

namespace marvane
{
namespace
{
using Allocation = MpeChannelAllocator::Allocation;

TEST (MpeChannelAllocator, RoundRobinSkipsFreedChannelUntilTheCursorComesBack)
{
    MpeChannelAllocator allocator;
    allocator.reset();
    EXPECT_EQ (allocator.allocate (1), (Allocation { 2, 0 }));
    EXPECT_EQ (allocator.allocate (1), (Allocation { 3, 0 }));
    EXPECT_EQ (allocator.allocate (1), (Allocation { 4, 0 }));

    allocator.release (3);
    EXPECT_EQ (allocator.useCount[1], 0u);

    // The cursor stands after 4: channels 5..16 come first, then the freed 3.
    for (uint32_t expected = 5; expected <= 16; ++expected)
        EXPECT_EQ (allocator.allocate (1), (Allocation { expected, 0 }));
    EXPECT_EQ (allocator.allocate (1), (Allocation { 3, 0 }));
}

TEST (MpeChannelAllocator, RequestsOutsideMemberChannelsGoRoundRobin)
{
    for (uint32_t requested : { 0u, 1u, 17u, 200u })
    {
        MpeChannelAllocator allocator;
        EXPECT_EQ (allocator.allocate (requested), (Allocation { 2, 0 })) << requested;
        EXPECT_EQ (allocator.busy[0], 0) << requested;
    }
}

TEST (MpeChannelAllocator, RequestedMemberChannelIsGrantedAsItIsAndNeverStolen)
{
    MpeChannelAllocator allocator;
    EXPECT_EQ (allocator.allocate (7), (Allocation { 7, 0 }));
    EXPECT_EQ (allocator.allocate (7), (Allocation { 7, 0 }));
    EXPECT_EQ (allocator.useCount[5], 2u);
    EXPECT_EQ (allocator.busy[5], 1);
    EXPECT_EQ (allocator.lastUse[5], 2u);
    EXPECT_EQ (allocator.cursor, 0u); // a granted request leaves the search where it was

    // Fill the other fourteen round robin; the steal must skip 7 although it is the oldest.
    for (int i = 0; i < 14; ++i)
        EXPECT_NE (allocator.allocate (1).channel, 7u);
    EXPECT_EQ (allocator.allocate (1), (Allocation { 2, 2 }));

    // One release of the two notes keeps channel 7 reserved; the second frees it.
    allocator.release (7);
    EXPECT_EQ (allocator.busy[5], 1);
    allocator.release (7);
    EXPECT_EQ (allocator.busy[5], 0);
    EXPECT_EQ (allocator.useCount[5], 0u);
    allocator.release (7); // not below 0
    EXPECT_EQ (allocator.useCount[5], 0u);
}

TEST (MpeChannelAllocator, FullAllocatorStealsTheOldestGrant)
{
    MpeChannelAllocator allocator;
    for (uint32_t channel = 2; channel <= 16; ++channel)
        ASSERT_EQ (allocator.allocate (1).channel, channel);

    // Channel 2 is the oldest; it is taken over and the cursor moves after it.
    EXPECT_EQ (allocator.allocate (1), (Allocation { 2, 2 }));
    EXPECT_EQ (allocator.useCount[0], 2u); // the caller's release of the old note brings it to 1
    EXPECT_EQ (allocator.cursor, 1u);
    EXPECT_EQ (allocator.lastUse[0], 16u);

    // Next oldest is 3, and so on: steals follow the grant order.
    EXPECT_EQ (allocator.allocate (0), (Allocation { 3, 3 }));

    // A later grant on a reused channel makes it the newest again.
    allocator.release (4);
    EXPECT_EQ (allocator.allocate (1), (Allocation { 4, 0 }));
    EXPECT_EQ (allocator.allocate (1), (Allocation { 5, 5 }));
}

TEST (MpeChannelAllocator, StealOnEqualStampsTakesTheLowestChannel)
{
    MpeChannelAllocator allocator;
    for (uint32_t i = 0; i < MpeChannelAllocator::memberChannels; ++i)
        allocator.useCount[i] = 1;
    allocator.lastUse.fill (5);
    allocator.busy[0] = 1;
    EXPECT_EQ (allocator.allocate (1), (Allocation { 3, 3 }));
    EXPECT_EQ (allocator.cursor, 2u);
}

TEST (MpeChannelAllocator, AllReservedGivesNoChannel)
{
    MpeChannelAllocator allocator;
    for (uint32_t channel = 2; channel <= 16; ++channel)
        ASSERT_EQ (allocator.allocate (channel).channel, channel);

    const auto before = allocator;
    EXPECT_EQ (allocator.allocate (1), (Allocation { 0, 0 }));
    EXPECT_EQ (allocator.clock, before.clock);
    EXPECT_EQ (allocator.useCount, before.useCount);

    // A request for a member channel still gets it.
    EXPECT_EQ (allocator.allocate (9), (Allocation { 9, 0 }));
}

TEST (MpeChannelAllocator, ResetForgetsEverythingAndStartsAtChannelTwo)
{
    MpeChannelAllocator allocator;
    allocator.allocate (5);
    allocator.allocate (1);
    allocator.allocate (1);
    allocator.reset();
    EXPECT_EQ (allocator.clock, 0u);
    EXPECT_EQ (allocator.cursor, 0u);
    for (uint32_t i = 0; i < MpeChannelAllocator::memberChannels; ++i)
    {
        EXPECT_EQ (allocator.useCount[i], 0u);
        EXPECT_EQ (allocator.busy[i], 0);
        EXPECT_EQ (allocator.lastUse[i], 0u);
    }
    EXPECT_EQ (allocator.allocate (1), (Allocation { 2, 0 }));
}

TEST (NoteSet, BitsAreIndependentPerChannelAndNote)
{
    NoteSet set;
    EXPECT_TRUE (set.isEmpty());

    const int pairs[][2] = { { 1, 0 }, { 1, 127 }, { 2, 0 }, { 16, 127 }, { 9, 64 } };
    for (auto& p : pairs)
        set.set (p[0], p[1]);
    for (auto& p : pairs)
        EXPECT_TRUE (set.test (p[0], p[1])) << p[0] << "/" << p[1];

    // Neighbours on either side of each word and channel boundary stay clear.
    EXPECT_FALSE (set.test (1, 1));
    EXPECT_FALSE (set.test (1, 126));
    EXPECT_FALSE (set.test (2, 1));
    EXPECT_FALSE (set.test (16, 126));
    EXPECT_FALSE (set.test (9, 63));

    // Bit (channel - 1) * 128 + note of a 64-word table.
    EXPECT_EQ (set.bits[0], 1u);
    EXPECT_EQ (set.bits[63], 1u << 31);
    EXPECT_EQ (set.bits[(8 * 128 + 64) / 32], 1u);

    set.clear (9, 64);
    EXPECT_FALSE (set.test (9, 64));
    EXPECT_TRUE (set.test (16, 127));
}

TEST (NoteSet, OutOfRangePairsAreIgnored)
{
    NoteSet set;
    const int pairs[][2] = { { 0, 60 }, { 17, 60 }, { -1, 0 }, { 1, 128 }, { 1, -1 } };
    for (auto& p : pairs)
    {
        set.set (p[0], p[1]);
        EXPECT_FALSE (set.test (p[0], p[1]));
    }
    EXPECT_TRUE (set.isEmpty());
}

TEST (NoteSet, ClearNoteTableAlsoClearsTheFlagByte)
{
    NoteSet set;
    set.set (3, 40);
    set.set (16, 0);
    set.flag = 1;
    set.clearNoteTable();
    EXPECT_TRUE (set.isEmpty());
    EXPECT_EQ (set.flag, 0);
}
} // namespace
} // namespace marvane
