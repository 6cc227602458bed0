/*
 * Checks what a host can see of the processor: the parameter table, the value texts, the
 * processor's fixed answers and the instance token. Each test builds its own ZirraAudioProcessor,
 * so nothing carries over between tests. One static table lists the expected parameters in index
 * order and is walked beside the processor's own list. The other parameter tests look parameters
 * up by id and ask for texts, converting plain values to the normalised 0..1 scale first where
 * needed.
 */
#include "zirra/ZirraAudioProcessor.h"

#include <gtest/gtest.h>

using marvane::zirra::ZirraAudioProcessor;

namespace
{
enum class Kind { integer, real, boolean };

struct ParamRow
{
    const char* id;
    const char* name;
    Kind kind;
    // Plain values, not normalised ones; the table test converts the parameter's own default back
    // to a plain value before comparing.
    float minValue, maxValue, defaultValue;
    // Null means the text is not checked, as for the two boolean rows.
    const char* defaultText;
};

// Host index order, ranges, defaults and the text of the default value.
const ParamRow expectedParams[] = {
    { "TONIC", "Tonic", Kind::integer, 0, 11, 0, "C" },
    { "SCALE", "Scale", Kind::integer, 0, 45, 30, "Major" },
    { "BLACKKEYS", "Black Keys", Kind::integer, 0, 2, 0, "Blend" },
    { "A4HZ", "A4 Tuning", Kind::real, 311.12698f, 622.25397f, 440.0f, "440.0 Hz" },
    { "BUSROLE", "Tuning Bus", Kind::integer, 0, 2, 0, "Off" },
    { "BUSGROUP", "Bus Group", Kind::integer, 1, 8, 1, "1" },
    { "BYPASS", "Bypass", Kind::boolean, 0, 1, 0, nullptr },
    { "HARPOCT", "Harp Octaves", Kind::integer, 1, 7, 4, "4" },
    { "HARPBASE", "Harp Lowest Octave", Kind::integer, 0, 8, 2, "C2" },
    { "HARPLEN", "Harp Note Length", Kind::integer, 50, 4000, 500, "500 ms" },
    { "BASSOCT", "Bass Octave", Kind::integer, 0, 4, 2, "C2" },
    { "SENDPORT", "Record This Instance", Kind::boolean, 0, 1, 1, nullptr },
    { "SELECTEDFAVOURITE", "Selected Favourite", Kind::integer, 0, 3, 0, "Base Scale" },
};

// Returns a reference, so a missing id has to throw; GoogleTest reports the exception as a failure
// of the running test.
juce::RangedAudioParameter& param (ZirraAudioProcessor& p, const char* id)
{
    auto* found = p.getParameterState().getParameter (id);
    if (found == nullptr)
        throw std::runtime_error (std::string ("missing parameter ") + id);
    return *found;
}

// getText() expects a normalised value, so the plain one is converted first: TONIC 1 in the range
// 0..11 becomes about 0.0909 and should read "C#/Db".
juce::String textOf (juce::RangedAudioParameter& p, float plain)
{
    return p.getText (p.convertTo0to1 (plain), 64);
}
} // namespace

TEST (ZirraParameters, TableInHostOrder)
{
    ZirraAudioProcessor p;
    const auto& all = p.getParameters();
    // Must be fatal: the loop below indexes expectedParams by the processor's count and would run
    // past the table if the processor had more parameters.
    ASSERT_EQ (all.size(), (int) std::size (expectedParams));

    for (int i = 0; i < all.size(); ++i)
    {
        SCOPED_TRACE (expectedParams[i].id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), expectedParams[i].id);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->getName (64), expectedParams[i].name);
        const auto& range = ranged->getNormalisableRange();
        // The A4 limits are irrational, and floats near 311 lie about 0.00003 apart and near 622
        // about 0.00006, so the tolerance has to be wider than that.
        EXPECT_NEAR (range.start, expectedParams[i].minValue, 1.0e-4);
        EXPECT_NEAR (range.end, expectedParams[i].maxValue, 1.0e-4);
        // getDefaultValue() is normalised: SCALE's default 30 in 0..45 is held as about 0.667 and
        // converted back to 30.
        EXPECT_NEAR (ranged->convertFrom0to1 (ranged->getDefaultValue()), expectedParams[i].defaultValue, 1.0e-3);
        // Nothing has changed the new processor, so the text of its current value is also the text
        // of the default.
        if (expectedParams[i].defaultText != nullptr)
            EXPECT_EQ (ranged->getCurrentValueAsText(), expectedParams[i].defaultText);
        // Choice-like parameters are integers with their own texts, never AudioParameterChoice.
        switch (expectedParams[i].kind)
        {
            case Kind::integer: EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (ranged), nullptr); break;
            case Kind::real:    EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (ranged), nullptr); break;
            case Kind::boolean: EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (ranged), nullptr); break;
        }
    }
}

TEST (ZirraParameters, ValueTexts)
{
    ZirraAudioProcessor p;
    struct TextCase { const char* id; float plain; const char* text; };
    const TextCase cases[] = {
        { "TONIC", 1, "C#/Db" },    { "TONIC", 11, "B" },
        { "SCALE", 0, "Aeolian" },  { "SCALE", 45, "Psaltic" },
        { "BLACKKEYS", 1, "Nearest" }, { "BLACKKEYS", 2, "Ignore" },
        { "BUSROLE", 1, "Publish" }, { "BUSROLE", 2, "Listen" },
        { "HARPBASE", 8, "C8" },    { "HARPLEN", 4000, "4000 ms" },
        { "BASSOCT", 0, "C0" },     { "SELECTEDFAVOURITE", 3, "Favourite 3" },
        { "A4HZ", 466.2f, "466.2 Hz" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.plain));
        EXPECT_EQ (textOf (param (p, c.id), c.plain), c.text);
    }
}

TEST (ZirraParameters, ListTextsClampTheirIndex)
{
    // A host may ask for the text of any normalised value; the list never answers empty.
    ZirraAudioProcessor p;
    auto& tonic = param (p, "TONIC");
    // The values lie below 0 and above 1 on purpose: they must give the first and last entries of
    // the list.
    EXPECT_EQ (tonic.getText (-0.5f, 64), "C");
    EXPECT_EQ (tonic.getText (1.5f, 64), "B");
    auto& scale = param (p, "SCALE");
    EXPECT_EQ (scale.getText (2.0f, 64), "Psaltic");
    EXPECT_EQ (param (p, "SELECTEDFAVOURITE").getText (-1.0f, 64), "Base Scale");
}

TEST (ZirraParameters, A4RangeIsHalfAnOctaveEitherSideWith440InTheMiddle)
{
    ZirraAudioProcessor p;
    auto& a4 = param (p, "A4HZ");
    // Exactly 440 Hz, not the nearest step counted from the range start (440.027 Hz).
    EXPECT_NEAR (a4.convertFrom0to1 (0.5f), 440.0f, 1.0e-3f);
    EXPECT_EQ (a4.getText (0.5f, 64), "440.0 Hz");
    // The ends are 440 divided and multiplied by the square root of 2, about 311.127 and 622.254
    // Hz, so the middle of the range is a geometric one; a linear range would have 466.69 Hz
    // there.
    EXPECT_NEAR (a4.convertFrom0to1 (0.0f), 440.0 * std::pow (2.0, -0.5), 1.0e-3);
    EXPECT_NEAR (a4.convertFrom0to1 (1.0f), 440.0 * std::pow (2.0, 0.5), 1.0e-3);
    EXPECT_NEAR (a4.getNormalisableRange().interval, 0.1f, 1.0e-6);
}

TEST (ZirraProcessor, Basics)
{
    ZirraAudioProcessor p;
    EXPECT_EQ (p.getName(), "ZIRRA");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_TRUE (p.producesMidi());
    EXPECT_TRUE (p.supportsMPE());
    EXPECT_TRUE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_TRUE (p.getProgramName (0).isEmpty());
    EXPECT_EQ (p.getBypassParameter(), p.getParameterState().getParameter ("BYPASS"));
    // Outside the VST3 client the processor has no buses.
    EXPECT_EQ (p.getBusCount (true), 0);
    EXPECT_EQ (p.getBusCount (false), 0);
}

TEST (ZirraProcessor, InstanceTokenIsFixedAnd28Bits)
{
    ZirraAudioProcessor a, b;
    const auto token = a.getInstanceToken();
    // 1u << 28 is 268435456, so the largest token allowed is 268435455.
    EXPECT_LT (token, 1u << 28);
    // Preparing twice with different rates and block sizes must leave the token as it was.
    a.prepareToPlay (48000.0, 512);
    a.prepareToPlay (44100.0, 256);
    EXPECT_EQ (a.getInstanceToken(), token);
    EXPECT_LT (b.getInstanceToken(), 1u << 28);
}
