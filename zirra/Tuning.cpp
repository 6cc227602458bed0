/*
 * Computes the pitch in cents of a MIDI key for a scale laid over the white keys, counted from an
 * anchor key. noteToCents handles white keys; noteToCentsBlended and mapNote place a black key
 * between the results for its two neighbours. mapNote then splits the pitch into a nearest note
 * and a bend. normaliseScale repairs a scale's values, but the mapping also guards itself against
 * bad counts and blends.
 */
#include "zirra/Tuning.h"
#include "zirra/BuiltInScales.h"

#include <algorithm>
#include <cmath>

namespace marvane::zirra
{
namespace
{
constexpr int whiteIndexOfPitchClass[12] = { 0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6 };
constexpr int pitchClassOfWhiteIndex[7] = { 0, 2, 4, 5, 7, 9, 11 };

// C++ division rounds toward zero, but keys below the anchor need rounding down: floorDiv (-1, 5)
// is -1, not 0, and positiveMod (-1, 5) is 4.
int floorDiv (int a, int b) noexcept
{
    const int q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int positiveMod (int a, int b) noexcept
{
    const int r = a % b;
    return r < 0 ? r + b : r;
}

bool isBlackKey (int key) noexcept { return whiteIndexOfPitchClass[positiveMod (key, 12)] < 0; }

// The mapping is also handed scales that never went through normaliseScale: a count outside
// 1..32 must not divide by zero or read past the degrees.
int degreeCount (const Scale& scale) noexcept
{
    return static_cast<int> (std::clamp<uint64_t> (scale.count, 1, maxScaleDegrees));
}

float blendValue (float value) noexcept
{
    // Written as a negated test so that NaN also becomes 0.
    if (! (value > 0.0f))
        return 0.0f;
    return value > 1.0f ? 1.0f : value;
}

double referenceOffsetOf (const TuningParams& params) noexcept
{
    return std::isfinite (params.referenceOffset) ? params.referenceOffset : 0.0;
}

int relativeWhiteIndex (int key, const TuningParams& params) noexcept
{
    return whiteKeyIndex (key) - whiteKeyIndex (params.anchor);
}
} // namespace

Scale initScale() noexcept
{
    return Scale {};
}

Scale scaleFromPreset (int index) noexcept
{
    const auto& row = builtInScale (index);
    auto scale = initScale();
    scale.count = row.count;
    scale.span = row.span;
    const auto filled = static_cast<int> (std::min<uint64_t> (row.count, builtInSlots));
    for (int i = 0; i < filled; ++i)
    {
        scale.degrees[i] = row.degrees[i];
        scale.blends[i] = row.blends[i];
    }
    return scale;
}

void normaliseScale (const Scale& in, Scale& out) noexcept
{
    // Working on a copy lets in and out be the same object. Falling degrees are raised to the one
    // before: 0, 200, 150 becomes 0, 200, 200.
    Scale s = in;
    s.count = std::clamp<uint64_t> (s.count, 1, maxScaleDegrees);
    const int count = static_cast<int> (s.count);

    // A degree that is not finite takes the running maximum, like a falling one.
    s.degrees[0] = 0.0;
    for (int i = 1; i < count; ++i)
    {
        const double value = s.degrees[i];
        const double previous = s.degrees[i - 1];
        s.degrees[i] = (std::isfinite (value) && value > previous) ? value : previous;
    }
    for (int i = count; i < maxScaleDegrees; ++i)
        s.degrees[i] = 0.0;

    const double top = s.degrees[count - 1];
    if (! (std::isfinite (s.span) && s.span > top))
        s.span = top > 0.0 ? top : 1200.0;

    for (auto& blend : s.blends)
        blend = blendValue (blend);

    out = s;
}

// Key 60 gives 5 * 7 + 0 = 35. A black key has no index of its own, which is why the black-key
// paths ask for key - 1 and key + 1.
int32_t whiteKeyIndex (int key) noexcept
{
    return floorDiv (key, 12) * 7 + whiteIndexOfPitchClass[positiveMod (key, 12)];
}

// With 5 degrees and anchor 60, key 72 lies 7 white keys up: degree 2, one period higher. Key 59
// lies at -1: degree 4, one period lower.
double noteToCents (int key, const Scale& scale, const TuningParams& params) noexcept
{
    const int count = degreeCount (scale);
    const int rel = relativeWhiteIndex (key, params);
    const int degree = positiveMod (rel, count);
    const int period = floorDiv (rel, count);
    return params.anchor * 100.0 + params.tonic * 100.0 + referenceOffsetOf (params)
           + period * scale.span + scale.degrees[degree];
}

int32_t noteToDegree (int key, const Scale& scale, const TuningParams& params) noexcept
{
    return positiveMod (relativeWhiteIndex (key, params), degreeCount (scale));
}

double noteToCentsBlended (int key, const Scale& scale, const TuningParams& params) noexcept
{
    if (! isBlackKey (key))
        return noteToCents (key, scale, params);

    const double lower = noteToCents (key - 1, scale, params);
    const double upper = noteToCents (key + 1, scale, params);
    switch (params.mode)
    {
        case blackKeysIgnore:  return (lower + upper) / 2.0;
        case blackKeysNearest: return lower;
        default:               break;
    }
    // The blend belongs to the degree below the gap: between 200 and 400 cents, a blend of 0.25
    // gives 250.
    return lower + (upper - lower) * blendValue (scale.blends[noteToDegree (key - 1, scale, params)]);
}

double fractionalNoteToCents (double position, const Scale& scale, const TuningParams& params) noexcept
{
    return detail::interpolateKeys (position, [&] (int key) { return noteToCentsBlended (key, scale, params); });
}

void KeyPitchTable::fill (unsigned key, const Scale& scale, const TuningParams& params) noexcept
{
    cents[key] = noteToCentsBlended (static_cast<int> (key), scale, params);
    // One bit per key, 64 to a word: key 70 sets bit 6 of word 1. The key is not checked here, so
    // callers must keep it within the table.
    known[key >> 6] |= uint64_t { 1 } << (key & 63u);
}

MappedNote mapNote (int key, const Scale& scale, const TuningParams& params) noexcept
{
    MappedNote mapped;
    double cents = 0.0;

    if (isBlackKey (key))
    {
        if (params.mode == blackKeysIgnore)
            return mapped;
        const double lower = noteToCents (key - 1, scale, params);
        const double upper = noteToCents (key + 1, scale, params);
        mapped.gap = noteToDegree (key - 1, scale, params);
        const double f = params.mode == blackKeysNearest ? 0.0 : blendValue (scale.blends[mapped.gap]);
        cents = lower + (upper - lower) * f;
    }
    else
    {
        cents = noteToCents (key, scale, params);
        mapped.degree = noteToDegree (key, scale, params);
    }

    mapped.sounding = true;
    // The negated test also catches NaN, which ends up as 0 cents.
    if (! (cents > 0.0) || cents > 12700.0)
    {
        mapped.clamped = true;
        cents = cents > 12700.0 ? 12700.0 : (cents > 0.0 ? cents : 0.0);
    }

    // Rounding keeps the bend within 50 cents either way: 6049 gives note 60 and +49, 6051 gives
    // note 61 and -49.
    mapped.note = std::clamp (static_cast<int32_t> (std::round (cents / 100.0)), 0, 127);
    mapped.bend = cents - mapped.note * 100.0;
    return mapped;
}

int32_t degreeToWhiteKey (int degree, int baseKey, int count, int anchorKey) noexcept
{
    if (count < 1)
        return baseKey;
    const int d = positiveMod (degree, count);
    const int a = whiteKeyIndex (baseKey);
    const int b = whiteKeyIndex (anchorKey);
    // Finds the first white key from baseKey upward that plays the degree. For degree 2 of 5, base
    // 48 and anchor 60: a = 28, b = 35, w = 28 + 9 mod 5 = 32, which is key 55.
    const int w = a + positiveMod (b - a + d, count);
    const int key = floorDiv (w, 7) * 12 + pitchClassOfWhiteIndex[positiveMod (w, 7)];
    return std::clamp (key, 0, 127);
}
} // namespace marvane::zirra
