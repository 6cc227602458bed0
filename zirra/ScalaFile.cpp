/*
 * Converts a scale to Scala text and back. The writer emits a plain body of pitches plus three
 * marker comments with degrees, period and blends, since the body has no place for blends. The
 * reader parses markers and body separately and compares them: if both describe the same pitches
 * the marker definition is taken, otherwise the body is used with blends of 0.5. Numbers are
 * parsed and printed independently of the process locale, and scales pass through normaliseScale
 * in both directions.
 */
#include "zirra/ScalaFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <numeric>
#include <vector>

namespace marvane::zirra
{
namespace
{
constexpr const char* degreesMarker = "! @MARVANE DEGREES ";
constexpr const char* periodMarker = "! @MARVANE PERIOD ";
constexpr const char* blendsMarker = "! @MARVANE BLENDS ";
// In cents. It has to stay wider than the rounding of the body, which writeScalaFile prints with 6
// decimals against 8 in the markers, or an unchanged export would not match its own markers.
constexpr double agreementTolerance = 0.0001;
constexpr int maxMarkerNotes = 12 * maxScaleDegrees;

bool isTrimmable (char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trimmed (const std::string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && isTrimmable (text[begin]))
        ++begin;
    while (end > begin && isTrimmable (text[end - 1]))
        --end;
    return text.substr (begin, end - begin);
}

// The 1-based position in the file travels with the text, because readScalaFile drops comment
// lines but reports errors by physical line.
struct Line
{
    uint32_t number;
    std::string text;
};

// Physical lines split at "\n"; a final "\n" ends the last line rather than opening an empty one.
std::vector<Line> splitLines (const std::string& text)
{
    std::vector<Line> lines;
    size_t start = 0;
    uint32_t number = 1;
    while (start < text.size())
    {
        const auto end = text.find ('\n', start);
        if (end == std::string::npos)
        {
            lines.push_back ({ number, text.substr (start) });
            break;
        }
        lines.push_back ({ number++, text.substr (start, end - start) });
        start = end + 1;
    }
    return lines;
}

// printf-style fixed notation with a '.' whatever the process locale.
std::string fixed (double value, int places)
{
    char buffer[400];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, places);
    if (result.ec != std::errc())
        return "0";
    return std::string (buffer, result.ptr);
}

std::string joined (const double* values, uint64_t count, int places)
{
    std::string text;
    for (uint64_t i = 0; i < count; ++i)
    {
        if (i > 0)
            text += ',';
        text += fixed (values[i], places);
    }
    return text;
}

// Needs a number between all commas: "0,200," ends in an empty piece, so the whole list is refused
// rather than shortened.
std::optional<std::vector<double>> parseList (const std::string& rest)
{
    std::vector<double> values;
    size_t start = 0;
    while (true)
    {
        const auto comma = rest.find (',', start);
        const auto piece = trimmed (rest.substr (start, comma == std::string::npos ? std::string::npos : comma - start));
        const auto value = parseScalaNumber (piece);
        if (! value)
            return std::nullopt;
        values.push_back (*value);
        if (comma == std::string::npos)
            return values;
        start = comma + 1;
    }
}

// Takes the double itself, as this text is built before the declared count is known to fit an int.
std::string errorCountText (double count)
{
    return fixed (std::trunc (count), 0);
}

ScalaReadResult failure (ScalaReadResult result, std::string error, uint32_t line)
{
    result.ok = false;
    result.error = std::move (error);
    result.line = line;
    return result;
}

bool near (double a, double b) noexcept { return std::abs (a - b) <= agreementTolerance; }

bool bodyAgreesWithMarkers (const std::vector<double>& pitches, const Scale& marker)
{
    const auto m = static_cast<int> (marker.count);
    const auto count = static_cast<int> (pitches.size());

    // Degree for degree: the body leaves out the tonic, so pitch k - 1 is degree k and the last
    // pitch is the period.
    if (count == m)
    {
        for (int k = 1; k < m; ++k)
            if (! near (pitches[(size_t) k - 1], marker.degrees[k]))
                return false;
        return near (pitches.back(), marker.span);
    }

    // Otherwise the body may list the keys of the keyboard. With 7 white keys per octave, m
    // degrees line up with the octave again after m / g octaves. For m = 5, g is 1 and the body
    // needs 60 keys, whose 35 white keys make 7 periods; for m = 7, 12 keys make one period.
    const int g = std::gcd (m, 7);
    if (count != 12 * m / g)
        return false;

    const TuningParams keyboard { 0, blackKeysBlend, 0.0, 60 };
    const double origin = noteToCentsBlended (60, marker, keyboard);
    for (int k = 1; k < count; ++k)
        if (! near (pitches[(size_t) k - 1], noteToCentsBlended (60 + k, marker, keyboard) - origin))
            return false;
    return near (pitches.back(), marker.span * 7.0 / g);
}
} // namespace

std::string scalaFirstField (const std::string& line)
{
    const auto text = trimmed (line);
    const auto cut = text.find_first_of (" \t");
    return cut == std::string::npos ? text : text.substr (0, cut);
}

std::optional<double> parseScalaNumber (const std::string& text)
{
    // strtod in the "C" locale: a host may have set a locale with a decimal comma.
    static const locale_t cLocale = newlocale (LC_ALL_MASK, "C", static_cast<locale_t> (nullptr));
    if (text.empty() || cLocale == static_cast<locale_t> (nullptr))
        return std::nullopt;
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = strtod_l (begin, &end, cLocale);
    // The end check refuses trailing text such as "12x"; isfinite refuses "inf", "nan" and
    // overflow such as "1e999".
    if (end != begin + text.size() || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

std::optional<Scale> readScalaMarkers (const std::string& text)
{
    std::optional<std::vector<double>> degrees, blends;
    std::optional<double> period;
    bool haveDegrees = false, haveBlends = false, havePeriod = false;

    const auto restAfter = [] (const std::string& line, const char* marker) -> std::optional<std::string>
    {
        const std::string prefix (marker);
        if (line.size() < prefix.size() || line.compare (0, prefix.size(), prefix) != 0)
            return std::nullopt;
        return line.substr (prefix.size());
    };

    for (const auto& line : splitLines (text))
    {
        // Trimming removes the carriage return of "\r\n" files. It also removes the blank that
        // ends a marker without a value, so such a line no longer matches its prefix. If a marker
        // occurs twice, the later line replaces the earlier.
        const auto t = trimmed (line.text);
        if (auto rest = restAfter (t, degreesMarker))
        {
            haveDegrees = ! rest->empty();
            degrees = haveDegrees ? parseList (*rest) : std::nullopt;
        }
        else if (auto restP = restAfter (t, periodMarker))
        {
            havePeriod = ! restP->empty();
            period = havePeriod ? parseScalaNumber (trimmed (*restP)) : std::nullopt;
        }
        else if (auto restB = restAfter (t, blendsMarker))
        {
            haveBlends = ! restB->empty();
            blends = haveBlends ? parseList (*restB) : std::nullopt;
        }
    }

    if (! haveDegrees || ! haveBlends || ! havePeriod || ! degrees || ! blends || ! period)
        return std::nullopt;
    if (degrees->empty() || degrees->size() > (size_t) maxScaleDegrees || blends->size() != degrees->size())
        return std::nullopt;
    // The tonic must be 0 and the period above the last degree. Falling degrees in between still
    // pass and are levelled by normaliseScale.
    if (std::abs ((*degrees)[0]) > 0.0 || ! (*period > degrees->back()))
        return std::nullopt;

    Scale raw {};
    raw.count = degrees->size();
    raw.span = *period;
    for (size_t i = 0; i < degrees->size(); ++i)
    {
        raw.degrees[i] = (*degrees)[i];
        raw.blends[i] = static_cast<float> ((*blends)[i]);
    }
    Scale scale {};
    normaliseScale (raw, scale);
    return scale;
}

std::string writeScalaFile (const std::string& name, const Scale& input, const std::string& toolPageAddress)
{
    Scale scale {};
    // Bounds n to 1..maxScaleDegrees, which keeps the blends copy below inside its array, and lets
    // markers and body print the same values.
    normaliseScale (input, scale);
    const auto n = scale.count;

    // A line break inside the name would split the header and the body; a leading "!" would make
    // the description line a comment.
    std::string safeName = name;
    std::replace (safeName.begin(), safeName.end(), '\r', ' ');
    std::replace (safeName.begin(), safeName.end(), '\n', ' ');
    const std::string descriptionLine = (! safeName.empty() && safeName[0] == '!') ? " " + safeName : safeName;

    double blends[maxScaleDegrees] {};
    for (uint64_t i = 0; i < n; ++i)
        blends[i] = scale.blends[i];

    std::string text;
    const auto line = [&text] (const char* prefix, const std::string& rest = {})
    {
        text += prefix;
        text += rest;
        text += '\n';
    };
    line ("! ", safeName + ".scl");
    line ("! Created using ZIRRA by Marvane");
    line ("! ", toolPageAddress);
    line ("! @MARVANE ZIRRA-SCALE 1");
    line (degreesMarker, joined (scale.degrees, n, 8));
    line (periodMarker, fixed (scale.span, 8));
    line (blendsMarker, joined (blends, n, 8));
    line ("!");
    line ("", descriptionLine);
    // The count covers degrees 1 to n - 1 plus the period: a scale of 7 degrees writes 6 degree
    // lines and the period.
    line (" ", std::to_string (n));
    line ("!");
    for (uint64_t k = 1; k < n; ++k)
        line (" ", fixed (scale.degrees[k], 6));
    line (" ", fixed (scale.span, 6));
    return text;
}

ScalaReadResult readScalaFile (const std::string& text)
{
    ScalaReadResult result;
    const auto marker = readScalaMarkers (text);

    std::vector<Line> content;
    // An empty line counts as content because the description may be blank, as it is when
    // writeScalaFile gets an empty name. Dropping it would turn the note count into the
    // description.
    for (auto& line : splitLines (text))
        if (line.text.empty() || line.text[0] != '!')
            content.push_back (std::move (line));

    if (content.empty())
        return failure (result, "The file has no content outside its comments.", 0);

    result.description = trimmed (content[0].text);
    if (content.size() < 2)
        return failure (result, "The file ends before its note count.", content[0].number);

    const auto& countLine = content[1];
    const auto countValue = parseScalaNumber (scalaFirstField (countLine.text));
    if (! countValue)
        return failure (result, "The note count is not a number.", countLine.number);

    // A fraction is cut off: "7.9" declares 7 notes, while "0.5" becomes 0 and is refused.
    const double declared = std::trunc (*countValue);
    const auto tooManyForZirra = [&]
    {
        return "The scale has " + errorCountText (declared) + " notes; ZIRRA supports up to "
               + std::to_string (maxScaleDegrees) + ".";
    };
    if (declared < 1.0)
        return failure (result, "The file declares no notes.", countLine.number);
    // With markers present a larger count may be the keyboard layout, so it goes on to the wider
    // limit of 12 keys per degree. Both limits must come before the cast to int, which a huge
    // count would overflow.
    if (declared > maxScaleDegrees && ! marker)
        return failure (result, tooManyForZirra(), countLine.number);
    if (declared > maxMarkerNotes)
        return failure (result, "The scale declares too many notes.", countLine.number);
    const auto count = static_cast<int> (declared);

    std::vector<double> pitches;
    // Stops once the declared number of pitches is found, so text after them is ignored.
    for (size_t i = 2; i < content.size() && (int) pitches.size() < count; ++i)
    {
        const auto field = scalaFirstField (content[i].text);
        if (field.empty())
            continue;

        std::optional<double> pitch;
        // A point marks cents; without one the field is a ratio, a whole number being over 1.
        // "701.955" is taken as it is, "3/2" gives 1200 * log2(1.5), about 701.955, and "2" gives
        // 1200.
        if (field.find ('.') != std::string::npos)
        {
            pitch = parseScalaNumber (field);
        }
        else
        {
            const auto slash = field.find ('/');
            const auto numerator = parseScalaNumber (slash == std::string::npos ? field : field.substr (0, slash));
            const auto denominator = slash == std::string::npos ? std::optional<double> (1.0)
                                                                : parseScalaNumber (field.substr (slash + 1));
            // Zero and negative terms have no usable logarithm, and the isfinite check catches a
            // quotient that overflows or shrinks to 0.
            if (numerator && denominator && *numerator > 0.0 && *denominator > 0.0)
                if (const double cents = 1200.0 * std::log2 (*numerator / *denominator); std::isfinite (cents))
                    pitch = cents;
        }
        if (! pitch)
            return failure (result, "'" + field + "' is not a cents value or a ratio.", content[i].number);
        pitches.push_back (*pitch);
    }

    const auto lastContentLine = content.back().number;
    if ((int) pitches.size() < count)
        return failure (result, "The file declares " + std::to_string (count) + " notes but contains "
                                    + std::to_string (pitches.size()) + ".",
                        lastContentLine);

    // On a match the markers supply finer values and the blends. A body edited after export no
    // longer agrees, so its own pitches are used below.
    if (marker && bodyAgreesWithMarkers (pitches, *marker))
    {
        result.ok = true;
        result.scale = *marker;
        return result;
    }

    // Reached with a large count only when markers exist but disagree with the body. The degrees
    // array cannot hold that many, so the check must precede the copy.
    if (count > maxScaleDegrees)
        return failure (result, tooManyForZirra(), countLine.number);

    Scale raw {};
    raw.count = (uint64_t) count;
    raw.degrees[0] = 0.0;
    // Pitches 200, 700 and 1200 become degrees 0, 200 and 700 with a period of 1200.
    for (int k = 1; k < count; ++k)
        raw.degrees[k] = pitches[(size_t) k - 1];
    raw.span = pitches.back();
    for (auto& blend : raw.blends)
        blend = 0.5f;
    // Checked here because normaliseScale would quietly replace such a period with the top degree
    // or 1200.
    if (! (raw.span > 0.0))
        return failure (result, "The period is not above the tonic.", lastContentLine);

    normaliseScale (raw, result.scale);
    result.ok = true;
    return result;
}
} // namespace marvane::zirra
