/*
 * Turns places on a hexagonal chord grid into chords, and back into notes, from tables built at
 * compile time. A touch goes through cellAt to a row and column, and chordAt then reads that row's
 * quality, root and bass. A trigger note takes another way in: triggerCell gets the row from its
 * octave and the column from its pitch class, and portTriggerNoteFor does the reverse. The
 * functions keep no state between calls, so they can be called in any order, and a position or
 * note that selects nothing comes back as -1 fields.
 */
#include "dravlen/ChordTables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace marvane::dravlen
{
namespace
{
// The casts narrow without a check, so the arguments must fit their 8-bit fields. The row's own
// quality stays empty, since chordAt reads it only under kCustomQuality.
constexpr ChordMapRow tableRow (int quality, int chainOffset, int shifted, int bassInterval)
{
    ChordMapRow row;
    row.qualityIndex = static_cast<uint8_t> (quality);
    row.chainOffset = static_cast<int8_t> (chainOffset);
    row.shifted = static_cast<uint8_t> (shifted);
    row.bassInterval = static_cast<int8_t> (bassInterval);
    return row;
}

// The intervals are padded with zeros to five places, so count must say how many are real: {0, 2,
// 3, 7, 0} with count 4 sounds 0, 2, 3 and 7. The glyph fields stay empty.
constexpr ChordMapRow customRow (std::array<uint8_t, 5> intervals, int count, int chainOffset, int shifted, int bassInterval)
{
    auto row = tableRow (kCustomQuality, chainOffset, shifted, bassInterval);
    row.custom.name = "Custom";
    row.custom.intervals = intervals;
    row.custom.count = static_cast<uint8_t> (count);
    return row;
}

// The row count comes from the list. Places beyond it keep default rows whose quality index 0 is a
// real chord, maj9, so readers must stop at rowCount. In a constexpr table, a list longer than
// kMaxRows fails to compile.
constexpr ChordMap builtInMap (int id, const char* name, std::initializer_list<ChordMapRow> rows)
{
    ChordMap map;
    map.id = static_cast<uint8_t> (id);
    map.name = name;
    map.schemaVersion = 1;
    int r = 0;
    for (const auto& row : rows)
        map.rows[static_cast<size_t> (r++)] = row;
    map.rowCount = static_cast<uint8_t> (r);
    // Twice round the twelve fourths, so each root appears twice in a row, twelve columns apart.
    map.columnCount = 24;
    return map;
}

// Rows 0, 2 and 4 of every built-in map are drawn half a cell to the right.
constexpr std::array<ChordQuality, kQualityCount> kQualities {{
    {"maj9", {0, 4, 7, 11, 14}, 5, "qualityMaj9", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"m7", {0, 3, 7, 10, 0}, 4, "qualityM7", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"major", {0, 4, 7, 0, 0}, 3, "qualityMajor", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"6", {0, 4, 7, 9, 0}, 4, "qualitySix", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"maj7", {0, 4, 7, 11, 0}, 4, "qualityMaj7", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"minor", {0, 3, 7, 0, 0}, 3, "qualityMinor", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"7", {0, 4, 7, 10, 0}, 4, "qualityDom7", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"m(maj7)", {0, 3, 7, 11, 0}, 4, "qualityMinMaj7", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"sus2", {0, 2, 7, 0, 0}, 3, "qualitySus2", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"sus4", {0, 5, 7, 0, 0}, 3, "qualitySus4", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"dim", {0, 3, 6, 0, 0}, 3, "qualityDim", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"dim7", {0, 3, 6, 9, 0}, 4, "qualityDim7", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"aug", {0, 4, 8, 0, 0}, 3, "qualityAug", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"m6", {0, 3, 7, 9, 0}, 4, "qualityMin6", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"add9", {0, 4, 7, 14, 0}, 4, "qualityAdd9", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"madd9", {0, 3, 7, 14, 0}, 4, "qualityMinAdd9", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"9", {0, 4, 7, 10, 14}, 5, "qualityNine", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"m9", {0, 3, 7, 10, 14}, 5, "qualityMin9", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"6/9", {0, 4, 7, 9, 14}, 5, "qualitySixNine", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"m7b5", {0, 3, 6, 10, 0}, 4, "qualityMin7b5", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"(no3)", {0, 7, 0, 0, 0}, 2, "qualityPower", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"7#9", {0, 4, 7, 10, 15}, 5, "qualityDom7Sharp9", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"7#11", {0, 4, 10, 14, 18}, 5, "qualityDom7Sharp11", {0, 4, 7, 10, 14, 18, 0}, 6},
    {"sus#4", {0, 6, 7, 0, 0}, 3, "qualitySusSharp4", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"susb2", {0, 1, 7, 0, 0}, 3, "qualitySusFlat2", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"add2", {0, 2, 4, 7, 0}, 4, "qualityAdd2", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"add4", {0, 4, 5, 7, 0}, 4, "qualityAdd4", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"add#4", {0, 4, 6, 7, 0}, 4, "qualityAddSharp4", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"add6", {0, 4, 7, 9, 0}, 4, "qualityAdd6", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"7b5", {0, 4, 6, 10, 0}, 4, "qualityDom7Flat5", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"augMaj7", {0, 4, 8, 11, 0}, 4, "qualityAugMaj7", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"aug7", {0, 4, 8, 10, 0}, 4, "qualityAug7", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"7b9", {0, 4, 7, 10, 13}, 5, "qualityDom7Flat9", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"dim7b9", {0, 3, 6, 9, 13}, 5, "qualityDim7Flat9", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"11", {0, 4, 10, 14, 17}, 5, "qualityEleven", {0, 4, 7, 10, 14, 17, 0}, 6},
    {"maj11", {0, 4, 11, 14, 17}, 5, "qualityMaj11", {0, 4, 7, 11, 14, 17, 0}, 6},
    {"m11", {0, 3, 10, 14, 17}, 5, "qualityMin11", {0, 3, 7, 10, 14, 17, 0}, 6},
    {"13", {0, 4, 10, 17, 21}, 5, "qualityThirteen", {0, 4, 7, 10, 14, 17, 21}, 7},
    {"maj13", {0, 4, 11, 17, 21}, 5, "qualityMaj13", {0, 4, 7, 11, 14, 17, 21}, 7},
    {"m13", {0, 3, 10, 17, 21}, 5, "qualityMin13", {0, 3, 7, 10, 14, 17, 21}, 7},
    {"sus2(add9)", {0, 2, 7, 0, 0}, 3, "qualitySus2Add9", {0, 2, 7, 14, 0, 0, 0}, 4},
    {"7sus4", {0, 5, 7, 10, 0}, 4, "qualityDom7Sus4", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"9sus4", {0, 5, 7, 10, 14}, 5, "qualityDom9Sus4", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"11sus4", {0, 5, 7, 10, 14}, 5, "qualityDom11Sus4", {0, 5, 7, 10, 14, 17, 0}, 6},
    {"(no5)", {0, 4, 0, 0, 0}, 2, "qualityMajorNo5", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"m(no5)", {0, 3, 0, 0, 0}, 2, "qualityMinorNo5", {0, 0, 0, 0, 0, 0, 0}, 0},
    {"(no3,no5)", {0, 0, 0, 0, 0}, 1, "qualityNo3No5", {0, 0, 0, 0, 0, 0, 0}, 0},
}};

// The first argument of tableRow is a position in kQualities, so reordering that table changes
// these chords while the names beside them stay as they were. The second shifts the row along the
// chain of fourths, the third draws it half a cell to the right, and the last puts the bass that
// many semitones above the root: 7 in the second row of Vespers is the fifth.
constexpr std::array<ChordMap, kChordMapCount> kChordMaps {{
    builtInMap(0, "Glasshouse", {
        tableRow(0, 2, 1, 0), // maj9
        tableRow(1, -3, 0, 0), // m7
        tableRow(2, 0, 1, 0), // major
        tableRow(3, 2, 0, 0), // 6
        tableRow(4, 5, 1, 0), // maj7
        tableRow(5, 0, 0, 0), // minor
    }),
    builtInMap(1, "Vespers", {
        tableRow(2, 2, 1, 0), // major
        tableRow(5, -3, 0, 7), // minor
        tableRow(2, 0, 1, 0), // major
        tableRow(5, -2, 0, 0), // minor
        tableRow(2, 1, 1, 4), // major
        tableRow(5, -1, 0, 0), // minor
    }),
    builtInMap(2, "Sunshower", {
        tableRow(3, 0, 1, 0), // 6
        tableRow(5, -3, 0, 0), // minor
        tableRow(2, 0, 1, 0), // major
        tableRow(5, -3, 0, 0), // minor
        tableRow(25, 0, 1, 0), // add2
        customRow({0, 2, 3, 7, 0}, 4, -3, 0, 0),
    }),
    builtInMap(3, "Suspended", {
        tableRow(8, 2, 1, 0), // sus2
        tableRow(9, -3, 0, 0), // sus4
        tableRow(2, 0, 1, 0), // major
        tableRow(20, 2, 0, 0), // (no3)
        tableRow(14, 5, 1, 0), // add9
        tableRow(5, 0, 0, 0), // minor
    }),
    builtInMap(4, "Signal Bloom", {
        tableRow(0, 2, 1, 0), // maj9
        tableRow(17, -3, 0, 0), // m9
        tableRow(16, 0, 1, 0), // 9
        tableRow(18, 2, 0, 0), // 6/9
        tableRow(14, 5, 1, 0), // add9
        tableRow(15, 0, 0, 0), // madd9
    }),
    builtInMap(5, "Soft Focus", {
        tableRow(4, -8, 1, 0), // maj7
        tableRow(4, -4, 0, 0), // maj7
        tableRow(4, 0, 1, 0), // maj7
        tableRow(4, 3, 0, 0), // maj7
        tableRow(4, 6, 1, 0), // maj7
        tableRow(4, 7, 0, 0), // maj7
    }),
    builtInMap(6, "Electric Relaxation", {
        tableRow(4, -7, 1, 0), // maj7
        tableRow(4, -4, 0, 0), // maj7
        tableRow(4, 0, 1, 0), // maj7
        tableRow(41, -5, 0, 0), // 7sus4
        tableRow(0, 2, 1, 0), // maj9
        tableRow(4, 5, 0, 0), // maj7
    }),
    builtInMap(7, "Afterhours", {
        tableRow(0, 2, 1, 0), // maj9
        tableRow(42, -2, 0, 0), // 9sus4
        tableRow(17, 0, 1, 0), // m9
        tableRow(14, 2, 0, 7), // add9
        tableRow(18, 4, 1, 0), // 6/9
        tableRow(36, 1, 0, 0), // m11
    }),
    builtInMap(8, "Aerial", {
        customRow({0, 2, 4, 5, 7}, 5, -1, 1, 0),
        tableRow(25, 0, 0, 0), // add2
        tableRow(26, -1, 1, 0), // add4
        tableRow(2, 0, 0, 0), // major
        tableRow(40, 0, 1, 2), // sus2(add9)
        tableRow(14, 0, 0, 0), // add9
    }),
    builtInMap(9, "Dayglo", {
        tableRow(8, 2, 1, 0), // sus2
        tableRow(9, -1, 0, 0), // sus4
        tableRow(2, 0, 1, 0), // major
        tableRow(2, 3, 0, 0), // major
        tableRow(14, 6, 1, 0), // add9
        tableRow(5, 1, 0, 0), // minor
    }),
    builtInMap(10, "Velvet Grease", {
        tableRow(6, -9, 1, 0), // 7
        tableRow(1, 1, 0, 0), // m7
        tableRow(4, 4, 1, 0), // maj7
        tableRow(4, 2, 0, 0), // maj7
        tableRow(14, 5, 1, 0), // add9
        tableRow(14, 0, 0, 0), // add9
    }),
    builtInMap(11, "Tender Static", {
        customRow({0, 4, 5, 0, 0}, 3, 0, 1, 4),
        customRow({0, 2, 4, 0, 0}, 3, 0, 0, 0),
        customRow({0, 2, 5, 0, 0}, 3, 0, 1, 0),
        customRow({0, 4, 7, 0, 0}, 3, 0, 0, 0),
        customRow({0, 2, 7, 0, 0}, 3, 0, 1, 2),
        customRow({0, 2, 4, 7, 0}, 4, 0, 0, 0),
    }),
}};

// The remainder in C++ takes the sign of the value, and a negative one cannot index a table: -3 %
// 12 is -3, which becomes 9 here.
int positiveMod (int value, int modulus)
{
    const int r = value % modulus;
    return r < 0 ? r + modulus : r;
}

// Halves go away from zero on both sides: 0.5 gives 1 and -0.5 gives -1.
double roundHalfAway (double v) { return std::round (v); }
} // namespace

// The reference is to a constant table that lives as long as the program, so callers may keep it.
const std::array<ChordQuality, kQualityCount>& chordQualities() { return kQualities; }
const std::array<ChordMap, kChordMapCount>& builtInChordMaps() { return kChordMaps; }

// Searches by id instead of indexing, so any int may be passed and the order of the table does not
// matter.
const ChordMap& builtInChordMap (int id)
{
    for (const auto& map : kChordMaps)
        if (map.id == id)
            return map;
    return kChordMaps[0];
}

// The column is not checked but wraps round the twelve fourths, so callers must test it
// themselves. In Glasshouse, row 0 has offset 2, so column 0 reads kFourths[2], which is 7.
int rootPcAt (const ChordMap& map, int row, int col)
{
    if (row < 0 || row >= map.rowCount || row >= kMaxRows)
        return -1;
    return kFourths[static_cast<size_t> (positiveMod (map.rows[static_cast<size_t> (row)].chainOffset + col, 12))];
}

// A row whose quality index is neither in the table nor kCustomQuality still gets a root and a
// bass, so callers must test hasQuality before they use the quality.
Chord chordAt (const ChordMap& map, int row, int col)
{
    Chord chord;
    if (row < 0 || row >= map.rowCount || row >= kMaxRows || col < 0 || col >= map.columnCount)
        return chord;

    const auto& mapRow = map.rows[static_cast<size_t> (row)];
    chord.rootPc = rootPcAt (map, row, col);
    if (mapRow.qualityIndex == kCustomQuality)
    {
        chord.hasQuality = true;
        chord.quality = mapRow.custom;
        chord.qualityId = -1;
    }
    else if (mapRow.qualityIndex < kQualityCount)
    {
        chord.hasQuality = true;
        chord.quality = kQualities[mapRow.qualityIndex];
        chord.qualityId = mapRow.qualityIndex;
    }
    // The sum can pass 11: root 6 with a bass interval of 7 gives 13, which wraps to 1.
    chord.bassPc = positiveMod (chord.rootPc + mapRow.bassInterval, 12);
    return chord;
}

GridCell cellAt (const ChordMap& map, double x, double y)
{
    constexpr double w = 1.7320508075688772; // sqrt(3): pointy-top hexagons of circumradius 1
    constexpr double h = 2.0;
    constexpr double rowPitch = 0.75 * h;

    // Written as a negated range test because every comparison with NaN is false, so a NaN
    // coordinate is turned away here too.
    if (! (x > -1e12 && x < 1e12 && y > -1e12 && y < 1e12) || map.rowCount == 0 || map.columnCount == 0)
        return {};

    const int rowCount = std::min<int> (map.rowCount, kMaxRows);
    const int r0 = static_cast<int> (roundHalfAway (y / rowPitch));
    // Rows are 1.5 apart but hexagons are 2 high, so neighbouring rows overlap and the nearest row
    // can be the wrong one. At y = 0.8 the rounding gives row 1, yet on the centre line of a row 0
    // cell the touch is still in row 0, whose limit there is 1.
    for (int row = r0 - 1; row <= r0 + 1; ++row)
    {
        if (row < 0 || row >= rowCount)
            continue;
        const double offset = map.rows[static_cast<size_t> (row)].shifted != 0 ? w / 2 : 0.0;
        const int c0 = static_cast<int> (roundHalfAway ((x - offset) / w));
        // The edge tests include the edge itself, so a touch on a shared edge goes to the first
        // cell tried: the lower row, then the lower column.
        for (int col = c0 - 1; col <= c0 + 1; ++col)
        {
            if (col < 0 || col >= map.columnCount)
                continue;
            const double dx = std::abs (x - (col * w + offset));
            // The hexagon's slanted edges: the allowed vertical distance shrinks from h/2 at the
            // centre line to h/4 at the side corners.
            if (dx <= w / 2 && std::abs (y - row * rowPitch) <= h / 2 - (h / 4) / (w / 2) * dx)
                return { row, col };
        }
    }
    return {};
}

GridCell triggerCell (const ChordMap& map, int triggerValue, GridCell activeCell)
{
    const int v = triggerValue - 12;
    if (v < 0 || v > 95)
        return {};
    // The highest octave is row 0. Note 105 gives v = 93, so row 7 - 7 = 0 and pitch class 9.
    const int row = 7 - v / 12;
    const int pc = v % 12;
    if (row >= map.rowCount)
        return {};

    // In Glasshouse, note 105 matches columns 10 and 22 of row 0. With no active cell the
    // reference is 12 and column 10 wins; with column 20 active, 22 wins. On a tie the strict
    // comparison keeps the lower column.
    const int reference = activeCell.row >= 0 ? activeCell.col : map.columnCount / 2;
    int best = -1;
    for (int c = 0; c < map.columnCount; ++c)
        if (rootPcAt (map, row, c) == pc && (best < 0 || std::abs (c - reference) < std::abs (best - reference)))
            best = c;
    if (best < 0)
        return {};
    return { row, best };
}

// Keeps the row and root but not the column: columns 10 and 22 of row 0 in Glasshouse both give 9
// + 8 * 12 = 105. Feeding the note to triggerCell therefore returns the same row, but perhaps the
// other column with that root. Results lie between 12 and 107, the range triggerCell accepts.
int portTriggerNoteFor (const ChordMap& map, GridCell cell)
{
    if (cell.row < 0 || cell.row >= map.rowCount || cell.col < 0 || cell.col >= map.columnCount || cell.row >= 8)
        return -1;
    const int pc = rootPcAt (map, cell.row, cell.col);
    if (pc < 0 || pc > 11)
        return -1;
    return pc + (8 - cell.row) * 12;
}
} // namespace marvane::dravlen
