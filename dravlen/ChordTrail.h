#pragma once

#include "dravlen/ChordTables.h"

#include <array>

namespace marvane::dravlen
{
/** The ten most recently played cells, newest first, for the view's fading trail. */
class ChordTrail
{
public:
    struct Entry
    {
        int row = -1; // below 0: empty
        int col = -1;
        double age = 0.0; // seconds
    };

    static constexpr int size = 10;
    static constexpr double maxAge = 20.0;

    /** A chord was played on cell: it enters at the front, or only renews its age when it is
        the newest entry already. */
    void played (GridCell cell) noexcept;

    /** Ages every entry; an entry that reaches the maximum age is cleared. */
    void age (double seconds) noexcept;

    void clear() noexcept { entries = {}; }
    const std::array<Entry, size>& items() const noexcept { return entries; }

private:
    std::array<Entry, size> entries {};
};
} // namespace marvane::dravlen
