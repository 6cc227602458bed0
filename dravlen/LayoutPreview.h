#pragma once

#include "dravlen/ChordTables.h"

#include <atomic>
#include <cstdint>

namespace marvane::dravlen
{
/** An edited copy of one chord map that the page lays over the map in force, for audition.
    Written on the message thread only; read on the audio thread without waiting: a read that
    overlaps a write gets the plain map, never a mix. Fields are relaxed atomics guarded by an
    odd/even sequence. */
class LayoutPreview
{
public:
    LayoutPreview();

    /** Replaces the preview with the rows of layout, for the map whose id layout carries. */
    void set (const ChordMap& layout) noexcept;
    void clear() noexcept;

    /** The id of the map the preview edits, -1 for none. */
    int mapId() const noexcept { return mapIdValue.load (std::memory_order_acquire); }

    /** Lays the preview over map when it edits that map; false (map untouched) when there is no
        preview for it or a write overlapped the read. */
    bool applyTo (ChordMap& map) const noexcept;

private:
    struct Row
    {
        std::atomic<int32_t> quality { 0 }, chainOffset { 0 }, shifted { 0 }, bassInterval { 0 }, customCount { 0 };
        std::atomic<int32_t> customIntervals[5] {};
    };

    std::atomic<uint32_t> sequence { 0 };
    std::atomic<int32_t> mapIdValue { -1 };
    Row rows[kMaxRows];
};

/** The chord map in force: the CHORDMAP value (null when the parameter is missing) selects the
    built-in map, and the preview is laid over it when it edits that map. No allocation, no lock. */
ChordMap selectChordMap (const std::atomic<float>* chordMapValue, const LayoutPreview& preview) noexcept;

/** The CHORDMAP value as a map index: truncated, clamped to the table. */
int chordMapIndex (float value) noexcept;
} // namespace marvane::dravlen
