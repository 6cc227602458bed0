/*
 * Writes chord maps as JSON for the page and reads an edited layout back. On the way out each
 * row's quality is looked up, either in the shared table or in the row's own custom entry, and its
 * intervals are listed as integers. On the way in the layout must name the selected map and match
 * its row count; its rows are then laid over a copy of the factory map, so the name, schema
 * version and column count never come from the page. Row numbers pass through one tolerant
 * conversion before they are clamped or replaced.
 */
#include "dravlen/LayoutJson.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace marvane::dravlen
{
namespace
{
juce::var intList (const uint8_t* values, int count)
{
    juce::Array<juce::var> list;
    for (int i = 0; i < count; ++i)
        list.add (static_cast<int> (values[i]));
    return list;
}

juce::var soundingIntervals (const ChordQuality& q) { return intList (q.intervals.data(), q.count); }

juce::var glyphIntervals (const ChordQuality& q)
{
    // A quality without glyph intervals of its own is drawn with the ones it sounds.
    return q.glyphCount > 0 ? intList (q.glyphIntervals.data(), q.glyphCount) : soundingIntervals (q);
}

const ChordQuality* rowQuality (const ChordMapRow& row)
{
    // For a custom quality the pointer leads into the row itself, so it is valid only while that
    // row lives. An index that is neither custom nor in the table gives null, which callers must
    // expect.
    if (row.qualityIndex == kCustomQuality)
        return &row.custom;
    if (row.qualityIndex < kQualityCount)
        return &chordQualities()[row.qualityIndex];
    return nullptr;
}

// Page numbers may be anything JSON holds: huge, fractional, text or missing. Truncated toward
// zero and held inside the int range, so no conversion overflows.
int intOf (const juce::var& v)
{
    // Text is parsed as a number, so "7" gives 7, while text without a number and a missing value
    // give 0. -2.7 becomes -2 and 1e12 becomes the largest int.
    const double d = v.isString() ? v.toString().getDoubleValue() : static_cast<double> (v);
    if (! std::isfinite (d))
        return 0;
    constexpr double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    return static_cast<int> (std::trunc (std::clamp (d, lo, hi)));
}

// 1..5 intervals in 0..22, rising from 0, no pitch class twice.
bool readCustomIntervals (const juce::var& list, ChordQuality& quality)
{
    const auto* values = list.getArray();
    if (values == nullptr || values->isEmpty() || values->size() > 5)
        return false;
    int previous = -1;
    bool pitchClassUsed[12] {};
    for (int i = 0; i < values->size(); ++i)
    {
        const int v = intOf (values->getReference (i));
        // The range tests come first because v also indexes pitchClassUsed. 0, 4, 7, 14 passes,
        // with 14 falling on pitch class 2; 0, 4, 7, 16 fails because 16 falls on 4 again.
        if (v < 0 || v > 22 || v <= previous || (i == 0 && v != 0) || pitchClassUsed[v % 12])
            return false;
        pitchClassUsed[v % 12] = true;
        previous = v;
        // Intervals are stored as they are checked, so a refused list leaves the quality partly
        // filled and the caller has to clear it.
        quality.intervals[static_cast<size_t> (i)] = static_cast<uint8_t> (v);
    }
    quality.count = static_cast<uint8_t> (values->size());
    quality.name = "Custom";
    quality.codeName = "";
    quality.glyphCount = 0;
    return true;
}

void readRow (const juce::var& source, ChordMapRow& row)
{
    row.custom = {};
    const int q = intOf (source["qualityId"]);
    // -1 is the id layoutToVar writes for a custom quality. If its intervals are refused the row
    // falls back to quality 0; other ids are clamped into the table.
    if (q == -1 && readCustomIntervals (source["intervals"], row.custom))
        row.qualityIndex = kCustomQuality;
    else
    {
        // Removes whatever a refused interval list left behind.
        row.custom = {};
        row.qualityIndex = static_cast<uint8_t> (q == -1 ? 0 : std::clamp (q, 0, kQualityCount - 1));
    }
    row.chainOffset = static_cast<int8_t> (std::clamp (intOf (source["chainOffset"]), -12, 12));
    row.shifted = static_cast<bool> (source["shifted"]) ? 1 : 0;

    const int bass = intOf (source["bassInterval"]);
    // The quality must be settled before this lookup. The index is now either custom or within the
    // table, so the pointer is not null.
    const auto* quality = rowQuality (row);
    // The bass has to be a note the chord sounds: with intervals 0, 4, 7 a bass of 7 stays and a
    // bass of 5 becomes 0.
    const bool sounds = std::find (quality->intervals.begin(), quality->intervals.begin() + quality->count, bass)
                        != quality->intervals.begin() + quality->count;
    row.bassInterval = static_cast<int8_t> (sounds ? bass : 0);
}
} // namespace

juce::var layoutToVar (const ChordMap& map)
{
    juce::Array<juce::var> fourths;
    for (int pc : kFourths)
        fourths.add (pc);

    juce::Array<juce::var> rows;
    for (int r = 0; r < std::min<int> (map.rowCount, kMaxRows); ++r)
    {
        const auto& row = map.rows[static_cast<size_t> (r)];
        const auto* quality = rowQuality (row);
        // Such a row is left out, so "rows" can be shorter than the "rowCount" written below.
        if (quality == nullptr)
            continue;
        auto* o = new juce::DynamicObject();
        o->setProperty ("qualityId", row.qualityIndex == kCustomQuality ? -1 : static_cast<int> (row.qualityIndex));
        o->setProperty ("name", row.qualityIndex == kCustomQuality ? juce::String ("Custom") : juce::String (quality->name));
        o->setProperty ("chainOffset", static_cast<int> (row.chainOffset));
        o->setProperty ("shifted", row.shifted != 0);
        o->setProperty ("bassInterval", static_cast<int> (row.bassInterval));
        o->setProperty ("noteCount", static_cast<int> (quality->count));
        o->setProperty ("intervals", soundingIntervals (*quality));
        o->setProperty ("glyphIntervals", glyphIntervals (*quality));
        rows.add (juce::var (o));
    }

    auto* o = new juce::DynamicObject();
    o->setProperty ("id", static_cast<int> (map.id));
    o->setProperty ("name", juce::String (map.name));
    o->setProperty ("schemaVersion", static_cast<int> (map.schemaVersion));
    o->setProperty ("rowCount", static_cast<int> (map.rowCount));
    o->setProperty ("columnCount", static_cast<int> (map.columnCount));
    o->setProperty ("fourths", fourths);
    o->setProperty ("rows", rows);
    return juce::var (o);
}

juce::var layoutLibraryToVar()
{
    juce::Array<juce::var> layouts;
    for (const auto& map : builtInChordMaps())
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", static_cast<int> (map.id));
        o->setProperty ("name", juce::String (map.name));
        layouts.add (juce::var (o));
    }

    juce::Array<juce::var> qualities;
    const auto& table = chordQualities();
    for (int i = 0; i < kQualityCount; ++i)
    {
        const auto& q = table[static_cast<size_t> (i)];
        auto* o = new juce::DynamicObject();
        // The id is the position in the table, the same number a row sends as "qualityId".
        o->setProperty ("id", i);
        o->setProperty ("name", juce::String (q.name));
        o->setProperty ("codeName", juce::String (q.codeName));
        o->setProperty ("intervals", soundingIntervals (q));
        o->setProperty ("glyphIntervals", glyphIntervals (q));
        qualities.add (juce::var (o));
    }

    auto* o = new juce::DynamicObject();
    o->setProperty ("layouts", layouts);
    o->setProperty ("qualities", qualities);
    return juce::var (o);
}

std::optional<ChordMap> layoutFromVar (const juce::var& layout, int selectedMapId)
{
    if (layout.getDynamicObject() == nullptr)
        return std::nullopt;
    const int id = intOf (layout["id"]);
    const auto& maps = builtInChordMaps();
    const auto factory = std::find_if (maps.begin(), maps.end(), [id] (const ChordMap& m) { return m.id == id; });
    const auto* rows = layout["rows"].getArray();
    // The search result is tested first because the last condition reads through it. Comparing
    // with the selected id refuses an edit that was made for a map no longer selected.
    if (factory == maps.end() || id != selectedMapId || rows == nullptr || rows->size() != factory->rowCount)
        return std::nullopt;

    ChordMap edited = *factory;
    // An entry that is not an object keeps its factory row. An object replaces the whole row, so a
    // number it lacks is read as 0 rather than kept from the factory.
    for (int r = 0; r < std::min<int> (edited.rowCount, kMaxRows); ++r)
        if (const auto& source = rows->getReference (r); source.getDynamicObject() != nullptr)
            readRow (source, edited.rows[static_cast<size_t> (r)]);
    return edited;
}
} // namespace marvane::dravlen
