#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace marvane::dravlen
{
/** One chord quality: the intervals that sound and, for extended chords that leave a tone out,
    the fuller spelling the page draws. Names point at string literals, so the record copies
    without allocating. */
struct ChordQuality
{
    const char* name = "";
    std::array<uint8_t, 5> intervals {};
    uint8_t count = 0;
    const char* codeName = "";
    std::array<uint8_t, 7> glyphIntervals {};
    uint8_t glyphCount = 0;
};

/** One row of a chord map. qualityIndex 255 means the row carries its own quality in custom. */
struct ChordMapRow
{
    uint8_t qualityIndex = 0;
    int8_t chainOffset = 0;
    uint8_t shifted = 0;
    int8_t bassInterval = 0;
    ChordQuality custom {};
};

inline constexpr int kMaxRows = 8;
inline constexpr int kQualityCount = 47;
inline constexpr int kChordMapCount = 12;
inline constexpr uint8_t kCustomQuality = 255;

/** A chord map, a plain value: callers on the audio thread get their own copy. */
struct ChordMap
{
    uint8_t id = 0;
    const char* name = "";
    uint32_t schemaVersion = 1;
    std::array<ChordMapRow, kMaxRows> rows {};
    uint8_t rowCount = 0;
    uint8_t columnCount = 0;
};

/** The chain of fourths: moving one column right moves the root up a fourth. */
inline constexpr std::array<int, 12> kFourths { 9, 2, 7, 0, 5, 10, 3, 8, 1, 6, 11, 4 };

const std::array<ChordQuality, kQualityCount>& chordQualities();
const std::array<ChordMap, kChordMapCount>& builtInChordMaps();

/** The built-in map with this id, or map 0 when no map has it. */
const ChordMap& builtInChordMap (int id);

/** A chord at a grid position. qualityId is the table index, -1 for a row's own quality;
    hasQuality is false when the position plays nothing. */
struct Chord
{
    int rootPc = -1;
    bool hasQuality = false;
    ChordQuality quality {};
    int qualityId = -1;
    int bassPc = -1;
};

struct GridCell
{
    int row = -1;
    int col = -1;
    bool operator== (const GridCell&) const = default;
};

/** Root pitch class 0..11 at (row, col); -1 when the row is outside the map. */
int rootPcAt (const ChordMap& map, int row, int col);

/** The chord at (row, col); rootPc -1 and no quality outside the grid. */
Chord chordAt (const ChordMap& map, int row, int col);

/** The cell of the hexagonal grid under a touch at (x, y) in grid units; row -1 for none. */
GridCell cellAt (const ChordMap& map, double x, double y);

/** The cell a trigger note selects: row from the octave, column with the note's root nearest to
    the active column (or the middle when no cell is active). row -1 when the note selects none. */
GridCell triggerCell (const ChordMap& map, int triggerValue, GridCell activeCell);

/** The note that stands for a cell on a recorded trigger track (row 0 highest); -1 for none. */
int portTriggerNoteFor (const ChordMap& map, GridCell cell);
} // namespace marvane::dravlen
