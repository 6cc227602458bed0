/*
 * Keeps recently played cells in a fixed array, shifting and ageing them in place.
 */
#include "dravlen/ChordTrail.h"

namespace marvane::dravlen
{
void ChordTrail::played (GridCell cell) noexcept
{
    if (entries[0].row == cell.row && entries[0].col == cell.col)
    {
        entries[0].age = 0.0;
        return;
    }
    // Copies from the back, so no entry is overwritten before it moves; the oldest drops out.
    for (size_t i = entries.size() - 1; i > 0; --i)
        entries[i] = entries[i - 1];
    entries[0] = { cell.row, cell.col, 0.0 };
}

void ChordTrail::age (double seconds) noexcept
{
    for (auto& entry : entries)
    {
        entry.age += seconds;
        if (entry.age >= maxAge)
            entry = {};
    }
}
} // namespace marvane::dravlen
