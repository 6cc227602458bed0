/*
 * Checks that AllocationCounter counts the allocations, locks and system calls of its own thread,
 * from its construction or last reset(). Both tests also start another thread to show that its
 * work is left out. The expected numbers rest on the exact statements between a counter and its
 * check, so a line added there can change them.
 */
#include "tests/common/AllocationCounter.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace marvane::test
{
namespace
{
TEST (AllocationCounter, CountsOnlyThisThreadWhileArmed)
{
    auto before = std::make_unique<int> (1); // not armed yet: not counted

    AllocationCounter counter;
    EXPECT_EQ (counter.allocations(), 0u);

    auto one = std::make_unique<int> (2);
    std::vector<double> many (100);
    // One for the int and one for the vector's storage; with a four-byte int the bytes come to at
    // least 4 + 800.
    EXPECT_EQ (counter.allocations(), 2u);
    EXPECT_GE (counter.bytes(), sizeof (int) + 100 * sizeof (double));

    const auto counted = counter.allocations();
    std::thread other ([] { auto elsewhere = std::make_unique<std::vector<int>> (10); });
    other.join();
    // Starting a thread may allocate here; the other thread's own allocations are not counted.
    EXPECT_LE (counter.allocations() - counted, 2u);

    counter.reset();
    {
        // Counters nest: an allocation made while both are alive counts for the inner and the
        // outer one.
        AllocationCounter inner;
        auto nested = std::make_unique<long> (3);
        EXPECT_EQ (inner.allocations(), 1u);
    }
    EXPECT_EQ (counter.allocations(), 1u);
}

TEST (AllocationCounter, CountsThisThreadsLocksAndSystemCalls)
{
    int fds[2];
    ASSERT_EQ (pipe (fds), 0);
    std::mutex mutex;
    juce::CriticalSection section;

    AllocationCounter counter;
    {
        std::lock_guard<std::mutex> guard (mutex);
        const juce::ScopedLock lock (section);
    }
    EXPECT_TRUE (section.tryEnter());
    section.exit();
    EXPECT_EQ (counter.locks(), 3u);
    EXPECT_EQ (counter.systemCalls(), 0u);

    char byte = 'x';
    EXPECT_EQ (write (fds[1], &byte, 1), 1);
    pollfd p { fds[0], POLLIN, 0 };
    EXPECT_EQ (poll (&p, 1, 0), 1);
    EXPECT_EQ (read (fds[0], &byte, 1), 1);
    EXPECT_GT (syscall (SYS_getpid), 0);
    juce::WaitableEvent event;
    event.signal();
    // One each for write, poll, read, the raw syscall and the event's signal.
    EXPECT_GE (counter.systemCalls(), 5u);

    counter.reset();
    std::thread other ([&] { const std::lock_guard<std::mutex> guard (mutex); });
    other.join();
    EXPECT_EQ (counter.locks(), 0u);
    close (fds[0]);
    close (fds[1]);
}
} // namespace
} // namespace marvane::test
