/*
 * Checks that a scale written as Scala text reads back unchanged, that other layouts are
 * understood and that bad text is refused with a known message and line. The text comes from
 * writeScalaFile, from literals or from a folder of real files and goes through readScalaFile; the
 * tests then compare the scale or the error. Such text has a pitch body and may have @MARVANE
 * marker lines, which hold more decimals and the blends. Several tests settle which of the two
 * counts: the markers, as long as the body agrees with them.
 */
#include "zirra/ScalaFile.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

using namespace marvane::zirra;

namespace
{
// Degree 0 is part of the list and the span is given apart. Blends that are not listed stay 0.5,
// which is also what the reader gives when it goes by the body alone. Nothing checks the lengths,
// so the lists must fit the arrays of Scale.
Scale makeScale (std::initializer_list<double> degrees, double span, std::initializer_list<float> blends = {})
{
    Scale s {};
    s.count = degrees.size();
    int i = 0;
    for (auto d : degrees)
        s.degrees[i++] = d;
    s.span = span;
    for (auto& b : s.blends)
        b = 0.5f;
    i = 0;
    for (auto b : blends)
        s.blends[i++] = b;
    return s;
}

// The lists go in as raw text, so a test can pass ones that are too short or malformed.
std::string markerLines (const std::string& degrees, const std::string& period, const std::string& blends)
{
    return "! @MARVANE DEGREES " + degrees + "\n! @MARVANE PERIOD " + period + "\n! @MARVANE BLENDS " + blends + "\n";
}

// A wrong count ends only this helper, not the test that called it. The message uses i - 1 because
// i has already moved on when the text is built.
void expectDegrees (const Scale& s, std::initializer_list<double> degrees, double span, double tolerance = 1e-9)
{
    ASSERT_EQ (s.count, degrees.size());
    int i = 0;
    for (auto d : degrees)
        EXPECT_NEAR (s.degrees[i++], d, tolerance) << "degree " << (i - 1);
    EXPECT_NEAR (s.span, span, tolerance);
}
} // namespace

TEST (ScalaWriter, TriadMajorBytes)
{
    // The body leaves degree 0 out and ends with the period, so the 3 counts 400, 700 and 1200.
    // The blends are floats printed to 8 decimals, hence 0.67000002.
    const auto text = writeScalaFile ("Triad Major", makeScale ({ 0, 400, 700 }, 1200, { 0.5f, 0.67f, 0.44f }));
    EXPECT_EQ (text,
               "! Triad Major.scl\n"
               "! Created using ZIRRA by Marvane\n"
               "! \n"
               "! @MARVANE ZIRRA-SCALE 1\n"
               "! @MARVANE DEGREES 0.00000000,400.00000000,700.00000000\n"
               "! @MARVANE PERIOD 1200.00000000\n"
               "! @MARVANE BLENDS 0.50000000,0.67000002,0.44000000\n"
               "!\n"
               "Triad Major\n"
               " 3\n"
               "!\n"
               " 400.000000\n"
               " 700.000000\n"
               " 1200.000000\n");
}

TEST (ScalaWriter, WritesTheNormalisedScale)
{
    // Falling degree and a span below the top: the file carries what will be played.
    const auto text = writeScalaFile ("x", makeScale ({ 5, 300, 200 }, 250, { -1.0f, 2.0f, 0.3f }));
    // Degree 0 becomes 0 without shifting the others: 300 stays 300. The falling 200 is raised to
    // 300, and so is the span of 250.
    EXPECT_NE (text.find ("! @MARVANE DEGREES 0.00000000,300.00000000,300.00000000\n"), std::string::npos);
    EXPECT_NE (text.find ("! @MARVANE PERIOD 300.00000000\n"), std::string::npos);
    // Blends are clamped to 0..1: -1 becomes 0 and 2 becomes 1.
    EXPECT_NE (text.find ("! @MARVANE BLENDS 0.00000000,1.00000000,0.30000001\n"), std::string::npos);
}

TEST (ScalaReader, MarkerRoundTripKeepsTheExactDefinition)
{
    // Values the 6-decimal body cannot hold; names that could break the header or the body.
    const auto original = makeScale ({ 0, 111.123456789, 386.31371387, 701.955000865, 1088.26871473 }, 1199.87654321,
                                     { 0.5479441f, 0.1f, 0.93f, 0.0f, 1.0f });
    for (const std::string name : { "Just 5-limit", "", "!Bang", "two\nlines" })
    {
        SCOPED_TRACE (name);
        const auto result = readScalaFile (writeScalaFile (name, original));
        ASSERT_TRUE (result.ok) << result.error;
        ASSERT_EQ (result.scale.count, 5u);
        for (int i = 0; i < 5; ++i)
        {
            // The tolerance shows that the markers were used: 8 decimals are off by at most 5e-9,
            // while the body would give 111.123457 for 111.123456789, off by about 2e-7.
            EXPECT_NEAR (result.scale.degrees[i], original.degrees[i], 1e-8);
            EXPECT_FLOAT_EQ (result.scale.blends[i], original.blends[i]);
        }
        EXPECT_NEAR (result.scale.span, original.span, 1e-8);
        EXPECT_EQ (result.description.find ('\n'), std::string::npos);
        if (name == "!Bang")
            EXPECT_EQ (result.description, "!Bang");
    }
}

TEST (ScalaReader, BodyChangeDropsTheMarkers)
{
    auto text = writeScalaFile ("Triad", makeScale ({ 0, 400, 700 }, 1200, { 0.2f, 0.3f, 0.4f }));
    const auto at = text.find (" 700.000000\n");
    ASSERT_NE (at, std::string::npos);
    // Replaces 11 of the 12 characters found and keeps the line break. The search text has a
    // leading blank and 6 decimals, so it cannot match the marker list.
    text.replace (at, 11, " 700.001000");

    const auto result = readScalaFile (text);
    ASSERT_TRUE (result.ok) << result.error;
    // The markers still say 700 and the body 700.001, so the body wins and the blends of 0.2, 0.3
    // and 0.4 go with the markers.
    expectDegrees (result.scale, { 0, 400, 700.001 }, 1200);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (result.scale.blends[i], 0.5f);
}

TEST (ScalaReader, TwelveKeyBodyGivesTheMarkerScale)
{
    // Major with the black key after degree 0 at a quarter of the step: the 12 keys above 60.
    const auto text = markerLines ("0,200,400,500,700,900,1100", "1200", "0.25,0.5,0.5,0.5,0.5,0.5,0.5")
                      + "Keyboard\n 12\n 50.0\n 200.0\n 300.0\n 400.0\n 500.0\n 600.0\n 700.0\n 800.0\n"
                        " 900.0\n 1000.0\n 1100.0\n 1200.0\n";
    const auto result = readScalaFile (text);
    ASSERT_TRUE (result.ok) << result.error;
    // Twelve body pitches must come back as the seven marker degrees. The first black key at 50
    // cents is 0.25 of the step from 0 to 200, which matches the first blend.
    expectDegrees (result.scale, { 0, 200, 400, 500, 700, 900, 1100 }, 1200);
    EXPECT_EQ (result.scale.blends[0], 0.25f);

    // A 5-degree scale repeats with the keyboard only after 60 keys (7 periods).
    const auto penta = makeScale ({ 0, 200, 400, 700, 900 }, 1200, { 0.1f, 0.2f, 0.3f, 0.4f, 0.9f });
    // 60 keys are 5 octaves with 35 white keys, and 35 / 5 degrees is 7 periods, or 8400 cents.
    const TuningParams keyboard { 0, blackKeysBlend, 0.0, 60 };
    std::string body = "Stretched\n 60\n";
    // Body pitches are relative to key 60, so its own pitch is subtracted; key 60 itself is left
    // out, like degree 0 in the other bodies. to_string writes 6 decimals, as the writer's body
    // does.
    for (int k = 1; k <= 60; ++k)
        body += " " + std::to_string (noteToCentsBlended (60 + k, penta, keyboard) - noteToCentsBlended (60, penta, keyboard)) + "\n";
    const auto stretched = readScalaFile (markerLines ("0,200,400,700,900", "1200", "0.1,0.2,0.3,0.4,0.9") + body);
    ASSERT_TRUE (stretched.ok) << stretched.error;
    expectDegrees (stretched.scale, { 0, 200, 400, 700, 900 }, 1200);
    EXPECT_FLOAT_EQ (stretched.scale.blends[4], 0.9f);
    ASSERT_NE (body.find (" 8400.000000\n"), std::string::npos);
}

// Faulty markers are dropped as a whole and do not make the file fail: readScalaMarkers gives
// nothing, and readScalaFile still loads the body.
TEST (ScalaReader, MarkerLinesThatDoNotCount)
{
    const std::string body = "D\n 3\n 400.0\n 700.0\n 1200.0\n";
    struct Case
    {
        const char* what;
        std::string markers;
    };
    const Case cases[] = {
        { "blend list too short", markerLines ("0,400,700", "1200", "0.5,0.5") },
        { "degree 0 not zero", markerLines ("1,400,700", "1200", "0.5,0.5,0.5") },
        { "period not above the top", markerLines ("0,400,700", "700", "0.5,0.5,0.5") },
        { "bad number", markerLines ("0,400,x", "1200", "0.5,0.5,0.5") },
        { "no period", "! @MARVANE DEGREES 0,400,700\n! @MARVANE BLENDS 0.1,0.1,0.1\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (readScalaMarkers (c.markers).has_value());
        const auto result = readScalaFile (c.markers + body);
        ASSERT_TRUE (result.ok);
        EXPECT_EQ (result.scale.blends[0], 0.5f);   // the body, not the markers
    }
    // A later marker line replaces an earlier one; surrounding blanks and CR are trimmed.
    const auto later = readScalaMarkers (markerLines ("0,1", "2", "0.5,0.5") + "  ! @MARVANE BLENDS 0.25, 0.75 \r\n");
    ASSERT_TRUE (later.has_value());
    EXPECT_EQ (later->blends[1], 0.75f);
}

TEST (ScalaReader, PitchFormsAndLayout)
{
    struct Case
    {
        const char* text;
        std::vector<double> degrees;
        double span;
        const char* description;
    };
    const double fifth = 1200.0 * std::log2 (1.5);
    // Here a pitch with a decimal point is cents and one without is a ratio, so a bare 2 is 2/1,
    // or 1200 cents. In the last case 400 and then 800 are raised to 900, which makes the span 900
    // as well.
    const Case cases[] = {
        { "D\n 2\n 3/2 fifth\n 2\n", { 0, fifth }, 1200, "D" },
        { "D\n 2\n -50.0\n 2/1\n", { 0, 0 }, 1200, "D" },                           // raised to degree 0
        { "D\n 2\n 100.0 cents\n\n 1200.0\n", { 0, 100 }, 1200, "D" },             // blank pitch line skipped
        { "D\n 2.9\n 100.0\n 1200.0\n 1300.0\n", { 0, 100 }, 1200, "D" },          // 2.9 declares 2; rest ignored
        { "  !Not a comment \r\n 1\r\n 78.0\r\n", { 0 }, 78, "!Not a comment" },   // only column 1 marks comments
        { "! c\n\n 1\n 2/1\n", { 0 }, 1200, "" },                                   // empty description
        { "D\n 3\n 900.0\n 400.0\n 800.0\n", { 0, 900, 900 }, 900, "D" },          // falling pitches normalised
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto result = readScalaFile (c.text);
        ASSERT_TRUE (result.ok) << result.error;
        EXPECT_EQ (result.description, c.description);
        ASSERT_EQ (result.scale.count, c.degrees.size());
        for (size_t i = 0; i < c.degrees.size(); ++i)
            EXPECT_NEAR (result.scale.degrees[i], c.degrees[i], 1e-9);
        EXPECT_NEAR (result.scale.span, c.span, 1e-9);
    }
}

// Lines count from 1 and include comments and blank lines; 0 means that no line is to blame. A
// file that runs out of pitches is reported at its last line, so a trailing comment and blank line
// move the number from 5 to 7.
TEST (ScalaReader, ErrorTextsAndLines)
{
    const auto markers = markerLines ("0,100", "1200", "0.5,0.5");
    struct Case
    {
        std::string text;
        std::string error;
        uint32_t line;
    };
    const Case cases[] = {
        { "", "The file has no content outside its comments.", 0 },
        { "! a\n!\n", "The file has no content outside its comments.", 0 },
        { "! a\nDesc\n", "The file ends before its note count.", 2 },
        { "Desc\n\n 3\n 100.0\n", "The note count is not a number.", 2 },
        { "Desc\nabc\n", "The note count is not a number.", 2 },
        { "Desc\n 0.5\n 100.0\n", "The file declares no notes.", 2 },
        { "Desc\n -2\n", "The file declares no notes.", 2 },
        { "Desc\n 40\n", "The scale has 40 notes; ZIRRA supports up to 32.", 2 },
        { markers + "Desc\n 40\n", "The file declares 40 notes but contains 0.", 5 },
        { markers + "Desc\n 385\n", "The scale declares too many notes.", 5 },
        { markers + "Desc\n 33\n" + [] { std::string p; for (int i = 1; i <= 33; ++i) p += " " + std::to_string (i * 10) + ".0\n"; return p; }(),
          "The scale has 33 notes; ZIRRA supports up to 32.", 5 },
        { "Desc\n 3\n 100.0\n 3/0\n", "'3/0' is not a cents value or a ratio.", 4 },
        { "Desc\n 3\n -3/2\n", "'-3/2' is not a cents value or a ratio.", 3 },
        { "Desc\n 3\n 0\n", "'0' is not a cents value or a ratio.", 3 },
        { "Desc\n 3\n abc def\n", "'abc' is not a cents value or a ratio.", 3 },
        { "Desc\n 3\n 1.2.3\n", "'1.2.3' is not a cents value or a ratio.", 3 },
        { "Desc\n 3\n inf\n", "'inf' is not a cents value or a ratio.", 3 },
        { "Desc\n 3\n nan.0\n", "'nan.0' is not a cents value or a ratio.", 3 },
        { "Desc\n 3\n 1e300/1e-300\n", "'1e300/1e-300' is not a cents value or a ratio.", 3 },
        { "! a\n! b\nDesc\n 2\n!\n 100.0\n xyz\n", "'xyz' is not a cents value or a ratio.", 7 },
        { "Desc\n 5\n 100.0\n 200.0\n 300.0\n", "The file declares 5 notes but contains 3.", 5 },
        { "Desc\n 5\n 100.0\n 200.0\n 300.0\n!\n\n", "The file declares 5 notes but contains 3.", 7 },
        { "Desc\n 1\n 0.0\n 100.0\n", "The period is not above the tonic.", 4 },
        { "Desc\n 2\n 100.0\n -1.0\n", "The period is not above the tonic.", 4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto result = readScalaFile (c.text);
        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.error, c.error);
        EXPECT_EQ (result.line, c.line);
    }
    // The description is filled in even when the read fails, here for want of a note count.
    EXPECT_EQ (readScalaFile ("! a\n  Desc \n").description, "Desc");
}

TEST (ScalaReader, NumbersAndFields)
{
    EXPECT_EQ (scalaFirstField ("\t 3/2 fifth\r"), "3/2");
    EXPECT_EQ (scalaFirstField (" \r"), "");
    EXPECT_EQ (parseScalaNumber ("12.5"), 12.5);
    EXPECT_EQ (parseScalaNumber ("1e3"), 1000.0);
    // The whole text must be one finite number: trailing characters, a decimal comma and an
    // overflow such as 1e999 all give no value.
    for (const char* bad : { "", "12.5x", "inf", "nan", "1e999", " ", "1,5" })
        EXPECT_FALSE (parseScalaNumber (bad).has_value()) << bad;
}

TEST (ScalaReader, RealFilesLoadOrAnswerAKnownMessage)
{
    const juce::File corpus (MARVANE_SCALA_CORPUS);
    ASSERT_TRUE (corpus.isDirectory()) << corpus.getFullPathName();

    struct Expected
    {
        const char* file;
        int degrees;        // 0: an error is expected
        double span;
        const char* error;
        uint32_t line;
    };
    const double fifth = 1200.0 * std::log2 (1.5);
    const Expected expected[] = {
        { "12-ET-P5.scl", 12, 1200, "", 0 },
        { "12-intune.scl", 12, 1200, "", 0 },
        { "12-intune-dosle.scl", 12, 1200, "", 0 },
        { "12-intune-nodesc.scl", 12, 1200, "", 0 },
        { "12-shuffled.scl", 12, 1200, "", 0 },
        { "31edo.scl", 31, 1200, "", 0 },
        { "31edo2.scl", 31, 1200, "", 0 },
        { "31edo_dos_lineends.scl", 31, 1200, "", 0 },
        { "6-exact.scl", 6, 1200, "", 0 },
        { "ED3-17.scl", 17, 1200 + fifth, "", 0 },
        { "ED4-17.scl", 17, 2400, "", 0 },
        { "carlos-alpha.scl", 1, 78, "", 0 },
        { "ed4-4.scl", 4, 1200.0 * std::log2 (5.0), "", 0 },
        { "exact4.scl", 4, 1200, "", 0 },
        { "marvel12.scl", 12, 1200, "", 0 },
        { "zeus22.scl", 22, 1200, "", 0 },
        { "bad/badnote.scl", 0, 0, "'What' is not a cents value or a ratio.", 12 },
        { "bad/blanknote.scl", 0, 0, "The file declares 17 notes but contains 16.", 22 },
        { "bad/extraline.scl", 17, 1200 + fifth, "", 0 },
        { "bad/missingnote.scl", 0, 0, "The file declares 17 notes but contains 16.", 21 },
    };

    // Counts the rows read, for the comparison with the recursive file search below. A new file in
    // the folder or in bad/ therefore needs a row in the table.
    int checked = 0;
    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.file);
        const auto file = corpus.getChildFile (e.file);
        ASSERT_TRUE (file.existsAsFile());
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        const auto result = readScalaFile (bytes.toString().toStdString());
        ++checked;
        if (e.degrees == 0)
        {
            EXPECT_FALSE (result.ok);
            EXPECT_EQ (result.error, e.error);
            EXPECT_EQ (result.line, e.line);
            continue;
        }
        ASSERT_TRUE (result.ok) << result.error << " line " << result.line;
        EXPECT_EQ (result.scale.count, (uint64_t) e.degrees);
        EXPECT_NEAR (result.scale.span, e.span, 1e-3);
        for (uint64_t i = 1; i < result.scale.count; ++i)
            EXPECT_GE (result.scale.degrees[i], result.scale.degrees[i - 1]);
    }

    // Every .scl in the folder is in the table, so a new file cannot slip past unchecked.
    EXPECT_EQ (corpus.findChildFiles (juce::File::findFiles, true, "*.scl").size(), checked);

    const auto shuffled = readScalaFile (corpus.getChildFile ("12-shuffled.scl").loadFileAsString().toStdString());
    // Equal neighbours such as 200, 200 are valid: degrees may repeat but not fall.
    expectDegrees (shuffled.scale, { 0, 200, 200, 300, 500, 500, 600, 700, 800, 1000, 1000, 1100 }, 1200);
    EXPECT_EQ (readScalaFile (corpus.getChildFile ("12-intune-dosle.scl").loadFileAsString().toStdString()).description,
               "22-edo, mode 3 1 1 3 1 3 1 3 1 1 3 1");
}
