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
} // namespace marvane::zirra
