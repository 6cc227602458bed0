#pragma once

#include <cstdint>

namespace marvane::zirra
{
constexpr int maxScaleDegrees = 32;
constexpr int maxUserScales = 32;
constexpr int firstUserScaleIndex = 46;        // scale index of user scale 0
constexpr int numScaleIndices = 78;            // 46 built-in + 32 user rows of the blend table

/** A scale: degrees in cents above degree 0, repeating every span cents. Plain data, copied by
    value into rings and hand-off copies. */
struct Scale
{
    double degrees[maxScaleDegrees] {};
    uint64_t count = 1;
    double span = 1200.0;
    float blends[maxScaleDegrees] {};
};

enum BlackKeyMode : uint8_t
{
    blackKeysBlend = 0,
    blackKeysNearest = 1,
    blackKeysIgnore = 2
};

struct TuningParams
{
    int32_t tonic = 0;
    uint8_t mode = blackKeysBlend;
    double referenceOffset = 0.0;
    int32_t anchor = 60;
};

/** Everything one audio block maps its keys with. */
struct TuningFrame
{
    Scale scale;
    TuningParams params;
    int32_t scaleIndex = 0;
};

struct MappedNote
{
    bool sounding = false;
    int32_t note = 0;
    double bend = 0.0;     // cents left after the note
    int32_t degree = -1;   // -1 for a black key
    int32_t gap = -1;      // lower neighbour's degree for a black key, -1 for a white key
    bool clamped = false;
};

/** The user scale table: 32 records and the number in use. */
struct UserScaleTable
{
    Scale scales[maxUserScales] {};
    uint64_t count = 0;
};

/** An empty scale: one degree at 0 cents, span 1200, blends 0. */
Scale initScale() noexcept;

/** The built-in scale of a table row, the index clamped to 0..45. */
Scale scaleFromPreset (int index) noexcept;

/** A cleaned copy of in: count 1..32, degree 0 at 0 and never falling, unused slots 0, a span
    above the top degree, blends within 0..1. Non-finite values are replaced on the way, so no
    NaN or infinity reaches the pitch maths. in and out may be the same object. */
void normaliseScale (const Scale& in, Scale& out) noexcept;

/** Position of a key among the white keys (C0 = 0, D0 = 1, ...); meaningful for white keys. */
int32_t whiteKeyIndex (int key) noexcept;

/** Pitch of a white key in cents above MIDI note 0. */
double noteToCents (int key, const Scale& scale, const TuningParams& params) noexcept;

/** Degree a white key plays. */
int32_t noteToDegree (int key, const Scale& scale, const TuningParams& params) noexcept;

/** Pitch of any key; a black key sits between its white neighbours as the mode says. */
double noteToCentsBlended (int key, const Scale& scale, const TuningParams& params) noexcept;

/** Pitch of a fractional key position, interpolated between neighbouring keys. */
double fractionalNoteToCents (double position, const Scale& scale, const TuningParams& params) noexcept;

namespace detail
{
/** The interpolation between neighbouring keys, shared by fractionalNoteToCents and the key
    pitch table so that both give the same doubles; inlined, as it runs for every host bend. */
template <typename CentsOfKey>
[[gnu::always_inline]] inline double interpolateKeys (double position, CentsOfKey&& centsOfKey) noexcept
{
    // Written so that a NaN position lands on key 0 instead of reaching the integer conversion.
    double x = position >= 0.0 ? position : 0.0;
    x = x < 127.0 ? x : 127.0;
    const int i = static_cast<int> (x); // x is never negative here: truncation is the floor
    const double t = x - i;
    const double c = centsOfKey (i);
    if (t <= 0.0 || i == 127)
        return c;
    return c + (centsOfKey (i + 1) - c) * t;
}
} // namespace detail

/** The blended pitches of the 128 keys under one scale and tuning, each key worked out the first
    time it is asked for. A burst of host bends then costs one interpolation per bend instead of
    the whole key mapping twice; the results are the same doubles the direct functions give.
    Plain data for the audio thread. The table does not see its scale or tuning change: call
    forget() whenever they do. */
struct KeyPitchTable
{
    void forget() noexcept
    {
        known[0] = 0;
        known[1] = 0;
    }

    /** noteToCentsBlended of a key 0..127. */
    double keyCents (int key, const Scale& scale, const TuningParams& params) noexcept
    {
        const auto k = static_cast<unsigned> (key) & 127u;
        if ((known[k >> 6] & (uint64_t { 1 } << (k & 63u))) == 0)
            fill (k, scale, params);
        return cents[k];
    }

    /** fractionalNoteToCents, read from the table. */
    [[gnu::always_inline]] double fractionalCents (double position, const Scale& scale, const TuningParams& params) noexcept
    {
        return detail::interpolateKeys (position, [&] (int key) { return keyCents (key, scale, params); });
    }

    double cents[128] {};
    uint64_t known[2] {};   // bit k: cents[k] is filled

private:
    void fill (unsigned key, const Scale& scale, const TuningParams& params) noexcept;
};

/** What a key plays: output note, bend, degree or gap, and whether the pitch had to be clamped. */
MappedNote mapNote (int key, const Scale& scale, const TuningParams& params) noexcept;

/** The lowest white key at or above baseKey that plays degree under the anchor alignment. */
int32_t degreeToWhiteKey (int degree, int baseKey, int count, int anchorKey) noexcept;
} // namespace marvane::zirra
