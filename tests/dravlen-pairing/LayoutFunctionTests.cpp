// The page's layout functions: the JSON it reads, the edits it may preview and their checks.
#include "dravlen/DravlenAudioProcessor.h"
#include "tests/pairing-bridge/PairingTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using marvane::dravlen::DravlenAudioProcessor;

namespace
{
juce::var json (const char* text) { return juce::JSON::parse (text); }
juce::String text (const juce::var& v) { return juce::JSON::toString (v, true); }
// Layout functions take their arguments as one array, so a single layout is wrapped in a list
// before it is passed.
juce::var list (juce::var v) { return juce::Array<juce::var> { std::move (v) }; }

struct Layouts
{
    // The port is chosen before prepareToPlay, since preparing is what starts the pairing server.
    // The block that follows leaves no panic request pending, so a request seen later comes from
    // the call under test.
    Layouts()
    {
        processor.getPairingHost().firstPort = marvane::test::findFreePortBlock (1);
        processor.prepareToPlay (44100.0, 512);
        block();
    }
    void block()
    {
        juce::AudioBuffer<float> audio (2, 512);
        juce::MidiBuffer midi;
        processor.processBlock (audio, midi);
    }
    void selectMap (int id)
    {
        // setValueNotifyingHost takes a normalised value, so the id is converted first: with ids 0
        // to 11, map 2 becomes 2/11, about 0.18.
        auto* p = processor.getParameterState().getParameter ("CHORDMAP");
        p->setValueNotifyingHost (p->convertTo0to1 (static_cast<float> (id)));
    }
    juce::var call (const char* name, const juce::var& args = juce::Array<juce::var>())
    {
        return processor.handleLayoutFunction (name, args);
    }
    // The current layout with one row edited by the page.
    juce::var edited (int row, const std::function<void (juce::DynamicObject&)>& edit)
    {
        // Copying a juce::var only shares the object behind it. Going through text gives the
        // caller objects of its own, so an edit can't reach a layout held elsewhere.
        auto layout = juce::JSON::parse (text (call ("getLayout"))); // a deep copy
        // The row has to exist and be an object, as neither the index nor the pointer is checked
        // here.
        edit (*layout["rows"][row].getDynamicObject());
        return layout;
    }

    DravlenAudioProcessor processor;
};
} // namespace

TEST (DravlenLayout, GetLayoutAndTheLibraryHaveThePageShapes)
{
    Layouts l;
    const auto layout = l.call ("getLayout");
    // The keys are joined in the order they are returned, so a moved key fails here just as a
    // missing one does.
    EXPECT_EQ (marvane::test::keysOf (layout).joinIntoString (","), "id,name,schemaVersion,rowCount,columnCount,fourths,rows");
    EXPECT_EQ (text (layout["name"]), "\"Glasshouse\"");
    EXPECT_EQ ((int) layout["rowCount"], 6);
    EXPECT_EQ ((int) layout["columnCount"], 24);
    EXPECT_EQ ((int) layout["schemaVersion"], 1);
    // Each entry is the one before plus 5, modulo 12: 9 + 5 = 14 gives 2, then 7, then 0. The
    // last, 4, leads back to 9, so the twelve pitch classes occur once each.
    EXPECT_EQ (text (layout["fourths"]), "[9, 2, 7, 0, 5, 10, 3, 8, 1, 6, 11, 4]");
    EXPECT_EQ (layout["rows"].size(), 6);
    // Comparing the written text pins key order and number types as well as values: an offset
    // stored as a double would be written 2.0 and fail.
    EXPECT_EQ (text (layout["rows"][0]), R"({"qualityId": 0, "name": "maj9", "chainOffset": 2, "shifted": true, )"
                                         R"("bassInterval": 0, "noteCount": 5, "intervals": [0, 4, 7, 11, 14], )"
                                         R"("glyphIntervals": [0, 4, 7, 11, 14]})");
    EXPECT_EQ (text (layout["rows"][1]["chainOffset"]), "-3");
    EXPECT_FALSE ((bool) layout["rows"][1]["shifted"]);

    l.selectMap (2); // "Sunshower": its last row has its own quality
    const auto custom = l.call ("getLayout")["rows"][5];
    EXPECT_EQ (text (custom), R"({"qualityId": -1, "name": "Custom", "chainOffset": -3, "shifted": false, )"
                              R"("bassInterval": 0, "noteCount": 4, "intervals": [0, 2, 3, 7], "glyphIntervals": [0, 2, 3, 7]})");

    const auto library = l.call ("getLayoutLibrary");
    EXPECT_EQ (marvane::test::keysOf (library).joinIntoString (","), "layouts,qualities");
    ASSERT_EQ (library["layouts"].size(), 12);
    EXPECT_EQ (text (library["layouts"][11]), R"({"id": 11, "name": "Tender Static"})");
    ASSERT_EQ (library["qualities"].size(), 47);
    // The two interval lists may differ. This quality's glyph has 7 in it, while its chord
    // intervals go straight from 4 to 10.
    EXPECT_EQ (text (library["qualities"][22]), R"({"id": 22, "name": "7#11", "codeName": "qualityDom7Sharp11", )"
                                                R"("intervals": [0, 4, 10, 14, 18], "glyphIntervals": [0, 4, 7, 10, 14, 18]})");
    EXPECT_EQ (text (library["qualities"][46]["glyphIntervals"]), "[0]");
}

TEST (DravlenLayout, PreviewChecksAndClampsEachEditedRow)
{
    struct Case
    {
        const char* what;
        int row; // Glasshouse: row 0 maj9, row 2 major
        const char* edit; // properties laid over the row as getLayout answers it
        // Read in the order of the key list below. In the first case, -1 "Custom" 2 true 0 3 [0,
        // 3, 7], the 2 and true are row 0's own offset and shift, untouched by the edit. The note
        // count becomes 3 although the row sent still says 5, so it is taken from the intervals
        // and not from the page.
        const char* stored; // the row as answered afterwards (its keys from "qualityId" to "intervals")
    };
    // A refused custom row falls back to quality 0 and not to the row's factory quality: row 2 is
    // major, yet [0, 4, 7, 16] is answered as maj9, because 16 - 12 = 4 repeats a pitch class. The
    // rest of the row survives that fallback. Numbers out of range go to the nearest limit
    // instead: quality 99 becomes 46, the last of 47, and offset 20 becomes 12.
    const Case cases[] = {
        { "a custom row is taken", 0, R"({"qualityId": -1, "intervals": [0, 3, 7]})",
          R"(-1 "Custom" 2 true 0 3 [0, 3, 7])" },
        { "a custom row repeating a pitch class plays quality 0", 2, R"({"qualityId": -1, "intervals": [0, 4, 7, 16]})",
          R"(0 "maj9" 0 true 0 5 [0, 4, 7, 11, 14])" },
        { "custom intervals must rise from 0, 1 to 5 of them, up to 22", 2,
          R"({"qualityId": -1, "intervals": [2, 4, 7]})", R"(0 "maj9" 0 true 0 5 [0, 4, 7, 11, 14])" },
        { "six custom intervals are too many", 2, R"({"qualityId": -1, "intervals": [0, 1, 2, 3, 4, 5]})",
          R"(0 "maj9" 0 true 0 5 [0, 4, 7, 11, 14])" },
        { "a custom interval above 22", 2, R"({"qualityId": -1, "intervals": [0, 23]})",
          R"(0 "maj9" 0 true 0 5 [0, 4, 7, 11, 14])" },
        { "falling custom intervals", 2, R"({"qualityId": -1, "intervals": [0, 7, 4]})",
          R"(0 "maj9" 0 true 0 5 [0, 4, 7, 11, 14])" },
        { "quality ids are clamped", 2, R"({"qualityId": 99})", R"x(46 "(no3,no5)" 0 true 0 1 [0])x" },
        { "a quality id beyond int is clamped too", 2, R"({"qualityId": 1e300, "chainOffset": -1e300})",
          R"x(46 "(no3,no5)" -12 true 0 1 [0])x" },
        { "chain offsets are clamped", 2, R"({"chainOffset": 20})", R"(2 "major" 12 true 0 3 [0, 4, 7])" },
        { "a bass interval the chord does not sound becomes 0", 2, R"({"bassInterval": 5})", R"(2 "major" 0 true 0 3 [0, 4, 7])" },
        { "a bass interval the chord sounds is kept", 2, R"({"bassInterval": 7})", R"(2 "major" 0 true 7 3 [0, 4, 7])" },
        { "a custom row's bass is one of its own intervals", 0, R"({"qualityId": -1, "intervals": [0, 5], "bassInterval": 5})",
          R"(-1 "Custom" 2 true 5 2 [0, 5])" },
        { "a row that is not an object keeps the factory row", 2, "7", R"(2 "major" 0 true 0 3 [0, 4, 7])" },
        { "missing keys read as 0 or false", 2, "{}", R"(0 "maj9" 0 false 0 5 [0, 4, 7, 11, 14])" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A preview stays in force once taken, so each case gets its own processor and starts from
        // the factory map.
        Layouts l;
        const auto edit = json (c.edit);
        auto layout = l.edited (c.row, [&] (juce::DynamicObject& row)
                                {
                                    // Laying an empty object over the row would change nothing, so
                                    // "{}" empties the row instead. That is how the case for
                                    // missing keys is made.
                                    if (edit.getDynamicObject() != nullptr && edit.getDynamicObject()->getProperties().isEmpty())
                                        row.clear();
                                    if (auto* o = edit.getDynamicObject())
                                        for (const auto& p : o->getProperties())
                                            row.setProperty (p.name, p.value);
                                });
        // An edit that is no object has no properties to lay over, and the lambda left the row as
        // it was. The whole array element is replaced here, so the processor meets a row of the
        // wrong type.
        if (edit.getDynamicObject() == nullptr)
            layout["rows"].getArray()->set (c.row, edit);

        const auto answer = l.call ("previewLayout", list (layout));
        // A preview is taken even when one of its rows had to be corrected, and taking it asks for
        // sounding notes to end.
        EXPECT_TRUE (l.processor.isPanicRequested());
        const auto row = answer["rows"][c.row];
        juce::StringArray stored;
        for (const char* key : { "qualityId", "name", "chainOffset", "shifted", "bassInterval", "noteCount", "intervals" })
            stored.add (text (row[key]));
        EXPECT_EQ (stored.joinIntoString (" "), c.stored);
        EXPECT_EQ (text (l.call ("getLayout")), text (answer)); // the map in force is the preview
    }
}

TEST (DravlenLayout, APreviewForAnotherMapOrShapeChangesNothing)
{
    Layouts l;
    const auto before = text (l.call ("getLayout"));
    const auto forMap = [&] (int id, int rowCount)
    {
        // Parsing the saved text anew gives each case separate objects, so resizing or editing one
        // can't alter another.
        auto layout = json (before.toRawUTF8());
        layout.getDynamicObject()->setProperty ("id", id);
        layout["rows"].getArray()->resize (rowCount);
        for (auto& row : *layout["rows"].getArray())
            if (auto* o = row.getDynamicObject())
                o->setProperty ("chainOffset", 5);
        return layout;
    };
    const juce::var cases[] = {
        list (forMap (3, 6)),                                    // a map that is not selected
        list (forMap (12, 6)),                                   // no such map
        list (forMap (0, 5)),                                    // too few rows
        list (json (R"({"id": 0, "rows": {"length": 6}})")),     // rows not an array
        list (json ("[1, 2, 3, 4, 5, 6]")),                      // not an object
        json ("[]"),                                             // nothing
    };
    for (const auto& args : cases)
    {
        SCOPED_TRACE (text (args).toStdString());
        // A refused preview is answered with the layout still in force, and it requests no panic,
        // so a bad call doesn't cut off notes that are sounding.
        EXPECT_EQ (text (l.processor.handleLayoutFunction ("previewLayout", args)), before);
        EXPECT_FALSE (l.processor.isPanicRequested());
    }
    // The same edit passes once id and row count fit, which shows that the refusals above come
    // from those and not from the offset.
    EXPECT_EQ (text (l.call ("previewLayout", list (forMap (0, 6)))["rows"][3]["chainOffset"]), "5"); // the same edit, fitting
}

TEST (DravlenLayout, APreviewFollowsItsMapUntilResetAndTheLibraryNeverShowsIt)
{
    Layouts l;
    const auto factory = text (l.call ("getLayout"));
    const auto library = text (l.call ("getLayoutLibrary"));
    const auto edit = l.edited (0, [] (juce::DynamicObject& row) { row.setProperty ("qualityId", 5); });
    const auto previewed = text (l.call ("previewLayout", list (edit)));
    EXPECT_NE (previewed, factory);
    l.block();
    EXPECT_FALSE (l.processor.isPanicRequested()); // the block released what sounded
    // The page's qualityId arrives as qualityIndex in the map that the processor uses.
    EXPECT_EQ (l.processor.currentChordMap().rows[0].qualityIndex, 5); // the audio thread plays the edit

    // The preview belongs to map 0. Selecting map 1 hides it without dropping it, so returning to
    // 0 brings the edit back.
    l.selectMap (1);
    EXPECT_EQ (text (l.call ("getLayout")["name"]), "\"Vespers\"");
    l.selectMap (0);
    EXPECT_EQ (text (l.call ("getLayout")), previewed);
    EXPECT_EQ (text (l.call ("getLayoutLibrary")), library);

    // Resetting answers with the factory layout at once and again asks for sounding notes to end,
    // as they may come from the edited rows.
    EXPECT_EQ (text (l.call ("resetLayoutPreview")), factory);
    EXPECT_TRUE (l.processor.isPanicRequested());
    EXPECT_EQ (text (l.call ("getLayout")), factory);
}
