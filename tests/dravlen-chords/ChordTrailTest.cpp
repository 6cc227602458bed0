#include "dravlen/ChordTrail.h"

#include <gtest/gtest.h>

using namespace marvane::dravlen;

TEST (ChordTrail, NewestFirstAndAgesOut)
{
    ChordTrail trail;
    for (int i = 0; i < 12; ++i)
    {
        trail.played ({ 1, i });
        trail.age (0.5);
    }
    // Ten entries kept, newest first; the two oldest are gone.
    for (int k = 0; k < ChordTrail::size; ++k)
    {
        EXPECT_EQ (trail.items()[static_cast<size_t> (k)].col, 11 - k);
        EXPECT_DOUBLE_EQ (trail.items()[static_cast<size_t> (k)].age, 0.5 * (k + 1));
    }

    // Playing the newest cell again only renews its age.
    trail.played ({ 1, 11 });
    EXPECT_DOUBLE_EQ (trail.items()[0].age, 0.0);
    EXPECT_EQ (trail.items()[1].col, 10);

    // A cell played earlier enters again at the front.
    trail.played ({ 1, 5 });
    EXPECT_EQ (trail.items()[0].col, 5);
    EXPECT_EQ (trail.items()[1].col, 11);

    trail.age (19.9); // entries older than 0.1 s before now reach 20 s
    EXPECT_EQ (trail.items()[0].row, 1);
    EXPECT_EQ (trail.items()[1].row, 1);
    for (int k = 2; k < ChordTrail::size; ++k)
        EXPECT_EQ (trail.items()[static_cast<size_t> (k)].row, -1) << k;
    trail.age (0.2);
    EXPECT_EQ (trail.items()[0].row, -1);
    EXPECT_EQ (trail.items()[0].col, -1);
}
