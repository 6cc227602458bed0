/*
 * Checks the processor on its own, with no phone connected: its parameters and their texts, the
 * map in force, saved state, the gesture rings and a silent block. Small helpers turn plain values
 * into the normalised ones that JUCE parameters take, and turn state into chunks and back. Tests
 * build their own processors, so values set in one don't reach another. Much of the checking goes
 * through the panic flag, which is raised when notes may no longer fit the settings, and through
 * currentChordMap(), which joins the CHORDMAP parameter with a preview.
 */
#include "dravlen/ControlBindings.h"
#include "dravlen/DravlenAudioProcessor.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using marvane::dravlen::DravlenAudioProcessor;

namespace
{
enum class Kind { integer, boolean };

// Limits and default are plain values, not normalised ones. A null defaultText leaves the text of
// that row unchecked, as is done for the booleans.
struct ParamRow
{
    const char* id;
    const char* name;
    Kind kind;
    float minValue, maxValue, defaultValue;
    const char* defaultText;
};

// Host index order, ranges, defaults and the text of the default value.
const ParamRow expectedParams[] = {
    { "OUTPUTMODE", "Output Mode", Kind::integer, 0, 1, 0, "MPE" },
    { "CHORDMAP", "Chord Map", Kind::integer, 0, 11, 0, "Glasshouse" },
    { "SPREAD", "Spread", Kind::integer, 0, 100, 0, "0%" },
    { "RIPPLE", "Ripple", Kind::integer, 0, 100, 0, "0%" },
    { "GLIDE", "Glide", Kind::integer, 0, 100, 12, "12%" },
    { "GLIDEMAXMS", "Max Glide Time (ms)", Kind::integer, 0, 4000, 1000, "1000 ms" },
    { "ROLLMS", "Max Chord Roll Time (ms)", Kind::integer, 10, 2000, 300, "300 ms" },
    { "LATCH", "Latch", Kind::boolean, 0, 1, 0, nullptr },
    { "BASS", "Bass", Kind::boolean, 0, 1, 1, nullptr },
    { "VOICEMATCH", "Keep Voice Count", Kind::boolean, 0, 1, 1, nullptr },
    { "SCALEDEGREES", "Scale Degrees (0 = chromatic)", Kind::integer, 0, 16, 0, "Chromatic" },
    { "PORTMODE", "Record As", Kind::integer, 0, 1, 0, "Chord Triggers" },
    { "TRIGGERIN", "Play From Chord Triggers", Kind::boolean, 0, 1, 1, nullptr },
    { "SENDPORT", "Record This Instance", Kind::boolean, 0, 1, 1, nullptr },
    { "BYPASS", "Bypass", Kind::boolean, 0, 1, 0, nullptr },
};

// Throws for an unknown id, so a misspelt one fails the test with its name instead of
// dereferencing null.
juce::RangedAudioParameter& param (DravlenAudioProcessor& p, const char* id)
{
    auto* found = p.getParameterState().getParameter (id);
    if (found == nullptr)
        throw std::runtime_error (std::string ("missing parameter ") + id);
    return *found;
}

void setPlain (DravlenAudioProcessor& p, const char* id, float plain)
{
    auto& ranged = param (p, id);
    // For example, SPREAD 40 in the range 0 to 100 is passed on as 0.4.
    ranged.setValueNotifyingHost (ranged.convertTo0to1 (plain));
}

float plainOf (DravlenAudioProcessor& p, const char* id)
{
    // The raw value is already plain, 40 and not 0.4, with booleans as 0 or 1. The id must exist,
    // since the pointer isn't checked.
    return p.getParameterState().getRawParameterValue (id)->load();
}

juce::MemoryBlock saved (DravlenAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

juce::MemoryBlock chunkOf (const juce::XmlElement& xml)
{
    // Packs the XML in JUCE's own binary form, the one getXmlFromBinary reads, so a test can load
    // state that it has edited by hand.
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}
} // namespace

TEST (DravlenParameters, TableInHostOrder)
{
    DravlenAudioProcessor p;
    const auto& all = p.getParameters();
    // Fatal on purpose: the loop indexes both lists with the same i and must not run past the
    // shorter one.
    ASSERT_EQ (all.size(), (int) std::size (expectedParams));

    for (int i = 0; i < all.size(); ++i)
    {
        const auto& row = expectedParams[i];
        SCOPED_TRACE (row.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (ranged, nullptr);
        // Comparing by index fixes the order too, so a parameter inserted in the middle fails here
        // even if its own row is right.
        EXPECT_EQ (ranged->getParameterID(), row.id);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->getName (64), row.name);
        if (row.kind == Kind::integer)
            EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (ranged), nullptr);
        else
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (ranged), nullptr);
        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.minValue);
        EXPECT_FLOAT_EQ (range.end, row.maxValue);
        // The default is stored normalised and is turned back for the comparison: GLIDE has 0.12,
        // which gives 12. The next check makes sure that a new processor really starts there.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), row.defaultValue);
        EXPECT_FLOAT_EQ (plainOf (p, row.id), row.defaultValue);
        if (row.defaultText != nullptr)
            EXPECT_EQ (ranged->getCurrentValueAsText(), row.defaultText);
    }
}

TEST (DravlenParameters, ValueTexts)
{
    DravlenAudioProcessor p;
    struct TextCase { const char* id; float plain; const char* text; };
    const TextCase cases[] = {
        { "SCALEDEGREES", 0, "Chromatic" },   { "SCALEDEGREES", 7, "7 degrees" },
        { "SCALEDEGREES", 16, "16 degrees" }, { "GLIDEMAXMS", 1000, "1000 ms" },
        { "GLIDEMAXMS", 0, "0 ms" },          { "ROLLMS", 2000, "2000 ms" },
        { "SPREAD", 40, "40%" },              { "RIPPLE", 100, "100%" },
        { "GLIDE", 0, "0%" },                 { "OUTPUTMODE", 1, "Single Channel" },
        { "PORTMODE", 1, "Voiced Chords" },   { "CHORDMAP", 5, "Soft Focus" },
        { "CHORDMAP", 6, "Electric Relaxation" }, { "CHORDMAP", 11, "Tender Static" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.plain));
        auto& ranged = param (p, c.id);
        // The text is asked for a given value without setting the parameter, so the cases don't
        // influence each other.
        EXPECT_EQ (ranged.getText (ranged.convertTo0to1 (c.plain), 64), c.text);
    }

    // A host may ask for the text of any normalised value; a list never answers empty.
    EXPECT_EQ (param (p, "CHORDMAP").getText (-0.5f, 64), "Glasshouse");
    // Values outside 0 to 1 go to the nearest entry: 1.5 would be 16.5 on a scale ending at 11, so
    // the last name is answered.
    EXPECT_EQ (param (p, "CHORDMAP").getText (1.5f, 64), "Tender Static");
    EXPECT_EQ (param (p, "OUTPUTMODE").getText (2.0f, 64), "Single Channel");
    EXPECT_EQ (param (p, "PORTMODE").getText (-1.0f, 64), "Chord Triggers");
    EXPECT_EQ (param (p, "SCALEDEGREES").getText (-1.0f, 64), "Chromatic");
}

TEST (DravlenParameters, ControlBindingsNameRealParameters)
{
    DravlenAudioProcessor p;
    const std::set<std::string> toggles { "SENDPORT", "LATCH", "BASS", "VOICEMATCH", "TRIGGERIN" };
    std::set<std::string> bound;
    for (const auto& row : marvane::dravlen::controlBindings)
    {
        SCOPED_TRACE (row.parameterId);
        ASSERT_NE (p.getParameterState().getParameter (row.parameterId), nullptr);
        // Kind is 1 for a toggle and 0 for a slider. Each binding is held against the set above,
        // so a new toggle must be added there as well.
        EXPECT_EQ (row.kind, toggles.count (row.parameterId) != 0 ? 1 : 0);
        // insert reports false for an id already present, so binding one parameter twice fails
        // here.
        EXPECT_TRUE (bound.insert (row.parameterId).second);
        // The relay name is the lower-camel-case form of the id.
        EXPECT_EQ (juce::String (row.controlName).toUpperCase(), juce::String (row.parameterId));
    }
    EXPECT_EQ (bound.count ("BYPASS"), 0u);
    // The upper-case comparison above can't see a wrong inner capital, so one name is checked
    // letter by letter. This also fixes its place in the table.
    EXPECT_EQ (juce::String (marvane::dravlen::controlBindings[5].controlName), "glideMaxMs");

    const std::set<std::string> names (DravlenAudioProcessor::phoneFunctionNames.begin(),
                                       DravlenAudioProcessor::phoneFunctionNames.end());
    // A set drops duplicates, so a size of 8 means eight different names.
    EXPECT_EQ (names.size(), 8u);
    EXPECT_STREQ (DravlenAudioProcessor::phoneFunctionNames.front(), "getLayout");
    EXPECT_STREQ (DravlenAudioProcessor::phoneFunctionNames.back(), "panic");
}

TEST (DravlenProcessor, Basics)
{
    DravlenAudioProcessor p;
    EXPECT_EQ (p.getName(), "DRAVLEN");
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
    EXPECT_EQ (p.getParameterState().state.getType().toString(), "DRAVLEN");
    EXPECT_EQ (p.getBusCount (true), 0);
    EXPECT_EQ (p.getBusCount (false), 0);

    EXPECT_FALSE (p.isPanicRequested());
    p.reset(); // the host's reset ends every note at the next block
    EXPECT_TRUE (p.isPanicRequested());

    const auto token = p.getInstanceToken();
    // The token fits in 28 bits, so it is below 268435456.
    EXPECT_LT (token, 1u << 28);
    p.prepareToPlay (48000.0, 512);
    // Even a sample rate of 0 must leave the token alone, as it identifies this instance for its
    // whole life.
    p.prepareToPlay (0.0, 256);
    EXPECT_EQ (p.getInstanceToken(), token);
}

TEST (DravlenProcessor, ChordMapFollowsParameterAndPreview)
{
    DravlenAudioProcessor p;
    EXPECT_EQ (p.currentChordMap().id, 0);
    setPlain (p, "CHORDMAP", 3);
    EXPECT_EQ (p.currentChordMap().id, 3);
    EXPECT_STREQ (p.currentChordMap().name, "Suspended");

    // The edited copy keeps id 3, and that id ties the preview to its map.
    auto edit = marvane::dravlen::builtInChordMap (3);
    edit.rows[0].chainOffset = 9;
    p.setLayoutPreview (edit);
    EXPECT_TRUE (p.isPanicRequested());
    EXPECT_EQ (p.currentChordMap().rows[0].chainOffset, 9);
    setPlain (p, "CHORDMAP", 4);
    // With map 4 selected, the preview for 3 is set aside and the built-in offset shows. Selecting
    // 3 again finds it still there.
    EXPECT_EQ (p.currentChordMap().rows[0].chainOffset, marvane::dravlen::builtInChordMap (4).rows[0].chainOffset);

    setPlain (p, "CHORDMAP", 3);
    EXPECT_EQ (p.currentChordMap().rows[0].chainOffset, 9);
    p.clearLayoutPreview();
    EXPECT_EQ (p.currentChordMap().rows[0].chainOffset, marvane::dravlen::builtInChordMap (3).rows[0].chainOffset);

    // A second processor is needed because the first already has its panic flag up. It shows that
    // clearing raises the flag even when there was no preview.
    DravlenAudioProcessor q;
    q.clearLayoutPreview();
    EXPECT_TRUE (q.isPanicRequested());
}

TEST (DravlenState, RoundTrip)
{
    DravlenAudioProcessor a;
    // The values set here differ from the defaults, BASS being 0 instead of 1, so a load that did
    // nothing would be noticed. GLIDE is left alone and must come back as its default, 12.
    setPlain (a, "CHORDMAP", 7);
    setPlain (a, "SPREAD", 40);
    setPlain (a, "SCALEDEGREES", 5);
    setPlain (a, "BASS", 0);
    setPlain (a, "OUTPUTMODE", 1);
    auto edit = marvane::dravlen::builtInChordMap (7);
    edit.rows[0].chainOffset = 11;
    a.setLayoutPreview (edit);
    const auto block = saved (a);

    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "DRAVLEN");
    EXPECT_EQ (xml->getIntAttribute ("schemaVersion"), 1);
    // The map's id is written as an attribute besides the CHORDMAP parameter itself.
    EXPECT_EQ (xml->getIntAttribute ("layoutId"), 7);

    DravlenAudioProcessor b;
    b.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_TRUE (b.isPanicRequested()); // the next block ends whatever sounds
    EXPECT_FLOAT_EQ (plainOf (b, "CHORDMAP"), 7);
    EXPECT_FLOAT_EQ (plainOf (b, "SPREAD"), 40);
    EXPECT_FLOAT_EQ (plainOf (b, "SCALEDEGREES"), 5);
    EXPECT_FLOAT_EQ (plainOf (b, "BASS"), 0);
    EXPECT_FLOAT_EQ (plainOf (b, "OUTPUTMODE"), 1);
    EXPECT_FLOAT_EQ (plainOf (b, "GLIDE"), 12);
    EXPECT_EQ (b.currentChordMap().id, 7);
    // The preview is an audition, never saved.
    EXPECT_EQ (b.currentChordMap().rows[0].chainOffset, marvane::dravlen::builtInChordMap (7).rows[0].chainOffset);
}

TEST (DravlenState, ChordMapParameterWinsOverLayoutId)
{
    DravlenAudioProcessor a;
    setPlain (a, "CHORDMAP", 7);
    const auto block = saved (a);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    // The attribute now says 2 while the parameter still says 7. Loading must go by the parameter,
    // and the unknown schema number must not stop it.
    xml->setAttribute ("layoutId", 2);
    xml->setAttribute ("schemaVersion", 9);
    const auto edited = chunkOf (*xml);

    DravlenAudioProcessor b;
    b.setStateInformation (edited.getData(), (int) edited.getSize());
    EXPECT_EQ (b.currentChordMap().id, 7);
    EXPECT_EQ (saved (b).toString(), saved (a).toString()); // written again with schema 1 and layoutId 7
}

TEST (DravlenState, BrokenChunksChangeNothing)
{
    DravlenAudioProcessor source;
    // Differs from the 9 set below, so state taken from the cut chunk would show as map 4.
    setPlain (source, "CHORDMAP", 4);
    const auto good = saved (source);

    // A chunk that can be read but has another root tag, so only the check of the tag can turn it
    // away.
    juce::XmlElement wrongTag ("ZIRRA");
    wrongTag.setAttribute ("schemaVersion", 1);
    const auto foreign = chunkOf (wrongTag);
    // Keeps the start of a good chunk and cuts the XML off partway.
    juce::MemoryBlock truncated (good.getData(), good.getSize() / 2);
    juce::MemoryBlock garbage;
    garbage.fillWith (0x5A);
    garbage.setSize (64, true);
    const juce::MemoryBlock empty;

    // The list holds pointers so that the blocks aren't copied. The empty one is passed on with
    // size 0.
    for (const juce::MemoryBlock* chunk : std::initializer_list<const juce::MemoryBlock*> { &foreign, &truncated, &garbage, &empty })
    {
        DravlenAudioProcessor p;
        setPlain (p, "CHORDMAP", 9);
        setPlain (p, "RIPPLE", 30);
        const auto before = saved (p);
        p.setStateInformation (chunk->getData(), (int) chunk->getSize());
        EXPECT_EQ (saved (p).toString(), before.toString());
        // A chunk that is turned away must not end notes either, since nothing about the sound has
        // changed.
        EXPECT_FALSE (p.isPanicRequested());
        EXPECT_EQ (p.currentChordMap().id, 9);
    }
}

TEST (DravlenProcessor, GestureRingsHold256)
{
    DravlenAudioProcessor p;
    marvane::dravlen::Gesture g;
    for (uint32_t i = 0; i < 256; ++i)
    {
        g.id = i;
        ASSERT_TRUE (p.editorGestureRing().push (g));
    }
    // The 257th push is refused and counted, and the entries already waiting stay. The phone has
    // its own ring, so a flood from the editor takes no room from it.
    EXPECT_FALSE (p.editorGestureRing().push (g));
    EXPECT_EQ (p.editorGestureRing().overflowCount(), 1u);
    EXPECT_TRUE (p.phoneGestureRing().isEmpty());
}

TEST (DravlenProcessor, EditorAndSilentBlock)
{
    DravlenAudioProcessor p;
    p.prepareToPlay (44100.0, 64);
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (&editor->processor, &p);
    // The editor refers to the processor and so must go first. The block then runs with no editor
    // open.
    editor.reset();

    juce::AudioBuffer<float> audio (2, 64);
    audio.clear();
    // One sample that isn't zero, so the final check shows that the block clears the audio and
    // doesn't merely leave silence as it was.
    audio.setSample (0, 3, 0.5f);
    juce::MidiBuffer midi;
    p.processBlock (audio, midi);
    EXPECT_EQ (audio.getMagnitude (0, 64), 0.0f);
}
