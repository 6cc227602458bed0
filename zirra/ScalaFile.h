#pragma once

#include "zirra/Tuning.h"

#include <cstdint>
#include <optional>
#include <string>

namespace marvane::zirra
{
/** What reading a Scala (.scl) text gives: the scale, or an error text with the 1-based line it
    is about (0 when it concerns no line). The description is filled whenever it was reached. */
struct ScalaReadResult
{
    bool ok = false;
    std::string description;
    Scale scale {};
    std::string error;
    uint32_t line = 0;
};

/** The address of the maker's page about the scale tool, written into the third header line of
    exported files (readers ignore it). A setting: empty until the maker publishes such a page. */
inline std::string scalaToolPageAddress;

/** Scala text of a scale: the standard body (degrees 1..n-1 and the period) plus three marker
    comment lines that carry the exact definition, blends included. Lines end in "\n". */
std::string writeScalaFile (const std::string& name, const Scale& scale,
                            const std::string& toolPageAddress = scalaToolPageAddress);

/** Reads any Scala text within ZIRRA's limits. The marker definition wins when the body agrees
    with it, either degree for degree or laid over the 12 keys of the keyboard. Never throws. */
ScalaReadResult readScalaFile (const std::string& text);

/** The line trimmed of blanks and tab..carriage return at both ends, cut at its first blank or tab. */
std::string scalaFirstField (const std::string& line);

/** A finite decimal number that uses the whole text (C strtod rules, '.' as decimal point). */
std::optional<double> parseScalaNumber (const std::string& text);

/** The normalised definition carried by the marker lines, when all three are present and valid. */
std::optional<Scale> readScalaMarkers (const std::string& text);
} // namespace marvane::zirra
