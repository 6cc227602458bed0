/*
 * Tests how the processor's state is written and read back: the XML that fresh and edited
 * instances save, and what a restore makes of partial, repeated, out-of-range, non-finite and
 * foreign input. The helpers savedXml() and restore() pass through the same binary chunk that a
 * host would hold, so the chunk format is covered too. User scales are numbered after the built-in
 * ones, which makes 46 the first user scale throughout. Results that the processor's own getters
 * don't give are read through Access.
 */
#include "tests/user-scales/TempHome.h"
#include "zirra/BuiltInScales.h"
#include "zirra/ZirraParameters.h"

#include <cmath>

using namespace marvane::zirra;
using Access = UserScaleTestAccess;

namespace
{
// The result is null when the chunk is not in JUCE's XML-in-binary format, so a test that can't
// rely on that has to check it.
std::unique_ptr<juce::XmlElement> savedXml (ZirraAudioProcessor& p)
{
    juce::MemoryBlock chunk;
    p.getStateInformation (chunk);
    return juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
}

void restore (ZirraAudioProcessor& p, const juce::XmlElement& xml)
{
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (xml, chunk);
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());
}

// ASSERT_NE returns from this helper only. With text that doesn't parse, the failure is recorded,
// the processor stays untouched and the calling test goes on.
void restore (ZirraAudioProcessor& p, const juce::String& text)
{
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr) << text;
    restore (p, *xml);
}

// Value initialisation zeroes the degrees after count, and each blend is set to 0.5. The list must
// fit into s.degrees.
Scale steps (std::initializer_list<double> degrees, double span = 1200.0)
{
    Scale s {};
    s.count = degrees.size();
    int i = 0;
    for (auto d : degrees)
        s.degrees[i++] = d;
    s.span = span;
    for (auto& b : s.blends)
        b = 0.5f;
    return s;
}

// getRawParameterValue() holds the plain value, so TONIC at its fifth entry reads 4, not 4/11.
float param (ZirraAudioProcessor& p, const char* id) { return p.getParameterState().getRawParameterValue (id)->load(); }

// Builds a scale of two degrees, 0 and second. Without an id the attribute is left out altogether,
// which is what the identity tests need. The name is inserted as it is, so it must not contain XML
// special characters.
juce::String stateScale (const juce::String& name, double second, const juce::String& id = {})
{
    return "<Scale name=\"" + name + "\" degrees=\"0," + juce::String (second, 6) + "\" span=\"1200\""
           + (id.isNotEmpty() ? " id=\"" + id + "\"" : juce::String()) + "/>";
}
} // namespace

class PluginState : public marvane::testing::TempHome
{
};

TEST_F (PluginState, FreshInstanceSavesItsAttributesAndEmptyChildren)
{
    ZirraAudioProcessor p;
    const auto xml = savedXml (p);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("ZIRRA"));

    // The arrays are compared by position, so the order of the attributes is checked along with
    // their values. A -1 marks an unset selection or favourite slot.
    const char* names[] = { "schemaVersion", "selectedUserScale", "favourites", "feedbackEnabled",
                            "feedbackTonicCC", "feedbackScaleCC", "feedbackChannel" };
    const char* values[] = { "2", "-1", "-1,-1,-1", "1", "102", "103", "16" };
    ASSERT_EQ (xml->getNumAttributes(), 7);
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ (xml->getAttributeName (i), names[i]);
        EXPECT_EQ (xml->getAttributeValue (i), values[i]);
    }
    // With no blend changed there is no Blends element at all, while UserScales and ControlMap are
    // written even when empty.
    EXPECT_EQ (xml->getChildByName ("Blends"), nullptr);
    ASSERT_NE (xml->getChildByName ("UserScales"), nullptr);
    EXPECT_EQ (xml->getChildByName ("UserScales")->getNumChildElements(), 0);
    ASSERT_NE (xml->getChildByName ("ControlMap"), nullptr);
    EXPECT_EQ (xml->getChildByName ("ControlMap")->getNumChildElements(), 0);
    int params = 0;
    // Counts a PARAM only when it has both attributes; 13 is the number of rows in the parameter
    // table of the processor tests.
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        params += child->hasAttribute ("id") && child->hasAttribute ("value") ? 1 : 0;
    EXPECT_EQ (params, 13);
}

TEST_F (PluginState, SavedChildrenAndRoundTrip)
{
    ZirraAudioProcessor p;
    p.setBlend (30, 3, 0.25f);
    auto scale = steps ({ 0, 123.456789, 700 });
    // This blend belongs to a user scale, so it is expected inside that scale's own element; the
    // check below that Blends has one child would fail if it were written there as well.
    scale.blends[2] = 0.125f;
    p.addUserScale ("Mine", scale, "my own");
    p.addFavouriteAt (0, 30);
    // Slot 1 is left unset between the two, which must show up as the -1 in "30,-1,46".
    p.addFavouriteAt (2, 46);
    p.selectUserScale (46);
    ControlMap map;
    // The values are isCC, number, action and value in that order: CC 20 with action 1 and value
    // 30, then a binding that is not a CC, with number 36, action 2 and value 7.
    map.bindings[0] = { true, 20, 1, 30 };
    map.bindings[1] = { false, 36, 2, 7 };
    map.count = 2;
    p.setControlMap (map);
    p.setFeedback ({ false, 10, 11, 3 });
    // The setter takes a normalised value, so plain 4 goes in as 4/11, about 0.364.
    p.getParameterState().getParameter (params::tonic)->setValueNotifyingHost (
        p.getParameterState().getParameter (params::tonic)->convertTo0to1 (4.0f));

    const auto xml = savedXml (p);
    auto* blends = xml->getChildByName ("Blends");
    ASSERT_NE (blends, nullptr);
    ASSERT_EQ (blends->getNumChildElements(), 1);
    EXPECT_EQ (blends->getChildElement (0)->getStringAttribute ("scale"), "30");
    const auto values = juce::StringArray::fromTokens (blends->getChildElement (0)->getStringAttribute ("values"), ",", "");
    // A row is saved whole: all 32 values are there although only index 3 was changed. These have
    // six decimals, the blends inside a user scale nine.
    ASSERT_EQ (values.size(), 32);
    EXPECT_EQ (values[3], "0.250000");
    EXPECT_EQ (values[0], "0.500000");

    auto* saved = xml->getChildByName ("UserScales")->getChildElement (0);
    ASSERT_NE (saved, nullptr);
    const char* order[] = { "name", "description", "degrees", "span", "blends", "id" };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (saved->getAttributeName (i), order[i]);
    EXPECT_EQ (saved->getStringAttribute ("degrees"), "0.000000,123.456789,700.000000");
    EXPECT_EQ (saved->getStringAttribute ("id"), p.userScaleId (46));
    EXPECT_TRUE (saved->getStringAttribute ("blends").startsWith ("0.500000000,0.500000000,0.125000000,"));
    auto* binding = xml->getChildByName ("ControlMap")->getChildElement (0);
    EXPECT_EQ (binding->getAttributeName (0), "isCC");
    EXPECT_EQ (binding->getStringAttribute ("isCC"), "1");
    EXPECT_EQ (binding->getStringAttribute ("value"), "30");
    EXPECT_EQ (xml->getStringAttribute ("favourites"), "30,-1,46");

    // Another computer, another library: everything comes back.
    root.getChildFile ("config").deleteRecursively();
    ZirraAudioProcessor q;
    restore (q, *xml);
    EXPECT_EQ (q.getUserScaleCount(), 1);
    EXPECT_EQ (q.scaleName (46), "Mine");
    EXPECT_EQ (q.userScaleDescription (46), "my own");
    EXPECT_EQ (q.userScaleId (46), p.userScaleId (46));
    EXPECT_NEAR (q.scaleDefinition (46).degrees[1], 123.456789, 1e-9);
    EXPECT_FLOAT_EQ (q.getBlend (46, 2), 0.125f);
    EXPECT_FLOAT_EQ (q.getBlend (30, 3), 0.25f);
    EXPECT_EQ (Access::selectedUser (q), 46);
    EXPECT_EQ (Access::favourite (q, 0), 30);
    EXPECT_EQ (Access::favourite (q, 2), 46);
    const auto restoredMap = q.copyControlMap();
    ASSERT_EQ (restoredMap.count, 2u);
    EXPECT_TRUE (restoredMap.bindings[0].isCC);
    EXPECT_EQ (restoredMap.bindings[1].number, 36u);
    EXPECT_EQ (restoredMap.bindings[1].action, 2);
    EXPECT_EQ (restoredMap.bindings[1].value, 7);
    EXPECT_FALSE (q.getFeedback().enabled);
    EXPECT_EQ (q.getFeedback().channel, 3);
    EXPECT_FLOAT_EQ (param (q, params::tonic), 4.0f);
    // The restored user scale must also have reached the hand-off table, and the restore must have
    // left a reset to be taken.
    EXPECT_EQ (Access::handOffTable (q).count, 1u);
    EXPECT_TRUE (Access::takeReset (q));
    EXPECT_FALSE (libraryFile().exists());   // a restore never writes the library

    // The same restore with another schema version, or none, gives the same result.
    for (const char* version : { "1", "3", "" })
    {
        // Each pass changes its own copy, so an attribute set or removed for one version can't
        // affect the next.
        auto copy = *xml;
        if (*version == 0)
            copy.removeAttribute ("schemaVersion");
        else
            copy.setAttribute ("schemaVersion", version);
        ZirraAudioProcessor r;
        restore (r, copy);
        EXPECT_EQ (r.scaleName (46), "Mine") << version;
        EXPECT_EQ (Access::favourite (r, 2), 46) << version;
    }
}

TEST_F (PluginState, RestoreClampsAndMerges)
{
    ZirraAudioProcessor p;
    // Scales A and B should land on 46 and 47: the one without degrees between them must not use
    // up a number, or the checks for B and for Blends row 47 would miss.
    restore (p, "<ZIRRA favourites=\"3,abc,99\" selectedUserScale=\"48\" feedbackChannel=\"0\" feedbackTonicCC=\"200\""
                " feedbackScaleCC=\"-4\">"
                "<UserScales>" + stateScale ("A", 100) + "<Scale name=\"no degrees\" span=\"1200\"/>" + stateScale ("B", 200)
                + "</UserScales>"
                  "<Blends><Row scale=\"80\" values=\"0.1\"/><Row scale=\"30\" values=\"0.2,1.7,abc\"/>"
                  "<Row values=\"0.3\"/><Row scale=\"47\" values=\"0.9\"/></Blends>"
                  "<ControlMap><Binding isCC=\"1\" number=\"20\" action=\"1\" value=\"5\"/>"
                  "<Binding isCC=\"1\" number=\"20\" action=\"0\" value=\"6\"/>"
                  "<Binding number=\"-5\" action=\"9\" value=\"-77\"/><Anything isCC=\"true\" number=\"300\"/></ControlMap>"
                  "</ZIRRA>");

    EXPECT_EQ (p.getUserScaleCount(), 2);                       // the scale without degrees is skipped
    EXPECT_EQ (p.scaleName (47), "B");
    EXPECT_EQ (Access::favourite (p, 0), 3);
    EXPECT_EQ (Access::favourite (p, 1), 0);                    // abc reads as 0
    EXPECT_EQ (Access::favourite (p, 2), -1);                   // 99 names no scale
    EXPECT_EQ (Access::selectedUser (p), -1);                   // 48 is past the 2 user scales
    // The numbers are pulled to the nearest limit: channel 0 becomes 1, CC 200 becomes 127 and CC
    // -4 becomes 0. The enabled attribute is absent and keeps its default, true.
    EXPECT_EQ (p.getFeedback().channel, 1);
    EXPECT_EQ (p.getFeedback().tonicCC, 127);
    EXPECT_EQ (p.getFeedback().scaleCC, 0);
    EXPECT_TRUE (p.getFeedback().enabled);

    float defaults[maxScaleDegrees];
    defaultBlendRow (30, defaults);
    // The row "0.2,1.7,abc" is read value by value: 0.2 is kept, 1.7 is cut to 1, abc counts as 0,
    // and index 3, which the row doesn't reach, keeps its default.
    EXPECT_FLOAT_EQ (p.getBlend (30, 0), 0.2f);
    EXPECT_FLOAT_EQ (p.getBlend (30, 1), 1.0f);
    EXPECT_FLOAT_EQ (p.getBlend (30, 2), 0.0f);
    EXPECT_FLOAT_EQ (p.getBlend (30, 3), defaults[3]);
    EXPECT_FLOAT_EQ (p.getBlend (47, 0), 0.9f);                 // user rows override the scale's blends
    // The rows for scale 80 and without a scale must not end up in another scale, including scale
    // 0, which a missing number might be read as. Each of those rows has one value, so looking at
    // index 0 is enough.
    for (int i = 0; i < numBuiltInScales; ++i)
        if (i != 30)
        {
            defaultBlendRow (i, defaults);
            EXPECT_FLOAT_EQ (p.getBlend (i, 0), defaults[0]) << i;
        }

    const auto map = p.copyControlMap();
    // Four elements give three bindings, since the repeated CC 20 is dropped. The element called
    // Anything still counts, so the tag name doesn't matter, and its number 300 is cut to 127.
    // Action 9 is cut to 3, while the value -77 passes unchanged.
    ASSERT_EQ (map.count, 3u);
    EXPECT_EQ (map.bindings[0].value, 5);                       // the first of two for CC 20 wins
    EXPECT_FALSE (map.bindings[1].isCC);
    EXPECT_EQ (map.bindings[1].number, 0u);
    EXPECT_EQ (map.bindings[1].action, 3);
    EXPECT_EQ (map.bindings[1].value, -77);
    EXPECT_EQ (map.bindings[2].number, 127u);

    // A state without the extra children: library scales stay, the control map empties.
    restore (p, "<ZIRRA/>");
    EXPECT_EQ (p.getUserScaleCount(), 2);
    EXPECT_EQ (p.copyControlMap().count, 0u);
    EXPECT_EQ (Access::favourite (p, 0), -1);
    EXPECT_EQ (p.getFeedback().tonicCC, 102);

    // A chunk that repeats the children: the first of each is restored and none of them is
    // saved again in front of the instance's own.
    restore (p, "<ZIRRA><UserScales>" + stateScale ("First", 300) + "</UserScales><UserScales>" + stateScale ("Stale", 400)
                + "</UserScales><ControlMap/><ControlMap><Binding isCC=\"1\" number=\"9\"/></ControlMap>"
                  "<Blends/><Blends><Row scale=\"3\" values=\"0.1\"/></Blends></ZIRRA>");
    const auto saved = savedXml (p);
    EXPECT_EQ (p.scaleName (46), "First");
    const auto* savedScales = saved->getChildByName ("UserScales");
    ASSERT_NE (savedScales, nullptr);
    for (auto* scale : savedScales->getChildIterator())
        EXPECT_NE (scale->getStringAttribute ("name"), "Stale");
    EXPECT_EQ (saved->getChildByName ("ControlMap")->getNumChildElements(), 0);
    EXPECT_EQ (saved->getChildByName ("Blends"), nullptr);
    int named = 0;
    for (auto* child : saved->getChildIterator())
        named += child->hasTagName ("UserScales") || child->hasTagName ("ControlMap") || child->hasTagName ("Blends");
    // One UserScales and one ControlMap; Blends is absent because no row was restored.
    EXPECT_EQ (named, 2);
}

TEST_F (PluginState, StateScalesComeFirstThenTheLibrarysUpToThirtyTwo)
{
    {
        ZirraAudioProcessor library;
        for (int i = 0; i < 5; ++i)
        {
            library.addUserScale ("Lib" + juce::String (i), steps ({ 0, 500.0 + i }), "");
            library.markUserScaleDirty (46 + i);
        }
        ASSERT_TRUE (library.saveUserScaleLibrary());
    }

    ZirraAudioProcessor p;
    ASSERT_EQ (p.getUserScaleCount(), 5);
    juce::String scales;
    for (int i = 0; i < 30; ++i)
        scales << stateScale ("State" + juce::String (i), 10.0 + i, "state" + juce::String (i));
    restore (p, "<ZIRRA><UserScales>" + scales + "</UserScales></ZIRRA>");

    // 30 state scales and the first 2 of the 5 library scales fill the 32 places: State0 to
    // State29 take 46 to 75, Lib0 and Lib1 take 76 and 77.
    ASSERT_EQ (p.getUserScaleCount(), 32);
    EXPECT_EQ (p.scaleName (46), "State0");
    EXPECT_EQ (p.scaleName (75), "State29");
    EXPECT_EQ (p.scaleName (76), "Lib0");
    EXPECT_EQ (p.scaleName (77), "Lib1");
    // Lib1 was built with 500 + 1 as its second degree, so this shows that the steps moved along
    // with the name.
    EXPECT_NEAR (p.scaleDefinition (77).degrees[1], 501.0, 1e-9);
    EXPECT_EQ (Access::handOffTable (p).count, 32u);
}

TEST_F (PluginState, StateScaleWithoutIdTakesTheLibraryScalesIdentity)
{
    ZirraAudioProcessor p;
    p.addUserScale ("Same", steps ({ 0, 250 }), "");
    p.addUserScale ("Other", steps ({ 0, 260 }), "");
    // Taken before the restore, because the restore rebuilds the list and the check below needs
    // the earlier identity.
    const auto sameId = p.userScaleId (46);

    // The first scale equals the library's "Same" in name and steps. The second shares its steps
    // with "Other" but not the name, so it must get an identity of its own.
    restore (p, "<ZIRRA><UserScales>" + stateScale ("Same", 250) + stateScale ("Renamed", 260) + "</UserScales></ZIRRA>");
    ASSERT_EQ (p.getUserScaleCount(), 3);
    EXPECT_EQ (p.userScaleId (46), sameId);             // not appended a second time
    EXPECT_EQ (p.scaleName (47), "Renamed");
    EXPECT_EQ (p.userScaleId (47).length(), 32);
    EXPECT_EQ (p.scaleName (48), "Other");               // a different name: the library scale follows
}

TEST_F (PluginState, ALibraryEntryWithoutIdHeldByTheStateIsEditedAndDeletedOnce)
{
    // The file has never been saved with identities; the project recorded the scale under the
    // identity that an earlier instance gave it.
    const auto file = libraryFile();
    // The library is written by hand here, so its directory has to exist before the file can be.
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    const juce::String library = "<ZirraUserScales><Scale name=\"Old\" degrees=\"0,250\" span=\"1200\"/>"
                                 "<Scale name=\"Other\" degrees=\"0,300\" span=\"1200\"/></ZirraUserScales>";
    // Reads the file anew on each call, so it shows what is on disk and not what the processor
    // holds; a file that doesn't parse gives an empty list.
    const auto namesInFile = [&file]
    {
        juce::StringArray names;
        if (auto xml = juce::XmlDocument::parse (file))
            for (auto* child : xml->getChildIterator())
                names.add (child->getStringAttribute ("name"));
        return names;
    };
    // Each pass rewrites the file and builds a new processor, so deleting starts from the same two
    // entries as editing did.
    for (const bool edit : { true, false })
    {
        ASSERT_TRUE (file.replaceWithText (library));
        ZirraAudioProcessor p;
        restore (p, "<ZIRRA><UserScales>" + stateScale ("Old", 250, "fromproject") + "</UserScales></ZIRRA>");
        // Two scales, not three: the library's "Old" has no id but must be recognised as the scale
        // that the state brought in.
        ASSERT_EQ (p.getUserScaleCount(), 2);
        ASSERT_EQ (p.userScaleId (46), "fromproject");
        if (edit)
        {
            // A user scale is edited in place, so the call returns the same number; editing a
            // built-in scale makes a copy, as a later test shows.
            ASSERT_EQ (p.beginScaleEdit (46), 46);
            ASSERT_TRUE (p.updateEditedScale (46, steps ({ 0, 275 }), "Old edited", ""));
            ASSERT_TRUE (p.saveScaleEdit());
            EXPECT_EQ (namesInFile(), juce::StringArray ({ "Other", "Old edited" }));
        }
        else
        {
            ASSERT_TRUE (p.deleteUserScale (46, true));
            EXPECT_EQ (namesInFile(), juce::StringArray ({ "Other" }));
        }
    }
}

TEST_F (PluginState, NothingNonFiniteReachesThePitchMaths)
{
    ZirraAudioProcessor p;
    restore (p, "<ZIRRA><PARAM id=\"A4HZ\" value=\"nan\"/><PARAM id=\"TONIC\" value=\"inf\"/>"
                "<UserScales><Scale degrees=\"0,nan,1e999,300\" span=\"inf\" blends=\"nan,1e999\"/></UserScales>"
                "<Blends><Row scale=\"0\" values=\"nan,-inf,1e999\"/></Blends></ZIRRA>");
    ASSERT_EQ (p.getUserScaleCount(), 1);
    const auto s = p.scaleDefinition (46);
    for (uint64_t i = 0; i < s.count; ++i)
        EXPECT_TRUE (std::isfinite (s.degrees[i]));
    EXPECT_TRUE (std::isfinite (s.span) && s.span > 0.0);
    for (int i = 0; i < maxScaleDegrees; ++i)
    {
        // Both comparisons are false for NaN, so the range check covers that case as well.
        EXPECT_TRUE (p.getBlend (46, i) >= 0.0f && p.getBlend (46, i) <= 1.0f);
        EXPECT_TRUE (p.getBlend (0, i) >= 0.0f && p.getBlend (0, i) <= 1.0f);
    }
    EXPECT_TRUE (std::isfinite (param (p, params::a4Hz)));
    // A tuning that isn't a number falls back to the default of 440 Hz; for the tonic the test
    // asks only for a finite value.
    EXPECT_FLOAT_EQ (param (p, params::a4Hz), 440.0f);
    EXPECT_TRUE (std::isfinite (param (p, params::tonic)));
}

TEST_F (PluginState, JunkInAStateIsNotSavedAgainAndTheSavedStateIsStable)
{
    ZirraAudioProcessor p;
    restore (p, "<ZIRRA junk=\"1,2,3\" selectedUserScale=\"46\"><PARAM id=\"TONIC\" value=\",,,,\" extra=\"x\"/>"
                "<PARAM id=\"NOSUCH\" value=\"3\"/><Other/>"
                "<UserScales><Scale name=\"Huge\" degrees=\"0,100,1e308,300,400\" span=\"1e308\"/></UserScales></ZIRRA>");
    ASSERT_EQ (p.getUserScaleCount(), 1);
    const auto s = p.scaleDefinition (46);
    const double expected[] = { 0, 100, 100, 300, 400 };   // the junk degree takes the one before it
    ASSERT_EQ (s.count, 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_DOUBLE_EQ (s.degrees[i], expected[i]) << i;
    EXPECT_DOUBLE_EQ (s.span, 1200.0);
    EXPECT_FLOAT_EQ (param (p, params::tonic), 0.0f) << "junk gives the default";

    const auto first = savedXml (p);
    const auto text = first->toString();
    // The last entry is how a number of the size of 1e308 would look when printed, so it would
    // reveal a junk degree or span that was written back.
    for (const char* junk : { "junk", "extra", "NOSUCH", "Other", "e+308" })
        EXPECT_FALSE (text.contains (junk)) << junk;

    ZirraAudioProcessor q;
    restore (q, *first);
    // Saving, restoring and saving again must give the same text, which means the first save
    // already holds cleaned values only.
    EXPECT_EQ (savedXml (q)->toString(), text) << "a saved state reads back as itself";
}

TEST_F (PluginState, ForeignOrBrokenChunksChangeNothing)
{
    ZirraAudioProcessor p;
    p.addUserScale ("Kept", steps ({ 0, 100 }), "");
    p.setBlend (5, 0, 0.3f);
    ControlMap map;
    map.count = 1;
    map.bindings[0] = { true, 1, 0, 0 };
    p.setControlMap (map);
    // Takes any reset that the setup left pending, so the check at the end sees only what the
    // refused chunks caused.
    Access::takeReset (p);
    const auto before = savedXml (p)->toString();

    // Well-formed XML whose contents would change the favourites and empty the control map if the
    // root tag were not looked at.
    restore (p, "<DRAVLEN favourites=\"1,2,3\"><UserScales/><ControlMap/></DRAVLEN>");
    const char junk[] = "not a chunk at all";
    p.setStateInformation (junk, (int) sizeof (junk));
    // Four bytes are fewer than the chunk format's eight-byte header.
    p.setStateInformation (junk, 4);
    // Nested 30,000 deep: refused before the parser could overflow the stack.
    const auto deep = "<ZIRRA><UserScales/>" + juce::String::repeatedString ("<a>", 30000)
                      + juce::String::repeatedString ("</a>", 30000) + "</ZIRRA>";
    juce::MemoryBlock chunk;
    // The chunk is put together by hand, a marker word and then the length of the text in bytes,
    // because restore() would send the nested text through the XML parser in the test itself.
    const uint32_t header[2] = { 0x21324356u, (uint32_t) deep.getNumBytesAsUTF8() };
    chunk.append (header, sizeof (header));
    chunk.append (deep.toRawUTF8(), deep.getNumBytesAsUTF8());
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());

    EXPECT_EQ (savedXml (p)->toString(), before);
    EXPECT_FALSE (Access::takeReset (p));
}

TEST_F (PluginState, RestoreClosesAnOpenEditWithoutRestoringIt)
{
    ZirraAudioProcessor p;
    // Scale 30 is built in, so the edit works on a copy, which becomes the first user scale, 46.
    ASSERT_EQ (p.beginScaleEdit (30), 46);
    p.beginScaleEditTransaction ("Move pitch");
    ASSERT_TRUE (p.updateEditedScale (46, steps ({ 0, 150 }), "Edited", ""));

    // A state saved while the edit is open must already hold the edited scale.
    const auto during = savedXml (p);
    EXPECT_EQ (during->getChildByName ("UserScales")->getChildElement (0)->getStringAttribute ("name"), "Edited");

    restore (p, "<ZIRRA/>");
    // The restore must close the edit and empty its undo history; otherwise an undo could bring
    // back steps from before the restore.
    EXPECT_FALSE (p.isScaleEditOpen());
    EXPECT_FALSE (p.undoScaleEdit());
    EXPECT_FALSE (p.getUndoManager().canUndo());
    EXPECT_EQ (p.getUserScaleCount(), 1);                // the edit's copy stays a user scale
    EXPECT_EQ (p.scaleName (46), "Edited");
}
