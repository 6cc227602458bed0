#include "tests/common/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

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
    EXPECT_EQ (counter.allocations(), 2u);
    EXPECT_GE (counter.bytes(), sizeof (int) + 100 * sizeof (double));

    const auto counted = counter.allocations();
    std::thread other ([] { auto elsewhere = std::make_unique<std::vector<int>> (10); });
    other.join();
    // Starting a thread may allocate here; the other thread's own allocations are not counted.
    EXPECT_LE (counter.allocations() - counted, 2u);

    counter.reset();
    {
        AllocationCounter inner;
        auto nested = std::make_unique<long> (3);
        EXPECT_EQ (inner.allocations(), 1u);
    }
    EXPECT_EQ (counter.allocations(), 1u);
}
} // namespace
} // namespace marvane::test
