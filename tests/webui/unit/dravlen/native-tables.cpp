// Prints the native rules the page has to match, as JSON: the hit test (cellAt) over a table of
// points and grid shapes, the roll offsets (rippleOffsets), the quality table and the built-in
// maps in the layout form the page reads. The page tests compare against native-tables.json.
// Regenerate from the work tree root:
//   g++ -std=c++20 -O1 -I. tests/webui/unit/dravlen/native-tables.cpp dravlen/ChordTables.cpp \
//       dravlen/GlideRoll.cpp -o /tmp/native-tables && /tmp/native-tables > tests/webui/unit/dravlen/native-tables.json
#include "dravlen/ChordTables.h"
#include "dravlen/GlideRoll.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace marvane::dravlen;

namespace
{
std::string num (double v)
{
    if (std::isnan (v))
        return "null";
    char buf[64];
    // The shortest text that reads back as the same double.
    const auto end = std::to_chars (buf, buf + sizeof buf, v).ptr;
    return std::string (buf, end);
}

std::string ints (const uint8_t* v, int n)
{
    std::string s = "[";
    for (int i = 0; i < n; ++i)
        s += (i ? "," : "") + std::to_string ((int) v[i]);
    return s + "]";
}

const ChordQuality& rowQuality (const ChordMapRow& row)
{
    return row.qualityIndex == kCustomQuality ? row.custom : chordQualities()[row.qualityIndex];
}

std::string layoutJson (const ChordMap& map)
{
    std::string s = "{\"id\":" + std::to_string ((int) map.id) + ",\"name\":\"" + map.name + "\",\"schemaVersion\":1,\"rowCount\":"
                    + std::to_string ((int) map.rowCount) + ",\"columnCount\":" + std::to_string ((int) map.columnCount)
                    + ",\"fourths\":[9,2,7,0,5,10,3,8,1,6,11,4],\"rows\":[";
    for (int r = 0; r < map.rowCount; ++r)
    {
        const auto& row = map.rows[(size_t) r];
        const auto& q = rowQuality (row);
        const bool custom = row.qualityIndex == kCustomQuality;
        s += std::string (r ? "," : "") + "{\"qualityId\":" + std::to_string (custom ? -1 : (int) row.qualityIndex)
             + ",\"name\":\"" + (custom ? "Custom" : q.name) + "\",\"chainOffset\":" + std::to_string ((int) row.chainOffset)
             + ",\"shifted\":" + (row.shifted ? "true" : "false") + ",\"bassInterval\":" + std::to_string ((int) row.bassInterval)
             + ",\"noteCount\":" + std::to_string ((int) q.count) + ",\"intervals\":" + ints (q.intervals.data(), q.count)
             + ",\"glyphIntervals\":"
             + (q.glyphCount > 0 ? ints (q.glyphIntervals.data(), q.glyphCount) : ints (q.intervals.data(), q.count)) + "}";
    }
    return s + "]}";
}

ChordMap shapedMap (std::vector<int> shifted, int columns)
{
    ChordMap map;
    map.name = "Shape";
    for (size_t r = 0; r < shifted.size(); ++r)
        map.rows[r].shifted = (uint8_t) shifted[r];
    map.rowCount = (uint8_t) shifted.size();
    map.columnCount = (uint8_t) columns;
    return map;
}

void hitTable (const ChordMap& map, bool& first)
{
    constexpr double w = 1.7320508075688772;
    std::vector<std::pair<double, double>> points;
    // A lattice over the grid and a margin around it, off the cell pattern's own period.
    // Five columns show every case; the corners below cover the rest of the grid.
    const double xMax = std::min<int> (map.columnCount, 5) * w + 1.5, yMax = (map.rowCount - 1) * 1.5 + 2.0;
    for (double y = -2.0; y <= yMax; y += 0.211)
        for (double x = -2.0; x <= xMax; x += 0.283)
            points.push_back ({ x, y });
    // Corners and edge midpoints of every cell: the points where neighbours meet.
    for (int r = 0; r < map.rowCount; ++r)
        for (int c = 0; c < map.columnCount; ++c)
        {
            const double cx = c * w + (map.rows[(size_t) r].shifted ? w / 2 : 0.0), cy = r * 1.5;
            for (int k = 0; k < 6; ++k)
            {
                const double a = (60.0 * k - 30.0) * 3.14159265358979323846 / 180.0;
                const double b = (60.0 * (k + 1) - 30.0) * 3.14159265358979323846 / 180.0;
                points.push_back ({ cx + std::cos (a), cy + std::sin (a) });
                points.push_back ({ cx + (std::cos (a) + std::cos (b)) / 2, cy + (std::sin (a) + std::sin (b)) / 2 });
            }
            points.push_back ({ cx, cy });
        }
    points.push_back ({ 10000.0, 0.0 });
    points.push_back ({ -1000.0, -1000.0 });
    points.push_back ({ 1000.0, 1000.0 });

    std::printf ("%s{\"layout\":%s,\"points\":[", first ? "" : ",", layoutJson (map).c_str());
    first = false;
    for (size_t i = 0; i < points.size(); ++i)
    {
        const auto cell = cellAt (map, points[i].first, points[i].second);
        std::printf ("%s[%s,%s,%d,%d]", i ? "," : "", num (points[i].first).c_str(), num (points[i].second).c_str(), cell.row, cell.col);
    }
    std::printf ("]}");
}
} // namespace

int main()
{
    std::printf ("{\"hits\":[");
    bool first = true;
    hitTable (builtInChordMap (0), first);
    hitTable (shapedMap ({ 0, 1, 1 }, 4), first);
    hitTable (shapedMap ({ 1, 0, 1, 0, 1, 0, 1, 0 }, 3), first);
    hitTable (shapedMap ({ 0 }, 2), first);
    std::printf ("],\"ripple\":[");
    const double amounts[] = { 0.0, 0.05, 0.2, 1.0 / 3.0, 0.34, 0.5, 0.6, 2.0 / 3.0, 0.7, 0.85, 0.999, 1.0, 1.7, -0.3 };
    const uint32_t seeds[] = { 1024u, 0u, 7u, 123456789u, 4294967295u };
    first = true;
    for (double a : amounts)
        for (int n = 0; n <= 6; ++n)
            for (uint32_t seed : seeds)
            {
                const auto o = roll::rippleOffsets (a, n, seed);
                std::printf ("%s{\"amount\":%s,\"voices\":%d,\"seed\":%u,\"delays\":[", first ? "" : ",", num (a).c_str(), n, seed);
                first = false;
                for (int i = 0; i < std::min (n, kVoiceSlots); ++i)
                    std::printf ("%s%s", i ? "," : "", num (o[(size_t) i]).c_str());
                std::printf ("]}");
            }
    std::printf ("],\"qualities\":[");
    const auto& table = chordQualities();
    for (int i = 0; i < kQualityCount; ++i)
    {
        const auto& q = table[(size_t) i];
        std::printf ("%s{\"id\":%d,\"name\":\"%s\",\"codeName\":\"%s\",\"intervals\":%s,\"glyphIntervals\":%s}", i ? "," : "", i, q.name,
                     q.codeName, ints (q.intervals.data(), q.count).c_str(),
                     (q.glyphCount > 0 ? ints (q.glyphIntervals.data(), q.glyphCount) : ints (q.intervals.data(), q.count)).c_str());
    }
    std::printf ("],\"maps\":[");
    for (int i = 0; i < kChordMapCount; ++i)
        std::printf ("%s%s", i ? "," : "", layoutJson (builtInChordMaps()[(size_t) i]).c_str());
    std::printf ("]}\n");
}
