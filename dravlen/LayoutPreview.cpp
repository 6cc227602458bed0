/*
 * Holds an edited chord map and lays it over the built-in map with the same id whenever a map is
 * selected. A counter guards the fields: set and clear make it odd, write, and make it even again,
 * while applyTo reads between two loads of it and drops its copy if it changed. The reader never
 * waits; when it fails, the caller's map stays as it was. The odd and even states hold only with
 * one writer at a time, so set and clear must not overlap.
 */
#include "dravlen/LayoutPreview.h"

#include <algorithm>
#include <cmath>

namespace marvane::dravlen
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
}

LayoutPreview::LayoutPreview() = default;

void LayoutPreview::set (const ChordMap& layout) noexcept
{
    sequence.fetch_add (1, std::memory_order_acq_rel);
    // A reader that catches one of the stores below and passes its own acquire fence also sees the
    // odd counter, and so rejects the mixed copy.
    std::atomic_thread_fence (std::memory_order_release);
    mapIdValue.store (-1, relaxed);
    const int count = std::min<int> (layout.rowCount, kMaxRows);
    for (int r = 0; r < count; ++r)
    {
        const auto& src = layout.rows[static_cast<size_t> (r)];
        auto& dst = rows[r];
        dst.quality.store (src.qualityIndex, relaxed);
        dst.chainOffset.store (src.chainOffset, relaxed);
        dst.shifted.store (src.shifted != 0 ? 1 : 0, relaxed);
        dst.bassInterval.store (src.bassInterval, relaxed);
        dst.customCount.store (src.custom.count, relaxed);
        for (size_t i = 0; i < 5; ++i)
            dst.customIntervals[i].store (src.custom.intervals[i], relaxed);
    }
    mapIdValue.store (layout.id, relaxed);
    sequence.fetch_add (1, std::memory_order_release);
}

void LayoutPreview::clear() noexcept
{
    sequence.fetch_add (1, std::memory_order_acq_rel);
    std::atomic_thread_fence (std::memory_order_release);
    // Withdrawing the id is enough; the old rows stay in place, since applyTo compares the id
    // before reading them.
    mapIdValue.store (-1, relaxed);
    sequence.fetch_add (1, std::memory_order_release);
}

bool LayoutPreview::applyTo (ChordMap& map) const noexcept
{
    const uint32_t before = sequence.load (std::memory_order_acquire);
    if ((before & 1u) != 0 || mapIdValue.load (relaxed) != map.id || map.rowCount == 0)
        return false;

    // Filled in a copy, so a read that overlaps a write never reaches the caller's map.
    ChordMap overlaid = map;
    const int count = std::min<int> (overlaid.rowCount, kMaxRows);
    for (int r = 0; r < count; ++r)
    {
        const auto& src = rows[r];
        auto& dst = overlaid.rows[static_cast<size_t> (r)];
        dst.qualityIndex = static_cast<uint8_t> (src.quality.load (relaxed));
        dst.chainOffset = static_cast<int8_t> (src.chainOffset.load (relaxed));
        dst.shifted = src.shifted.load (relaxed) != 0 ? 1 : 0;
        dst.bassInterval = static_cast<int8_t> (src.bassInterval.load (relaxed));
        dst.custom = {};
        if (dst.qualityIndex == kCustomQuality)
        {
            dst.custom.name = "Custom";
            // The count may come from a half-finished write, as the counter is checked only
            // afterwards, so it is bounded before it limits the loop.
            const int n = std::clamp (src.customCount.load (relaxed), 1, 5);
            dst.custom.count = static_cast<uint8_t> (n);
            for (int i = 0; i < n; ++i)
                dst.custom.intervals[static_cast<size_t> (i)] = static_cast<uint8_t> (src.customIntervals[i].load (relaxed));
        }
    }

    // Keeps the relaxed loads above from moving past the second look at the counter.
    std::atomic_thread_fence (std::memory_order_acquire);
    if (sequence.load (relaxed) != before)
        return false;
    map = overlaid;
    return true;
}

int chordMapIndex (float value) noexcept
{
    if (! std::isfinite (value))
        return 0;
    // 2.9 selects map 2, negative values the first map and values past the end the last.
    return static_cast<int> (std::clamp (std::trunc (value), 0.0f, static_cast<float> (kChordMapCount - 1)));
}

ChordMap selectChordMap (const std::atomic<float>* chordMapValue, const LayoutPreview& preview) noexcept
{
    const int index = chordMapValue != nullptr ? chordMapIndex (chordMapValue->load (relaxed)) : 0;
    ChordMap map = builtInChordMap (index);
    // The result can be ignored: on failure map is still the built-in one.
    preview.applyTo (map);
    return map;
}
} // namespace marvane::dravlen
