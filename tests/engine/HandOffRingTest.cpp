#include "shared/engine/HandOff.h"
#include "shared/engine/SpscRing.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

namespace marvane
{
namespace
{
TEST (SpscRing, FullRingRefusesAndCountsThenWrapsAroundItsSlots)
{
    SpscRing<int, 4> ring;
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (ring.push (i));
    EXPECT_FALSE (ring.push (4));
    EXPECT_FALSE (ring.push (5));
    EXPECT_EQ (ring.overflowCount(), 2u);
    EXPECT_EQ (ring.size(), 4u);

    // Many laps around the four slots keep FIFO order and count nothing more.
    int expected = 0;
    int next = 4;
    for (int lap = 0; lap < 25; ++lap)
    {
        int value = -1;
        ASSERT_TRUE (ring.pop (value));
        EXPECT_EQ (value, expected++);
        ASSERT_TRUE (ring.push (next++));
    }
    EXPECT_EQ (ring.overflowCount(), 2u);
    EXPECT_EQ (ring.writeCount(), 29u);
    EXPECT_EQ (ring.readCount(), 25u);

    ring.discardAll();
    int value = -1;
    EXPECT_FALSE (ring.pop (value));
    EXPECT_TRUE (ring.isEmpty());
    EXPECT_TRUE (ring.push (99)); // room again after discarding
}

TEST (SpscRing, TwoThreadsPassEveryItemInOrder)
{
    constexpr uint32_t total = 200000;
    SpscRing<uint32_t, 64> ring;
    std::atomic<bool> failed { false };
    std::atomic<bool> consumerGone { false };

    // The producer gives up with the consumer, so a ring that loses items fails the test
    // instead of leaving the producer spinning on a full ring.
    std::thread producer ([&]
    {
        for (uint32_t i = 0; i < total && ! consumerGone.load (std::memory_order_relaxed);)
            if (ring.push (i))
                ++i;
            else
                std::this_thread::yield();
    });

    // Every full or empty ring hands the core over by a yield; on a loaded machine each of those
    // thousands of hand-overs can wait for a time slice, so the bound is only for a broken ring.
    uint32_t expected = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (expected < total && std::chrono::steady_clock::now() < deadline)
    {
        uint32_t value = 0;
        if (! ring.pop (value))
        {
            std::this_thread::yield();
            continue;
        }
        if (value != expected)
            failed = true;
        ++expected;
    }
    consumerGone = true;
    producer.join();
    EXPECT_EQ (expected, total);
    EXPECT_FALSE (failed.load());
    // Refused pushes were retried, so exactly every item was written once.
    EXPECT_EQ (ring.writeCount(), total);
}

struct Record
{
    std::array<uint64_t, 16> words {};
};

TEST (HandOff, ReaderKeepsItsCopyWhileTheWriterHoldsTheCounterOdd)
{
    HandOff<Record> handOff;
    Record first;
    first.words.fill (1);
    handOff.publish (first);
    EXPECT_EQ (handOff.generation(), 1u);

    handOff.beginWrite();
    handOff.writable().words.fill (2);
    EXPECT_EQ (handOff.sequenceValue() & 1u, 1u);

    Record out;
    out.words.fill (7);
    EXPECT_FALSE (handOff.read (out));
    EXPECT_EQ (out.words[0], 7u);

    uint32_t seen = 0;
    EXPECT_FALSE (handOff.readIfNew (out, seen));
    EXPECT_EQ (seen, 0u);
    EXPECT_EQ (out.words[15], 7u);

    handOff.endWrite();
    EXPECT_TRUE (handOff.readIfNew (out, seen));
    EXPECT_EQ (seen, 2u);
    EXPECT_EQ (out.words[15], 2u);
    out.words.fill (7);
    EXPECT_FALSE (handOff.readIfNew (out, seen)); // nothing new since
    EXPECT_EQ (out.words[0], 7u);
    EXPECT_TRUE (handOff.read (out));
    EXPECT_EQ (out.words[0], 2u);
}

TEST (HandOff, ReaderNeverSeesATornRecordUnderAConstantWriter)
{
    HandOff<Record> handOff;
    std::atomic<bool> stop { false };

    std::thread writer ([&]
    {
        for (uint64_t n = 1; ! stop.load (std::memory_order_relaxed); ++n)
        {
            handOff.beginWrite();
            handOff.writable().words.fill (n);
            handOff.endWrite();
        }
    });

    int good = 0;
    int torn = 0;
    uint64_t last = 0;
    bool backwards = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (200);
    while (std::chrono::steady_clock::now() < deadline)
    {
        Record out;
        if (! handOff.read (out))
            continue;
        ++good;
        for (auto w : out.words)
            if (w != out.words[0])
                ++torn;
        if (out.words[0] < last)
            backwards = true;
        last = out.words[0];
    }
    stop = true;
    writer.join();

    EXPECT_GT (good, 0);
    EXPECT_EQ (torn, 0);
    EXPECT_FALSE (backwards);
}
} // namespace
} // namespace marvane
