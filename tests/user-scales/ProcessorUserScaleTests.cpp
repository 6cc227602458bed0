/*
 * Drives whole processors through adding, deleting, reloading and exporting user scales. Results
 * are checked through the public getters, the table handed to audio, the favourites and selection,
 * and the library XML on disk. User scales are addressed by an index that starts at 46, right
 * after the built-ins, so slot 0 of the table is index 46. The processors must be built inside a
 * test body, after the fixture has redirected the environment.
 */
#include "tests/user-scales/TempHome.h"
#include "zirra/ScalaFile.h"

using namespace marvane::zirra;
using Access = UserScaleTestAccess;

namespace
{
// Sets every blend to 0.5, so a row that a test changes stands out. Degrees are stored in the
// order given, unsorted, and the list must fit the degrees array.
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

// Each scale gets its own second degree, 100 + i. A failed ASSERT_GE leaves only this helper, not
// the calling test.
void addScales (ZirraAudioProcessor& p, int count, const char* prefix = "U")
{
    for (int i = 0; i < count; ++i)
        ASSERT_GE (p.addUserScale (juce::String (prefix) + juce::String (i), steps ({ 0, 100.0 + i }), "d"), 0);
}

// Gives the names in file order. A file that can't be parsed gives an empty list, just like an
// empty library.
juce::StringArray libraryNames (const juce::File& file)
{
    juce::StringArray names;
    if (auto xml = juce::XmlDocument::parse (file))
        for (auto* child : xml->getChildIterator())
            names.add (child->getStringAttribute ("name"));
    return names;
}
} // namespace

class ProcessorScales : public marvane::testing::TempHome
{
};

TEST_F (ProcessorScales, AddedScalesReachTheAudioHandOffWithTheirBlendRow)
{
    ZirraAudioProcessor p;
    // The degrees are out of order on purpose: 200 goes into slot 2, so finding 300 there later
    // shows that they were reordered.
    auto scale = steps ({ 0, 300, 200 }, 100);
    scale.blends[1] = 0.8f;
    EXPECT_EQ (p.addUserScale ("A", scale, "first"), 46);
    EXPECT_EQ (p.getUserScaleCount(), 1);
    EXPECT_EQ (Access::handOffTable (p).count, 1u);
    EXPECT_DOUBLE_EQ (Access::handOffTable (p).scales[0].degrees[2], 300.0);   // normalised on the way in
    // Blends belong to slots, not to degrees: 0.8 stays in slot 1 although the 300 first put there
    // moved to slot 2.
    EXPECT_FLOAT_EQ (p.getBlend (46, 1), 0.8f);
    EXPECT_EQ (p.scaleName (46), "A");
    EXPECT_EQ (p.userScaleDescription (46), "first");
    EXPECT_EQ (p.userScaleId (46).length(), 32);
    EXPECT_EQ (p.scaleName (47), "Psaltic");   // not a user index: the built-in clamp
    EXPECT_EQ (p.scaleName (-3), "Aeolian");

    // The new definition carries blends of 0.5, but this call ignores them, so the 0.8 below
    // survives.
    EXPECT_TRUE (p.setUserScaleDefinition (46, steps ({ 0, 700 })));
    EXPECT_FALSE (p.setUserScaleDefinition (47, steps ({ 0, 700 })));
    EXPECT_EQ (p.scaleDefinition (46).count, 2u);
    EXPECT_FLOAT_EQ (p.scaleDefinition (46).blends[1], 0.8f);   // the blend row is kept

    // With "A" already present, 31 more make 32, which fills the table; the next add returns -1.
    addScales (p, 31);
    EXPECT_EQ (p.getUserScaleCount(), 32);
    EXPECT_EQ (p.addUserScale ("full", steps ({ 0 }), ""), -1);
}

TEST_F (ProcessorScales, DeletionShiftsEveryIndexAndTheLibrary)
{
    // Declared outside the inner scope because its counts are read after the processor is gone.
    marvane::testing::HostAnnouncements host;
    {
        ZirraAudioProcessor p;
        addScales (p, 6);
        p.setBlend (48, 0, 0.1f);
        // All six are marked before the save so that the file holds them all; the five names left
        // after the deletion depend on it.
        for (int i = 46; i < 52; ++i)
            p.markUserScaleDirty (i);
        ASSERT_TRUE (p.saveUserScaleLibrary());
        // One favourite before the deleted index, one on it and one after it: 46 stays, 47 becomes
        // -1, and 50 moves down to 49.
        ASSERT_TRUE (p.addFavouriteAt (0, 46) && p.addFavouriteAt (1, 47) && p.addFavouriteAt (2, 50));
        p.selectUserScale (50);
        // Must be read before the deletion, since index 47 belongs to U2 afterwards.
        const auto goneId = p.userScaleId (47);

        // Listens only around this one deletion, so exactly one announcement is expected at the
        // end.
        p.addListener (&host);
        ASSERT_TRUE (p.deleteUserScale (47, true));
        p.removeListener (&host);

        EXPECT_EQ (Access::favourite (p, 0), 46);
        EXPECT_EQ (Access::favourite (p, 1), -1);
        EXPECT_EQ (Access::favourite (p, 2), 49);
        EXPECT_EQ (Access::selectedUser (p), 49);
        EXPECT_EQ (p.getUserScaleCount(), 5);
        EXPECT_EQ (Access::handOffTable (p).count, 5u);
        EXPECT_EQ (p.scaleName (47), "U2");
        EXPECT_FLOAT_EQ (p.getBlend (47, 0), 0.1f);   // the blend row moved with its scale
        EXPECT_FALSE (libraryNames (libraryFile()).contains ("U1"));
        EXPECT_EQ (libraryNames (libraryFile()).size(), 5);
        EXPECT_TRUE (p.getUserScaleLibrary().deletedIds().isEmpty());
        for (int i = 46; i < 51; ++i)
            EXPECT_NE (p.userScaleId (i), goneId);

        // Without persist the file keeps the scale; the selected scale itself going clears it.
        p.selectUserScale (46);
        ASSERT_TRUE (p.deleteUserScale (46, false));
        EXPECT_EQ (Access::selectedUser (p), -1);
        EXPECT_EQ (Access::favourite (p, 0), -1);
        EXPECT_EQ (libraryNames (libraryFile()).size(), 5);
        // Two deletions leave four scales at 46 to 49, so 50 is just past the end.
        EXPECT_FALSE (p.deleteUserScale (46 + 4, true));
    }
    EXPECT_EQ (host.nonParameter, 1);
    EXPECT_EQ (host.other, 0);

    // A later instance loads what is left, with the blend rows.
    ZirraAudioProcessor later;
    // Five, not four: U0 was deleted without persist, so it is still in the file and returns at
    // 46.
    EXPECT_EQ (later.getUserScaleCount(), 5);
    EXPECT_EQ (later.scaleName (46), "U0");
    EXPECT_EQ (later.scaleName (47), "U2");
    EXPECT_FLOAT_EQ (later.getBlend (47, 0), 0.1f);
    EXPECT_EQ (Access::handOffTable (later).count, 5u);
}

TEST_F (ProcessorScales, ExportWritesIntoTheDocumentsScalesFolder)
{
    ZirraAudioProcessor p;
    juce::Array<juce::File> revealed;
    // Set before the first export, to record each file passed to it.
    p.revealExportedFile = [&revealed] (const juce::File& f) { revealed.add (f); };
    // The colon and question mark are dropped from the file name.
    p.addUserScale ("Just: 5-limit?", steps ({ 0, 386.31371387, 701.955 }), "");

    const auto folder = root.getChildFile ("Documents/Marvane/Zirra/Scales");
    EXPECT_EQ (p.exportScaleFile (46), folder.getChildFile ("Just 5-limit.scl").getFullPathName());
    // A repeated export keeps the first file and adds a number to the name.
    EXPECT_EQ (p.exportScaleFile (46), folder.getChildFile ("Just 5-limit (2).scl").getFullPathName());
    EXPECT_EQ (p.exportScaleFile (41), folder.getChildFile ("Triad Major.scl").getFullPathName());
    // Indices without a scale give an empty path and reveal nothing, so the list ends with three
    // files.
    EXPECT_EQ (p.exportScaleFile (47), "");
    EXPECT_EQ (p.exportScaleFile (-1), "");
    ASSERT_EQ (revealed.size(), 3);
    EXPECT_EQ (revealed[2], folder.getChildFile ("Triad Major.scl"));

    // The built-in export carries the blend row the instance plays.
    const auto triad = readScalaFile (revealed[2].loadFileAsString().toStdString());
    ASSERT_TRUE (triad.ok);
    EXPECT_FLOAT_EQ (triad.scale.blends[1], 0.67f);
}
