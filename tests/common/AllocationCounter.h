#pragma once

#include <cstddef>

namespace marvane::test
{
/** Counts the heap allocations that the current thread makes while the scope lives (the test
    binaries replace the global operator new). Scopes nest; other threads are not counted.

        AllocationCounter counter;
        processor.processBlock (audio, midi);
        EXPECT_EQ (counter.allocations(), 0u);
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
    void reset() noexcept;

private:
    size_t startCount = 0;
    size_t startBytes = 0;
};
} // namespace marvane::test
