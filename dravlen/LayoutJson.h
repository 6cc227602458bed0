#pragma once

#include "dravlen/ChordTables.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace marvane::dravlen
{
/** The page's view of a chord map: id, name, schemaVersion, rowCount, columnCount, fourths and
    one object per row that has a quality. */
juce::var layoutToVar (const ChordMap& map);

/** The built-in maps (id and name) and the quality table, as the page lists them. */
juce::var layoutLibraryToVar();

/** An edited layout from the page, checked against the map selected now: empty when it names
    another map or has another number of rows. Otherwise the factory map with each row the page
    sent taken over, invalid values clamped or dropped to safe ones. */
std::optional<ChordMap> layoutFromVar (const juce::var& layout, int selectedMapId);
} // namespace marvane::dravlen
