/*
 * Pins down the chord tables and the lookups built on them, from a quality's intervals up to the
 * map that is in use. A ChordMap gives each row a quality and an offset into a chain of roots;
 * chordAt joins the two for one cell. Cells are reached in two ways, by a point on the hexagonal
 * grid (cellAt) or by a trigger note (triggerCell), and portTriggerNoteFor is the way back from
 * cell to note. selectChordMap picks the map from a parameter value and lays a LayoutPreview over
 * it when the ids agree, also while another thread is writing the preview.
 */
#include "dravlen/ChordTables.h"
#include "dravlen/LayoutPreview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace marvane::dravlen;

namespace
{
// Cuts the fixed-size array down to count, so unused slots never take part in a comparison.
std::vector<int> intervalsOf (const ChordQuality& q)
{
    return { q.intervals.begin(), q.intervals.begin() + q.count };
}

// Empty when the quality has no glyph spelling of its own.
std::vector<int> glyphOf (const ChordQuality& q)
{
    return { q.glyphIntervals.begin(), q.glyphIntervals.begin() + q.glyphCount };
}

// The square root of 3, the width of a pointy-top hexagon whose corners lie 1 from its centre.
// Columns are this far apart, rows are 1.5 apart, and a shifted row moves right by half of it.
constexpr double kW = 1.7320508075688772;
} // namespace

TEST (ChordQualities, RowsMatchTheTable)
{
    struct Row { int index; const char* name; const char* code; std::vector<int> intervals, glyph; };
    // Where both lists are given, the glyph restores tones the sounding set drops: 7#11 sounds 0,
    // 4, 10, 14, 18 and its glyph adds the fifth, 7. An empty glyph list means no separate
    // spelling.
    const Row rows[] = {
        { 0, "maj9", "qualityMaj9", { 0, 4, 7, 11, 14 }, {} },
        { 1, "m7", "qualityM7", { 0, 3, 7, 10 }, {} },
        { 11, "dim7", "qualityDim7", { 0, 3, 6, 9 }, {} },
        { 20, "(no3)", "qualityPower", { 0, 7 }, {} },
        { 22, "7#11", "qualityDom7Sharp11", { 0, 4, 10, 14, 18 }, { 0, 4, 7, 10, 14, 18 } },
        { 28, "add6", "qualityAdd6", { 0, 4, 7, 9 }, {} },
        { 37, "13", "qualityThirteen", { 0, 4, 10, 17, 21 }, { 0, 4, 7, 10, 14, 17, 21 } },
        { 39, "m13", "qualityMin13", { 0, 3, 10, 17, 21 }, { 0, 3, 7, 10, 14, 17, 21 } },
        { 40, "sus2(add9)", "qualitySus2Add9", { 0, 2, 7 }, { 0, 2, 7, 14 } },
        { 43, "11sus4", "qualityDom11Sus4", { 0, 5, 7, 10, 14 }, { 0, 5, 7, 10, 14, 17 } },
        { 46, "(no3,no5)", "qualityNo3No5", { 0 }, {} },
    };
    for (const auto& row : rows)
    {
        const auto& q = chordQualities()[static_cast<size_t> (row.index)];
        SCOPED_TRACE (row.index);
        EXPECT_STREQ (q.name, row.name);
        EXPECT_STREQ (q.codeName, row.code);
        EXPECT_EQ (intervalsOf (q), row.intervals);
        EXPECT_EQ (glyphOf (q), row.glyph);
    }
}

TEST (ChordQualities, EveryRowIsWellFormed)
{
    for (size_t i = 0; i < chordQualities().size(); ++i)
    {
        const auto& q = chordQualities()[i];
        SCOPED_TRACE (i);
        // These two are assertions because the loop below indexes the intervals up to count, and a
        // bad count would read outside the array.
        ASSERT_GE (q.count, 1);
        ASSERT_LE (q.count, 5);
        EXPECT_EQ (q.intervals[0], 0);
        // Strictly rising order also rules out duplicate intervals.
        for (int k = 1; k < q.count; ++k)
            EXPECT_LT (q.intervals[static_cast<size_t> (k - 1)], q.intervals[static_cast<size_t> (k)]);
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_NE (std::string (q.codeName).rfind ("quality", 0), std::string::npos);
        // A glyph spelling only exists where the sounding set leaves a tone out.
        if (q.glyphCount > 0)
            EXPECT_GT (q.glyphCount, q.count);
        // Comparing with the earlier rows alone still covers every pair once, so no code name can
        // occur twice.
        for (size_t j = 0; j < i; ++j)
            EXPECT_STRNE (chordQualities()[j].codeName, q.codeName);
    }
}

TEST (ChordMaps, NamesAndShapes)
{
    const char* names[] = { "Glasshouse", "Vespers", "Sunshower", "Suspended", "Signal Bloom", "Soft Focus",
                            "Electric Relaxation", "Afterhours", "Aerial", "Dayglo", "Velvet Grease", "Tender Static" };
    for (int id = 0; id < kChordMapCount; ++id)
    {
        const auto& map = builtInChordMaps()[static_cast<size_t> (id)];
        SCOPED_TRACE (id);
        // The id has to equal the array position, since maps are fetched by index here and by id
        // elsewhere.
        EXPECT_EQ (map.id, id);
        EXPECT_STREQ (map.name, names[id]);
        EXPECT_EQ (map.schemaVersion, 1u);
        EXPECT_EQ (map.rowCount, 6);
        EXPECT_EQ (map.columnCount, 24);
        for (int r = 0; r < map.rowCount; ++r)
        {
            const auto& row = map.rows[static_cast<size_t> (r)];
            // Even rows are the shifted ones; the hit tests further down depend on this stagger.
            EXPECT_EQ (row.shifted, r % 2 == 0 ? 1 : 0);
            EXPECT_TRUE (row.qualityIndex < kQualityCount || row.qualityIndex == kCustomQuality);
            if (row.qualityIndex == kCustomQuality)
            {
                EXPECT_STREQ (row.custom.name, "Custom");
                EXPECT_STREQ (row.custom.codeName, "");
                EXPECT_EQ (row.custom.glyphCount, 0);
            }
        }
    }
    // An unknown id falls back to the first map instead of failing.
    EXPECT_EQ (builtInChordMap (99).id, 0);
}

TEST (ChordMaps, RowsMatchTheTable)
{
    // quality by name, or "Custom" with its intervals
    struct Row { int map, row; const char* quality; std::vector<int> custom; int chainOffset, bassInterval; };
    // An empty custom list means the quality comes from the shared table; otherwise the row
    // carries its own intervals.
    const Row rows[] = {
        { 0, 0, "maj9", {}, 2, 0 },
        { 0, 1, "m7", {}, -3, 0 },
        { 0, 5, "minor", {}, 0, 0 },
        { 1, 1, "minor", {}, -3, 7 },
        { 1, 4, "major", {}, 1, 4 },
        { 2, 5, "Custom", { 0, 2, 3, 7 }, -3, 0 },
        { 3, 3, "(no3)", {}, 2, 0 },
        { 5, 0, "maj7", {}, -8, 0 },
        { 6, 3, "7sus4", {}, -5, 0 },
        { 7, 3, "add9", {}, 2, 7 },
        { 7, 5, "m11", {}, 1, 0 },
        { 8, 0, "Custom", { 0, 2, 4, 5, 7 }, -1, 0 },
        { 8, 4, "sus2(add9)", {}, 0, 2 },
        { 9, 4, "add9", {}, 6, 0 },
        { 10, 0, "7", {}, -9, 0 },
        { 11, 0, "Custom", { 0, 4, 5 }, 0, 4 },
        { 11, 4, "Custom", { 0, 2, 7 }, 0, 2 },
        { 11, 5, "Custom", { 0, 2, 4, 7 }, 0, 0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::to_string (row.map) + "/" + std::to_string (row.row));
        const auto& r = builtInChordMaps()[static_cast<size_t> (row.map)].rows[static_cast<size_t> (row.row)];
        // Going through chordAt checks that table and custom qualities both arrive in
        // chord.quality. Column 0 is enough, because a row has one quality for all its columns.
        const Chord chord = chordAt (builtInChordMaps()[static_cast<size_t> (row.map)], row.row, 0);
        EXPECT_STREQ (chord.quality.name, row.quality);
        if (! row.custom.empty())
        {
            EXPECT_EQ (r.qualityIndex, kCustomQuality);
            // A custom quality has no table index to report.
            EXPECT_EQ (chord.qualityId, -1);
            EXPECT_EQ (intervalsOf (chord.quality), row.custom);
        }
        EXPECT_EQ (r.chainOffset, row.chainOffset);
        EXPECT_EQ (r.bassInterval, row.bassInterval);
    }
}

TEST (ChordMaps, RootsAndChords)
{
    const auto& glasshouse = builtInChordMap (0);
    const auto& vespers = builtInChordMap (1);
    // The roots in these tests fit a chain that starts at 9 and climbs five semitones a step.
    // Position 9 gives 9 + 45 = 54, and 54 mod 12 = 6.
    EXPECT_EQ (rootPcAt (glasshouse, 1, 0), 6); // chain position (-3) mod 12 = 9
    EXPECT_EQ (rootPcAt (glasshouse, 2, 3), 0);
    // Twelve steps along the chain return to the same root, so columns 3 and 15 agree. Such twins
    // are why triggerCell has to choose a column.
    EXPECT_EQ (rootPcAt (glasshouse, 2, 15), 0);
    EXPECT_EQ (rootPcAt (glasshouse, 6, 0), -1);
    EXPECT_EQ (rootPcAt (glasshouse, -1, 0), -1);

    // Offset -3 plus column 3 is chain position 0, root 9. The row's bass interval of 7 gives 9 +
    // 7 = 16, which wraps to 4.
    const Chord v = chordAt (vespers, 1, 3);
    EXPECT_EQ (v.rootPc, 9);
    EXPECT_EQ (v.bassPc, 4);
    EXPECT_EQ (v.qualityId, 5);

    for (const auto [row, col] : { std::pair { 0, 24 }, { 0, -1 }, { 6, 0 }, { -1, 3 } })
    {
        const Chord none = chordAt (glasshouse, row, col);
        EXPECT_EQ (none.rootPc, -1);
        EXPECT_FALSE (none.hasQuality);
        EXPECT_EQ (none.bassPc, -1);
    }

    ChordMap broken = glasshouse;
    // 47 names no quality. The root depends only on the offset and column, so it must survive
    // while hasQuality turns false.
    broken.rows[0].qualityIndex = 47;
    const Chord c = chordAt (broken, 0, 0);
    EXPECT_GE (c.rootPc, 0);
    EXPECT_FALSE (c.hasQuality);
}

TEST (CellAt, EveryCellCentreFindsItsCell)
{
    const auto& map = builtInChordMap (0);
    for (int row = 0; row < map.rowCount; ++row)
        for (int col = 0; col < map.columnCount; ++col)
        {
            const double x = col * kW + (map.rows[static_cast<size_t> (row)].shifted ? kW / 2 : 0.0);
            const double y = row * 1.5;
            EXPECT_EQ (cellAt (map, x, y), (GridCell { row, col }));
            // Just inside the top and bottom corners.
            EXPECT_EQ (cellAt (map, x, y - 0.99), (GridCell { row, col }));
            EXPECT_EQ (cellAt (map, x, y + 0.99), (GridCell { row, col }));
        }
}

TEST (CellAt, EdgesAndOutside)
{
    const auto& map = builtInChordMap (0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { double x, y; GridCell expected; };
    // A default GridCell means no cell was hit. The table steps just inside and just outside the
    // outer edges, then tries NaN and 1e12, which cannot be converted to an int and so must be
    // turned away before any such conversion.
    const Case cases[] = {
        { 0.0, 0.0, { 0, 0 } },          // left corner line of the shifted row's first cell, boundary accepted
        { kW / 2, -1.0, { 0, 0 } },      // top vertex
        { kW / 2, -1.01, {} },
        { -0.01, 0.0, {} },              // left of the shifted row
        { -kW / 2 - 0.01, 1.5, {} },     // left of row 1, column 0
        { -kW / 2 + 0.01, 1.5, { 1, 0 } },
        { 23 * kW + kW / 2 - 0.01, 1.5, { 1, 23 } },
        { 23 * kW + kW / 2 + 0.01, 1.5, {} },
        { 10000.0, 0.0, {} },
        { 0.0, 5 * 1.5 + 1.01, {} },     // below the last row
        { kW / 2, 0.75, { 0, 0 } },      // between rows 0 and 1 on the shifted cell's centre line
        { kW, 0.75, { 1, 1 } },          // same height, on the unshifted cell's centre line
        { nan, 0.0, {} },
        { 0.0, 1e12, {} },
        { -1e12, 0.0, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.x) + "," + std::to_string (c.y));
        EXPECT_EQ (cellAt (map, c.x, c.y), c.expected);
    }

    ChordMap empty = map;
    empty.rowCount = 0;
    // The point is the centre of cell 0, 0 in the full map, so only the row count can reject it.
    EXPECT_EQ (cellAt (empty, kW / 2, 0.0), GridCell {});
}

TEST (TriggerCell, NotesSelectRowAndNearestColumn)
{
    const auto& map = builtInChordMap (0);
    struct Case { int note; GridCell active; GridCell expected; };
    // The octave picks the row, 8 - note / 12, and note % 12 is the root to look for. Of the
    // matching columns the one nearest the active cell wins, or nearest the middle when none is
    // active. Note 107 gives row 8 - 8 = 0 and root 11. With column 9 active, columns 3 and 15 are
    // both 6 away, which is the tie. Notes 11 and 108 would fall on rows 8 and -1.
    const Case cases[] = {
        { 72, {}, { 2, 15 } },       // row 2 roots C at columns 3 and 15; 15 is nearer the middle
        { 60, {}, { 3, 13 } },       // row 3 (offset +2) roots C at columns 1 and 13
        { 72, { 2, 4 }, { 2, 3 } },  // near the chord that plays
        { 72, { 5, 9 }, { 2, 3 } },  // tie between 3 and 15 goes to the lower column
        { 107, {}, { 0, 8 } },       // row 0 (offset +2) roots B at columns 8 and 20
        { 11, {}, {} },
        { 108, {}, {} },
        { 12, {}, {} },              // row 7 is beyond the map
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.note);
        EXPECT_EQ (triggerCell (map, c.note, c.active), c.expected);
    }
}

TEST (TriggerCell, PortTriggerNotes)
{
    const auto& map = builtInChordMap (0);
    // The inverse of the trigger rule: 96 - 12 * row plus the root, so row 5 starts at 36 and row
    // 2 at 72. A cell outside the map has no note, hence -1.
    EXPECT_EQ (portTriggerNoteFor (map, { 0, 1 }), 96 + rootPcAt (map, 0, 1));
    EXPECT_EQ (portTriggerNoteFor (map, { 5, 0 }), 36 + 9);
    EXPECT_EQ (portTriggerNoteFor (map, { 2, 15 }), 72);
    EXPECT_EQ (portTriggerNoteFor (map, { 6, 0 }), -1);
    EXPECT_EQ (portTriggerNoteFor (map, { 0, 24 }), -1);
    // The note a cell records selects that cell again through the trigger input.
    for (int row = 0; row < 6; ++row)
        for (int col = 6; col < 18; ++col)
            EXPECT_EQ (triggerCell (map, portTriggerNoteFor (map, { row, col }), { row, col }), (GridCell { row, col }));
}

TEST (ChordMapSelection, ValueIsTruncatedAndClamped)
{
    LayoutPreview preview;
    std::atomic<float> value { 0.0f };
    // 11.9 tells truncation from rounding, since rounding would give 12. Values outside the range
    // stop at the first or last map, and NaN, which has no integer value, selects map 0.
    const std::pair<float, int> cases[] = { { 11.9f, 11 }, { -3.0f, 0 }, { 7.0f, 7 }, { 40.0f, 11 },
                                            { std::numeric_limits<float>::quiet_NaN(), 0 } };
    for (const auto& [v, id] : cases)
    {
        value = v;
        EXPECT_EQ (selectChordMap (&value, preview).id, id) << v;
    }
    // Without a parameter to read, the first map is used.
    EXPECT_EQ (selectChordMap (nullptr, preview).id, 0);
}

TEST (ChordMapSelection, PreviewAppliesOnlyToItsMap)
{
    LayoutPreview preview;
    std::atomic<float> value { 2.0f };

    // The copy keeps id 3, and that id ties the preview to its map.
    ChordMap edit = builtInChordMap (3);
    edit.rows[1].qualityIndex = 4;
    edit.rows[1].chainOffset = 7;
    edit.rows[1].bassInterval = 7;
    edit.rows[2].qualityIndex = kCustomQuality;
    edit.rows[2].custom.count = 0; // degrades to one interval
    edit.rows[2].custom.intervals = { 0, 0, 0, 0, 0 };
    preview.set (edit);
    EXPECT_EQ (preview.mapId(), 3);

    // Map 2 is selected while the preview belongs to map 3, so the edit must not show.
    const ChordMap two = selectChordMap (&value, preview);
    EXPECT_EQ (two.rows[1].qualityIndex, builtInChordMap (2).rows[1].qualityIndex);

    value = 3.0f;
    const ChordMap three = selectChordMap (&value, preview);
    EXPECT_EQ (three.rows[1].qualityIndex, 4);
    EXPECT_EQ (three.rows[1].chainOffset, 7);
    EXPECT_EQ (three.rows[1].bassInterval, 7);
    EXPECT_EQ (three.rows[2].qualityIndex, kCustomQuality);
    EXPECT_EQ (three.rows[2].custom.count, 1);
    EXPECT_STREQ (three.rows[2].custom.name, "Custom");
    // At least one interval has to remain, so whoever plays the chord finds a note in it.
    EXPECT_EQ (chordAt (three, 2, 0).quality.count, 1);
    EXPECT_EQ (three.rows[0].qualityIndex, builtInChordMap (3).rows[0].qualityIndex);

    // The preview survives a change of map and applies again when its map returns.
    value = 5.0f;
    EXPECT_EQ (selectChordMap (&value, preview).rows[1].qualityIndex, builtInChordMap (5).rows[1].qualityIndex);
    value = 3.0f;
    EXPECT_EQ (selectChordMap (&value, preview).rows[1].qualityIndex, 4);

    // Clearing restores the built-in rows even though map 3 is still selected.
    preview.clear();
    EXPECT_EQ (preview.mapId(), -1);
    EXPECT_EQ (selectChordMap (&value, preview).rows[1].qualityIndex, builtInChordMap (3).rows[1].qualityIndex);
}

TEST (ChordMapSelection, ConcurrentReadsNeverMixTwoPreviews)
{
    LayoutPreview preview;
    std::atomic<float> value { 0.0f };
    // Both edits keep id 0, the selected map, so each one applies as soon as it is set. They
    // differ in all six rows, so a read torn between them would show 5 and -5 together.
    ChordMap a = builtInChordMap (0), b = builtInChordMap (0);
    for (int r = 0; r < 6; ++r)
    {
        a.rows[static_cast<size_t> (r)].chainOffset = 5;
        b.rows[static_cast<size_t> (r)].chainOffset = -5;
    }
    std::atomic<bool> stop { false };
    std::thread writer ([&]
    {
        for (int i = 0; i < 200000; ++i)
            preview.set (i % 2 == 0 ? a : b);
        stop = true;
    });
    // Every read is the plain map, all of a or all of b.
    auto sameOffsets = [] (const ChordMap& x, const ChordMap& y)
    {
        for (size_t r = 0; r < 6; ++r)
            if (x.rows[r].chainOffset != y.rows[r].chainOffset)
                return false;
        return true;
    };
    int mixed = 0, reads = 0;
    // The writer may finish before the first pass; the second condition still forces one read, so
    // the test cannot succeed without checking anything.
    while (! stop.load() || reads == 0)
    {
        const ChordMap m = selectChordMap (&value, preview);
        // The plain map counts as valid because a read can come before the first set. The
        // conditional binds looser than ||, so 1 is added only when all three comparisons fail.
        mixed += sameOffsets (m, a) || sameOffsets (m, b) || sameOffsets (m, builtInChordMap (0)) ? 0 : 1;
        ++reads;
    }
    // The thread refers to locals of this test, so it has to end before they go out of scope.
    writer.join();
    EXPECT_EQ (mixed, 0);
}
