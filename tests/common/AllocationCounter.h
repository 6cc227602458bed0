#pragma once

#include <cstddef>

namespace marvane::test
{
/** Counts the heap allocations, mutex locks and blocking or kernel calls that the current
    thread makes while the scope lives (the test binaries replace the global operator new, the C
    allocator, pthread_mutex_lock and trylock, the condition variable calls, write, read, poll,
    nanosleep, sched_yield and syscall, which covers futex). Scopes nest; other threads are not
    counted. Calls inside the C library that bypass these entry points are not seen.

        AllocationCounter counter;
        processor.processBlock (audio, midi);
        EXPECT_EQ (counter.allocations(), 0u);
        EXPECT_EQ (counter.locks(), 0u);
        EXPECT_EQ (counter.systemCalls(), 0u);
*/
class AllocationCounter
{
public:
    AllocationCounter() noexcept;
    ~AllocationCounter();

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    /** Allocations by this thread since construction (or the last reset). */
    size_t allocations() const noexcept;
    size_t bytes() const noexcept;
    /** Mutex locks (taken or tried) by this thread. */
    size_t locks() const noexcept;
    /** Calls that enter the kernel or may block: write, read, poll, syscall, the condition
        variable calls, nanosleep and sched_yield. */
    size_t systemCalls() const noexcept;
    void reset() noexcept;

private:
    size_t startCount = 0;
    size_t startBytes = 0;
    size_t startLocks = 0;
    size_t startCalls = 0;
};
} // namespace marvane::test
