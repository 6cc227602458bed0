/*
 * Checks the tuning arithmetic: how a key becomes a pitch in cents, then a MIDI note with a bend,
 * and how scales are cleaned before they are used. White keys step through the degrees from the
 * anchor key, and black keys take a pitch from their two white neighbours. The mapping tests state
 * exact keys and cents, while the table and white key tests compare a fast or direct answer with a
 * slower reference. The last tests pin the built-in rows and the processor's blend table.
 */
#include "zirra/BuiltInScales.h"
#include "zirra/Tuning.h"
#include "zirra/ZirraAudioProcessor.h"
#include "zirra/ZirraParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace marvane::zirra;

namespace
{
constexpr int majorRow = 30;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// anchor is left at its default, 60, which the expected keys in these tests rely on.
TuningParams paramsWith (int tonic = 0, double reference = 0.0, uint8_t mode = blackKeysBlend)
{
    TuningParams p;
    p.tonic = tonic;
    p.referenceOffset = reference;
    p.mode = mode;
    return p;
}

// Answers -1 for an unknown name, so a misspelt scale has to be caught before the index is used.
int indexOf (const char* name) { return builtInScaleNames().indexOf (name); }

// One expected mapping. A white key has a degree and gap -1; a black key has degree -1 and the gap
// numbered after the white degree just below it.
struct KeyCase
{
    int key;
    double cents;
    int note;
    double bend;
    int degree;
    int gap;
};

void expectKeys (const Scale& scale, const TuningParams& params, const std::vector<KeyCase>& cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "key " << c.key);
        // Pitch and note are checked separately: noteToCentsBlended gives the cents, and mapNote
        // splits them into the nearest note and a bend that together must give the same pitch.
        EXPECT_NEAR (noteToCentsBlended (c.key, scale, params), c.cents, 1e-6);
        const auto m = mapNote (c.key, scale, params);
        EXPECT_TRUE (m.sounding);
        EXPECT_FALSE (m.clamped);
        EXPECT_EQ (m.note, c.note);
        EXPECT_NEAR (m.bend, c.bend, 1e-6);
        EXPECT_EQ (m.degree, c.degree);
        EXPECT_EQ (m.gap, c.gap);
    }
}
} // namespace

TEST (Mapping, MajorKeysPlayTheirDegreesAndBlackKeysTheMidpoints)
{
    // Keys 59 and 72 lie either side of the octave from 60: 59 is degree 6 one period down, 6000 -
    // 1200 + 1100 = 5900, and 72 is degree 0 one period up.
    expectKeys (scaleFromPreset (majorRow), paramsWith(),
                {
                    { 59, 5900, 59, 0, 6, -1 }, { 60, 6000, 60, 0, 0, -1 }, { 61, 6100, 61, 0, -1, 0 },
                    { 62, 6200, 62, 0, 1, -1 }, { 63, 6300, 63, 0, -1, 1 }, { 64, 6400, 64, 0, 2, -1 },
                    { 65, 6500, 65, 0, 3, -1 }, { 66, 6600, 66, 0, -1, 3 }, { 67, 6700, 67, 0, 4, -1 },
                    { 68, 6800, 68, 0, -1, 4 }, { 69, 6900, 69, 0, 5, -1 }, { 70, 7000, 70, 0, -1, 5 },
                    { 71, 7100, 71, 0, 6, -1 }, { 72, 7200, 72, 0, 0, -1 },
                });
}

TEST (Mapping, BlackKeyModes)
{
    auto scale = scaleFromPreset (majorRow);
    // Puts the first black key of the octave a quarter of the way from its lower to its upper
    // white neighbour; the other gaps keep 0.5.
    scale.blends[0] = 0.25f;

    // Key 61 lies between 6000 and 6200, so a blend of 0.25 gives 6050. That is half-way between
    // two notes and goes to the upper one, 61, with a bend of -50.
    expectKeys (scale, paramsWith (0, 0.0, blackKeysBlend), { { 61, 6050, 61, -50, -1, 0 }, { 63, 6300, 63, 0, -1, 1 } });
    // The black key takes a neighbour's pitch outright. 0.25 is nearer the lower one, and the tie
    // at 0.5 for key 70 also goes down, to 6900.
    expectKeys (scale, paramsWith (0, 0.0, blackKeysNearest), { { 61, 6000, 60, 0, -1, 0 }, { 70, 6900, 69, 0, -1, 5 } });

    const auto ignore = paramsWith (0, 0.0, blackKeysIgnore);
    const auto silent = mapNote (61, scale, ignore);
    // A silent key reports neither a degree nor a gap, so a caller has to look at sounding before
    // anything else.
    EXPECT_FALSE (silent.sounding);
    EXPECT_EQ (silent.degree, -1);
    EXPECT_EQ (silent.gap, -1);
    EXPECT_DOUBLE_EQ (noteToCentsBlended (61, scale, ignore), 6100.0); // the pitch a view shows
    EXPECT_TRUE (mapNote (62, scale, ignore).sounding);
}

TEST (Mapping, ScalesOfOtherSizesAndPeriods)
{
    struct Row
    {
        const char* scale;
        std::vector<KeyCase> keys;
    };
    // A scale with fewer than 7 degrees starts its next period on an earlier white key: in the
    // five-note rows key 69, the fifth white key above 60, is degree 0 again. The period need not
    // be 1200 either: Bolivia repeats at 2394, so key 72 is 6000 + 2394 = 8394, which is note 84
    // with a bend of -6.
    const std::vector<Row> rows {
        { "Pentatonic",
          { { 59, 5700, 57, 0, 4, -1 }, { 60, 6000, 60, 0, 0, -1 }, { 62, 6200, 62, 0, 1, -1 }, { 64, 6400, 64, 0, 2, -1 },
            { 65, 6700, 67, 0, 3, -1 }, { 67, 6900, 69, 0, 4, -1 }, { 69, 7200, 72, 0, 0, -1 } } },
        { "Gumbeng",
          { { 59, 5809.745, 58, 9.745, 4, -1 }, { 62, 6265.746, 63, -34.254, 1, -1 }, { 69, 7207.851, 72, 7.851, 0, -1 },
            { 71, 7473.597, 75, -26.403, 1, -1 } } },
        { "Bolivia",
          { { 59, 5714, 57, 14, 6, -1 }, { 71, 8108, 81, 8, 6, -1 }, { 72, 8394, 84, -6, 0, -1 }, { 48, 3606, 36, 6, 0, -1 } } },
        { "Just",
          { { 61, 6111.7312881930975, 61, 11.7312881930975, -1, 0 }, { 64, 6386.31371387, 64, -13.68628613, 2, -1 },
            { 67, 6701.95500086, 67, 1.95500086, 4, -1 }, { 71, 7088.26871473, 71, -11.73128527, 6, -1 } } },
        { "Psaltic",
          { { 62, 6083.333, 61, -16.667, 1, -1 }, { 69, 6783.333, 68, -16.667, 5, -1 }, { 72, 7200, 72, 0, 0, -1 } } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.scale);
        // Stops on an unknown name, as the preset lookup would turn -1 into row 0 and compare the
        // wrong scale.
        ASSERT_GE (indexOf (row.scale), 0);
        expectKeys (scaleFromPreset (indexOf (row.scale)), paramsWith(), row.keys);
    }
}

TEST (Mapping, TonicReferenceAndClamping)
{
    const auto major = scaleFromPreset (majorRow);
    struct Case
    {
        int key;
        int tonic;
        double reference;
        int note;
        double bend;
        bool clamped;
    };
    // Tonic and reference are added to the key's pitch before the note is chosen: key 67 with
    // tonic 7 and reference 49 is 6700 + 700 + 49 = 7449, note 74 and bend 49. Key 127 with tonic
    // 11 and reference 600 reaches 14400, above 12700, so it is held at note 127 with no bend.
    const Case cases[] {
        { 60, 2, 0.0, 62, 0.0, false },       // the tonic transposes by semitones
        { 60, 0, -13.7, 60, -13.7, false },   // the reference offset shifts every key
        { 67, 7, 49.0, 74, 49.0, false },
        { 60, 0, notANumber, 60, 0.0, false },       // a reference that is not a number counts as 0
        { 60, 0, infinity, 60, 0.0, false },
        { 127, 0, 0.0, 127, 0.0, false },     // exactly 12700 cents still fits
        { 127, 11, 600.0, 127, 0.0, true },   // far above the MIDI range
        { 0, 0, -600.0, 0, 0.0, true },       // below 0 cents
        { 0, 0, 0.0, 0, 0.0, true },          // exactly 0 cents counts as out of range
        { 0, 0, 0.5, 0, 0.5, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "key " << c.key << " tonic " << c.tonic << " reference " << c.reference);
        const auto m = mapNote (c.key, major, paramsWith (c.tonic, c.reference));
        // A clamped key still sounds; clamped only says that the wanted pitch was out of range.
        EXPECT_TRUE (m.sounding);
        EXPECT_EQ (m.note, c.note);
        EXPECT_NEAR (m.bend, c.bend, 1e-9);
        EXPECT_EQ (m.clamped, c.clamped);
    }
}

TEST (Mapping, FractionalPositionsFollowTheScale)
{
    auto major = scaleFromPreset (majorRow);
    // Makes the steps either side of key 61 unequal, so a straight line from 60 to 62 would give
    // other values.
    major.blends[0] = 0.25f;
    const auto p = paramsWith();
    struct Case
    {
        double x;
        double cents;
    };
    // A position between two keys lies on the line between their pitches: key 61 is at 6050, so
    // 60.5 gives 6025 and 61.5, half-way on to 6200, gives 6125. Positions past the ends are held
    // at the pitch of key 0 or key 127, and a position that is not a number gives 0.
    const Case cases[] { { 60.0, 6000.0 }, { 60.5, 6025.0 }, { 61.5, 6125.0 }, { 64.25, 6425.0 },
                         { 127.0, 12700.0 }, { 127.5, 12700.0 }, { -3.0, 0.0 }, { notANumber, 0.0 } };
    for (const auto& c : cases)
        EXPECT_NEAR (fractionalNoteToCents (c.x, major, p), c.cents, 1e-9) << "x " << c.x;
}

// The audio thread reads bent pitches from a KeyPitchTable: every value must be the very double
// the direct functions give, or the bend bytes sent to the synthesiser would change.
TEST (Mapping, KeyPitchTableGivesTheDirectPitchesBitForBit)
{
    // Compares the bytes, because == would accept 0.0 for -0.0.
    auto sameDouble = [] (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; };

    std::vector<Scale> scales;
    for (const auto* name : { "Pentatonic", "Gumbeng", "Bolivia", "Just", "Psaltic" })
        scales.push_back (scaleFromPreset (indexOf (name)));
    auto blended = scaleFromPreset (majorRow);
    // Gives neighbouring gaps clearly different blends within 0..1: the first four are 0, 37/99,
    // 74/99 and 11/99.
    for (int d = 0; d < maxScaleDegrees; ++d)
        blended.blends[d] = (float) ((d * 37 % 100) / 99.0);
    scales.push_back (blended);
    auto uncleaned = initScale();
    // A count of 0 has not been through normaliseScale, so the table must limit it the same way as
    // the direct functions do.
    uncleaned.count = 0;
    scales.push_back (uncleaned);

    // Host bend values at both bend ranges, past either end of the keyboard too.
    std::vector<double> bends;
    // 8192 is the centre and gives 0 cents. At a range of 4800, value 0 gives -4800 cents, so key
    // 0 is asked for at position -48, and 16383 takes key 127 close to position 175.
    for (const int value : { 0, 1, 1000, 4095, 4096, 8191, 8192, 8193, 9000, 12288, 16000, 16383 })
        for (const double range : { 200.0, 4800.0 })
            bends.push_back ((value - 8192) / 8192.0 * range);

    int compared = 0;
    for (const auto& scale : scales)
        for (const int tonic : { 0, 5, 11 })
            for (const uint8_t mode : { blackKeysBlend, blackKeysNearest, blackKeysIgnore })
                for (const double reference : { 0.0, -31.766 })
                {
                    auto params = paramsWith (tonic, reference, mode);
                    // Tonic 5 also moves the anchor to another white key, so the table cannot pass
                    // by assuming 60.
                    params.anchor = tonic == 5 ? 57 : 60;
                    // A new table for each combination, so no pitch worked out for the previous
                    // tuning can be left in it.
                    KeyPitchTable table;
                    for (int key = 0; key < 128; ++key)
                    {
                        SCOPED_TRACE (testing::Message() << "count " << scale.count << " tonic " << tonic << " mode "
                                                         << (int) mode << " key " << key);
                        ASSERT_TRUE (sameDouble (table.keyCents (key, scale, params), noteToCentsBlended (key, scale, params)));
                        for (const double bend : bends)
                        {
                            // The bend is in cents and a position counts in semitones, hence the
                            // division by 100.
                            const double position = key + bend / 100.0;
                            ASSERT_TRUE (sameDouble (table.fractionalCents (position, scale, params),
                                                     fractionalNoteToCents (position, scale, params)))
                                << "bend " << bend;
                            ++compared;
                        }
                    }
                }
    // Without this the test would also pass if a list were empty and nothing had been compared.
    EXPECT_GT (compared, 0);

    KeyPitchTable table;
    const auto major = scaleFromPreset (majorRow);
    // Positions beyond the keyboard and positions that are not finite must take the same path as
    // in the direct function.
    for (const double x : { -3.0, 127.5, notANumber, infinity, -infinity })
        EXPECT_TRUE (sameDouble (table.fractionalCents (x, major, paramsWith()), fractionalNoteToCents (x, major, paramsWith())));

    // Once told the tuning changed, it works the keys out again.
    EXPECT_EQ (table.keyCents (64, major, paramsWith()), 6400.0);
    // The next call passes tonic 2, which adds 200 cents, so key 64 must move from 6400 to 6600
    // and not return the remembered pitch.
    table.forget();
    EXPECT_EQ (table.keyCents (64, major, paramsWith (2)), 6600.0);
}

TEST (Mapping, UncleanedCountDoesNotBreakTheMapping)
{
    auto scale = initScale();
    scale.count = 0;
    // Count 0 is treated as 1, so every white key starts a new period: 62 is one white key above
    // 60 and lands one period higher, 6000 + 1200.
    EXPECT_DOUBLE_EQ (noteToCents (62, scale, paramsWith()), 7200.0); // one degree per period
    scale.count = 1000;
    EXPECT_EQ (noteToDegree (120, scale, paramsWith()), 3); // 35 white keys up, 32 degrees per period
}

TEST (Normalise, Cases)
{
    struct Case
    {
        const char* name;
        uint64_t count;
        std::vector<double> degrees;
        double span;
        uint64_t wantCount;
        std::vector<double> wantDegrees; // every other slot must be 0
        double wantSpan;
    };
    // Cleaning replaces each degree by the highest finite one so far and forces degree 0 to 0. The
    // period must be finite and at least the top degree: 250 under a top of 300 becomes 300, and a
    // period that is not a number becomes the top degree, 700. With no top degree to use, the
    // period falls back to 1200.
    const std::vector<Case> cases {
        { "falling degree and short span", 3, { 0, 300, 200 }, 250, 3, { 0, 300, 300 }, 300 },
        { "all zero, no span", 3, { 0, 0, 0 }, 0, 3, { 0, 0, 0 }, 1200 },
        { "degree 0 moved to 0", 3, { 50, 200, 400 }, 1200, 3, { 0, 200, 400 }, 1200 },
        { "count 0", 0, {}, 1200, 1, { 0 }, 1200 },
        { "count above 32", 40, { 0, 100 }, 1200, 32, { 0, 100, 100 /* running max fills up */ }, 1200 },
        { "slots past the count cleared", 2, { 0, 100, 700, 900 }, 1200, 2, { 0, 100 }, 1200 },
        { "NaN degree takes the running maximum", 4, { 0, 200, notANumber, 500 }, 1200, 4, { 0, 200, 200, 500 }, 1200 },
        { "infinite degrees", 4, { 0, infinity, 300, -infinity }, 1200, 4, { 0, 0, 300, 300 }, 1200 },
        { "NaN span", 3, { 0, 300, 700 }, notANumber, 3, { 0, 300, 700 }, 700 },
        { "infinite span", 3, { 0, 300, 700 }, infinity, 3, { 0, 300, 700 }, 700 },
        { "negative infinite span", 3, { 0, 300, 700 }, -infinity, 3, { 0, 300, 700 }, 700 },
        { "NaN span, no top degree", 2, { 0, notANumber }, notANumber, 2, { 0, 0 }, 1200 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Scale in = initScale();
        in.count = c.count;
        for (size_t i = 0; i < c.degrees.size(); ++i)
            in.degrees[i] = c.degrees[i];
        in.span = c.span;
        Scale out;
        normaliseScale (in, out);
        EXPECT_EQ (out.count, c.wantCount);
        // Compared exactly, because cleaning picks existing values and does not calculate new
        // ones.
        EXPECT_EQ (out.span, c.wantSpan);
        for (int i = 0; i < maxScaleDegrees; ++i)
        {
            double want = i < (int) c.wantDegrees.size() ? c.wantDegrees[i] : 0.0;
            // The limited count is 32, and each slot after the 100 in slot 1 takes the running
            // maximum, so slots 2 to 31 expect 100 without being listed in the table.
            if (c.count > 32 && i >= 2)
                want = 100.0;
            EXPECT_EQ (out.degrees[i], want) << "slot " << i;
        }
    }
}

TEST (Normalise, BlendsClampedAndNothingNonFiniteReachesThePitch)
{
    Scale in = initScale();
    in.count = 5;
    const double degrees[] { 0, notANumber, 400, infinity, 700 };
    std::copy (std::begin (degrees), std::end (degrees), in.degrees);
    in.span = notANumber;
    const float blends[] { -0.2f, std::numeric_limits<float>::quiet_NaN(), 1.7f, std::numeric_limits<float>::infinity(),
                           0.3f, -std::numeric_limits<float>::infinity() };
    std::copy (std::begin (blends), std::end (blends), in.blends);

    // Input and output are the same object, so the result must not depend on a slot that has
    // already been overwritten.
    normaliseScale (in, in); // in place
    // Values are held within 0..1, so plus infinity becomes 1 and minus infinity 0, while one that
    // is not a number becomes 0. The sixth blend lies past the count of 5 and is cleaned all the
    // same.
    const float wantBlends[] { 0.0f, 0.0f, 1.0f, 1.0f, 0.3f, 0.0f };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (in.blends[i], wantBlends[i]) << "blend " << i;
    // The degrees become 0, 0, 400, 400, 700, and the unusable period takes the top one.
    EXPECT_EQ (in.span, 700.0);

    // All three modes are run because each works out a black key's pitch in its own way, and a
    // leftover bad value could show in just one of them.
    for (uint8_t mode : { blackKeysBlend, blackKeysNearest, blackKeysIgnore })
        for (int key = 0; key < 128; ++key)
        {
            const auto m = mapNote (key, in, paramsWith (0, 0.0, mode));
            EXPECT_TRUE (std::isfinite (m.bend)) << "key " << key;
            EXPECT_TRUE (std::isfinite (noteToCentsBlended (key, in, paramsWith (0, 0.0, mode)))) << "key " << key;
        }
}

TEST (WhiteKeys, DegreeToWhiteKey)
{
    // The arguments are degree, base key, degree count and anchor. From key 36, which plays degree
    // 0, the third white key up is 41.
    EXPECT_EQ (degreeToWhiteKey (3, 36, 7, 60), 41);
    // A count of 0 is treated as one degree, so each white key plays it and the base itself is the
    // answer.
    EXPECT_EQ (degreeToWhiteKey (3, 36, 0, 60), 36);
    EXPECT_EQ (degreeToWhiteKey (0, 127, 7, 60), 127); // C11 would be beyond the keyboard

    // Every answer is the lowest white key at or above the (white) base that plays the degree.
    for (int count : { 1, 3, 5, 7, 8, 12 })
    {
        auto scale = initScale();
        scale.count = static_cast<uint64_t> (count);
        const auto p = paramsWith();
        // Stopping at 100 keeps the answers on the keyboard: with 12 degrees the key can be 11
        // white keys higher, which from 100 is 119.
        for (int base = 0; base <= 100; ++base)
            for (int degree = -count; degree < 2 * count; ++degree)
            {
                // A black key reports degree -1 and is not a valid base, so it is passed over.
                if (mapNote (base, scale, p).degree < 0)
                    continue;
                SCOPED_TRACE (testing::Message() << "count " << count << " base " << base << " degree " << degree);
                const int key = degreeToWhiteKey (degree, base, count, 60);
                // % keeps the sign in C++, so the count is added before the second %: degree -1 of
                // 5 becomes 4 and not -1.
                const int want = ((degree % count) + count) % count;
                int expected = base;
                // Searches key by key through mapNote, which makes the expected key independent of
                // the arithmetic in degreeToWhiteKey. The limit of 200 ends the search if the
                // degree is never found.
                while (expected < 200 && mapNote (expected, scale, p).degree != want)
                    ++expected;
                ASSERT_EQ (key, expected);
            }
    }
}

TEST (BuiltIns, TableRowsAreCleanScales)
{
    // Has to hold before the loop, which uses the same index for names and rows.
    ASSERT_EQ (builtInScaleNames().size(), numBuiltInScales);
    EXPECT_EQ (builtInScaleNames()[majorRow], "Major");
    EXPECT_EQ (builtInScaleNames()[45], "Psaltic");
    for (int i = 0; i < numBuiltInScales; ++i)
    {
        SCOPED_TRACE (builtInScaleNames()[i]);
        const auto& row = builtInScale (i);
        EXPECT_GT (juce::String (row.description).length(), 10);
        const auto scale = scaleFromPreset (i);
        Scale cleaned;
        normaliseScale (scale, cleaned);
        // Cleaning must change no byte of a row, so a new row needs rising degrees from 0, a
        // period no shorter than the top degree, blends within 0..1 and zeros in the unused degree
        // slots.
        EXPECT_EQ (std::memcmp (&scale, &cleaned, sizeof (Scale)), 0) << "a row is not already normal";
        EXPECT_LE (row.count, 12u);
        // Unused blends in the row itself are 0.5, while the scale made from the row leaves them
        // at 0, as Mbira shows with its 6 degrees.
        for (auto k = row.count; k < 12; ++k)
            EXPECT_EQ (row.blends[k], 0.5f);
    }
    // Comparing addresses shows that an index below the range answers the very first row and not a
    // copy. One above the range answers the last row, 45.
    EXPECT_EQ (&builtInScale (-4), &builtInScale (0));
    EXPECT_EQ (scaleFromPreset (99).count, builtInScale (45).count);
}

TEST (BuiltIns, SpotChecks)
{
    const auto burma = scaleFromPreset (indexOf ("Burma"));
    const double burmaDegrees[] { 0, 164.536, 336.13, 505.757, 688.16, 859.448, 1036.67 };
    ASSERT_EQ (burma.count, 7u);
    // Exact equality is meant: the values must be copied from the row unchanged, without rounding
    // or arithmetic.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (burma.degrees[i], burmaDegrees[i]);

    const auto tredecim = scaleFromPreset (8);
    EXPECT_EQ (tredecim.count, 12u);
    EXPECT_EQ (tredecim.degrees[11], 1183.273);

    const auto sanza = scaleFromPreset (indexOf ("Sanza"));
    EXPECT_EQ (sanza.span, 2400.0);
    EXPECT_EQ (sanza.blends[4], 0.85f);
    EXPECT_EQ (sanza.blends[6], 0.5f);

    const auto just = scaleFromPreset (indexOf ("Just"));
    // These blends are not round numbers, so a table entry shortened to a few digits would fail
    // here.
    EXPECT_EQ (just.blends[5], 0.41423762f);
    EXPECT_EQ (just.blends[6], 0.50000125f);

    const auto mbira = scaleFromPreset (indexOf ("Mbira"));
    EXPECT_EQ (mbira.count, 6u);
    EXPECT_EQ (mbira.span, 1204.0);
    const float mbiraBlends[] { 0.08f, 0.89f, 0.5f, 0.13f, 0.73f, 0.92f };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (mbira.blends[i], mbiraBlends[i]);
    EXPECT_EQ (mbira.blends[6], 0.0f); // the record holds blends only for its degrees

    // The position of a scale in the list is its index for SCALE and the favourites, so inserting
    // or moving a row would change what a stored index plays.
    EXPECT_EQ (indexOf ("Aeolian"), 0);
    EXPECT_EQ (indexOf ("Lusheng"), 28);
    EXPECT_EQ (scaleFromPreset (28).span, 1191.0);
}

TEST (BlendTable, StartValuesAndSetBlendBounds)
{
    ZirraAudioProcessor processor;
    EXPECT_EQ (processor.getBlend (0, 0), 0.53f);
    // Degree 12 lies past the 12 blends checked in each built-in row, yet the processor's table
    // has a value for it: 0.5.
    EXPECT_EQ (processor.getBlend (0, 12), 0.5f);
    EXPECT_EQ (processor.getBlend (indexOf ("Just"), 6), 0.50000125f);
    EXPECT_EQ (processor.getBlend (46, 0), 0.5f);
    // 77 and 31 are the last valid scale and degree; user rows start at 0.5 even without a user
    // scale in them.
    EXPECT_EQ (processor.getBlend (77, 31), 0.5f);

    // Reads the whole table, so a refused write that landed in another row is noticed too. In a
    // flat array, scale 0 with degree 32 would be scale 1 with degree 0.
    auto snapshot = [&]
    {
        std::vector<float> all;
        for (int s = 0; s < numScaleIndices; ++s)
            for (int d = 0; d < maxScaleDegrees; ++d)
                all.push_back (processor.getBlend (s, d));
        return all;
    };
    const auto before = snapshot();
    // Each of these four calls has one index just outside its range, above or below, and must
    // change nothing.
    processor.setBlend (78, 0, 0.1f);
    processor.setBlend (0, 32, 0.1f);
    processor.setBlend (-1, 0, 0.1f);
    processor.setBlend (0, -1, 0.1f);
    EXPECT_EQ (snapshot(), before);

    struct Case
    {
        int scale;
        int degree;
        float value;
        float stored;
    };
    // Values are limited to 0..1 when stored, and one that is not a number becomes 0. The last
    // case shows that 0 is a real value, as that entry starts at 0.53.
    const Case cases[] { { 77, 31, 0.2f, 0.2f }, { 5, 3, 1.5f, 1.0f }, { 5, 4, -0.5f, 0.0f },
                         { 6, 0, std::numeric_limits<float>::quiet_NaN(), 0.0f }, { 0, 0, 0.0f, 0.0f } };
    for (const auto& c : cases)
    {
        processor.setBlend (c.scale, c.degree, c.value);
        EXPECT_EQ (processor.getBlend (c.scale, c.degree), c.stored) << c.scale << "/" << c.degree;
    }
}
