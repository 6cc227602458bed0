/*
 * Takes scale edits from opening through updates and undo to each way out: save, save as new,
 * cancel, or deletion of the scale. An edit works on the live table, so changes are played at
 * once, and what was there before is kept for cancelling. A built-in is edited through a temporary
 * user scale appended at the end, which shifts later indices when it disappears. One edit is open
 * at a time, and updates must name its current index.
 */
#include "tests/user-scales/TempHome.h"
#include "zirra/ZirraParameters.h"

using namespace marvane::zirra;
using Access = UserScaleTestAccess;

namespace
{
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

// The description is numbered too, so a test can tell whether the text was restored along with the
// name.
void addScales (ZirraAudioProcessor& p, int count)
{
    for (int i = 0; i < count; ++i)
        ASSERT_GE (p.addUserScale ("U" + juce::String (i), steps ({ 0, 100.0 + i }), "d" + juce::String (i)), 0);
}

// Ids are compared instead of names because they tell apart scales that share a name.
juce::StringArray libraryIds (const juce::File& file)
{
    juce::StringArray ids;
    if (auto xml = juce::XmlDocument::parse (file))
        for (auto* child : xml->getChildIterator())
            ids.add (child->getStringAttribute ("id"));
    return ids;
}
} // namespace

class ScaleEdit : public marvane::testing::TempHome
{
};

TEST_F (ScaleEdit, EditingABuiltInWorksOnACopy)
{
    ZirraAudioProcessor p;
    addScales (p, 3);
    // Set on the built-in before the edit opens, to show that the copy takes the current blend
    // row.
    p.setBlend (30, 1, 0.3f);
    marvane::testing::HostAnnouncements host;
    p.addListener (&host);

    // Three user scales occupy 46 to 48, so the copy lands at 49.
    EXPECT_EQ (p.beginScaleEdit (30), 49);
    EXPECT_EQ (p.getUserScaleCount(), 4);
    EXPECT_EQ (Access::selectedUser (p), 49);
    EXPECT_EQ (p.scaleName (49), "Major");
    EXPECT_EQ (p.scaleDefinition (49).count, 7u);
    EXPECT_FLOAT_EQ (p.getBlend (49, 1), 0.3f);          // the copy plays the built-in's blends
    const auto& draft = p.getScaleEditDraft();
    EXPECT_TRUE (draft.hasType ("ScaleEditDraft"));
    EXPECT_EQ ((int) draft["index"], 49);
    EXPECT_EQ (draft["degrees"].toString(), "0.000000000,200.000000000,400.000000000,500.000000000,700.000000000,"
                                            "900.000000000,1100.000000000");
    // The draft lists all 32 blends, although the scale has only seven degrees.
    EXPECT_EQ (juce::StringArray::fromTokens (draft["blends"].toString(), ",", "").size(), 32);
    // Opening an edit, even one that adds a copy, is not an undo step.
    EXPECT_FALSE (p.getUndoManager().canUndo());

    EXPECT_TRUE (p.cancelScaleEdit());
    EXPECT_EQ (p.getUserScaleCount(), 3);
    EXPECT_EQ (Access::selectedUser (p), -1);             // SCALE is played again
    EXPECT_FALSE (p.isScaleEditOpen());
    EXPECT_FALSE (p.cancelScaleEdit());
    EXPECT_FALSE (libraryFile().exists());                // the copy never reached the library

    // Detached here so that the counts cover only the first open and its cancel. The host is also
    // destroyed before the processor, which must not keep a pointer to it.
    p.removeListener (&host);
    EXPECT_GE (host.nonParameter, 2);
    EXPECT_EQ (host.other, 0);

    // Out of range: clamped to the last scale and edited in place.
    EXPECT_EQ (p.beginScaleEdit (200), 48);
    EXPECT_EQ (p.getUserScaleCount(), 3);
    // Opening another edit cancels the first; a copy made by it disappears.
    EXPECT_EQ (p.beginScaleEdit (0), 49);
    // The copy of scale 0 is removed first, which frees 49 for the copy of scale 1.
    EXPECT_EQ (p.beginScaleEdit (1), 49);
    EXPECT_EQ (p.getUserScaleCount(), 4);
    EXPECT_EQ (p.scaleName (49), "Algerian");

    // The indices the caller holds were taken with the copy present: the copy itself opens its
    // built-in again, a scale after it is found one place down, never a neighbour in its place.
    EXPECT_EQ (p.beginScaleEdit (49), 49);
    EXPECT_EQ (p.scaleName (49), "Algerian");
    EXPECT_EQ (p.getUserScaleCount(), 4);
    // The open copy still holds 49, so the two new scales get 50 and 51.
    ASSERT_EQ (p.addUserScale ("After", steps ({ 0, 300 }), ""), 50);
    ASSERT_EQ (p.addUserScale ("Later", steps ({ 0, 350 }), ""), 51);
    // Cancelling the open edit removes the copy at 49, so "After" slides from 50 to 49 and "Later"
    // from 51 to 50. Using 50 unchanged would open "Later".
    EXPECT_EQ (p.beginScaleEdit (50), 49);
    EXPECT_EQ (p.scaleName (49), "After");
    EXPECT_EQ (p.getUserScaleCount(), 5);                 // edited in place
}

TEST_F (ScaleEdit, TwoUpdatesInOneTransactionUndoTogether)
{
    ZirraAudioProcessor p;
    addScales (p, 1);
    ASSERT_EQ (p.beginScaleEdit (46), 46);
    EXPECT_FALSE (p.undoScaleEdit());                     // nothing to undo yet

    // Updates made after this call form one undo step, until the next transaction begins.
    p.beginScaleEditTransaction ("Add pitch");
    auto first = steps ({ 0, 100, 400 });
    ASSERT_TRUE (p.updateEditedScale (46, first, "U0", "d0"));
    p.beginScaleEditTransaction ("Move pitch");
    auto second = steps ({ 0, 150, 400 });
    second.blends[1] = 0.9f;
    // A step in the middle of a drag: the single undo below goes from 150 straight to 100 and
    // never stops at 120.
    ASSERT_TRUE (p.updateEditedScale (46, steps ({ 0, 120, 400 }), "Moving", "d0"));
    ASSERT_TRUE (p.updateEditedScale (46, second, "Moved", "d0"));
    EXPECT_DOUBLE_EQ (Access::handOffTable (p).scales[0].degrees[1], 150.0);   // played while editing
    // Unlike setUserScaleDefinition, an update takes the blends from the scale it is given.
    EXPECT_FLOAT_EQ (p.getBlend (46, 1), 0.9f);
    // Only the scale being edited can be updated, and that is 46.
    EXPECT_FALSE (p.updateEditedScale (47, second, "x", ""));

    ASSERT_TRUE (p.undoScaleEdit());
    EXPECT_EQ (p.scaleDefinition (46).count, 3u);
    EXPECT_DOUBLE_EQ (p.scaleDefinition (46).degrees[1], 100.0);
    EXPECT_EQ (p.scaleName (46), "U0");
    EXPECT_FLOAT_EQ (p.getBlend (46, 1), 0.5f);

    ASSERT_TRUE (p.undoScaleEdit());
    EXPECT_EQ (p.scaleDefinition (46).count, 2u);         // back to the scale before the edit
    // At the bottom of the history, undo returns false and leaves the scale as it is.
    EXPECT_FALSE (p.undoScaleEdit());
    EXPECT_EQ (p.scaleDefinition (46).count, 2u);

    ASSERT_TRUE (p.redoScaleEdit());
    ASSERT_TRUE (p.redoScaleEdit());
    EXPECT_DOUBLE_EQ (p.scaleDefinition (46).degrees[1], 150.0);
    EXPECT_EQ (p.scaleName (46), "Moved");
    EXPECT_FALSE (p.redoScaleEdit());

    // Long texts are cut.
    ASSERT_TRUE (p.updateEditedScale (46, second, juce::String::repeatedString ("n", 150),
                                      juce::String::repeatedString ("d", 600)));
    EXPECT_EQ (p.scaleName (46).length(), 100);
    EXPECT_EQ (p.userScaleDescription (46).length(), 500);

    // Cancel puts back the definition, texts and blends from before the edit.
    ASSERT_TRUE (p.cancelScaleEdit());
    EXPECT_EQ (p.scaleDefinition (46).count, 2u);
    EXPECT_EQ (p.scaleName (46), "U0");
    EXPECT_EQ (p.userScaleDescription (46), "d0");
    EXPECT_FLOAT_EQ (p.getBlend (46, 1), 0.5f);
    EXPECT_FALSE (p.getUndoManager().canUndo());
}

TEST_F (ScaleEdit, SaveWritesTheEditedScaleToTheLibrary)
{
    ZirraAudioProcessor p;
    // There are no user scales yet, so the copy of built-in 41 becomes 46. Saving turns that copy
    // into a lasting scale.
    ASSERT_EQ (p.beginScaleEdit (41), 46);
    ASSERT_TRUE (p.updateEditedScale (46, steps ({ 0, 390, 700 }), "My triad", "edited"));
    ASSERT_TRUE (p.saveScaleEdit());
    EXPECT_FALSE (p.isScaleEditOpen());
    EXPECT_FALSE (p.saveScaleEdit());

    // A second processor built after the save reads the file, so a match here proves that the
    // scale and its id were written.
    ZirraAudioProcessor other;
    ASSERT_EQ (other.getUserScaleCount(), 1);
    EXPECT_EQ (other.scaleName (46), "My triad");
    EXPECT_EQ (other.userScaleId (46), p.userScaleId (46));
    EXPECT_DOUBLE_EQ (other.scaleDefinition (46).degrees[1], 390.0);
}

TEST_F (ScaleEdit, SaveAsNewPutsTheOriginalBack)
{
    ZirraAudioProcessor p;
    addScales (p, 2);
    // Three distinct values tell the cases apart: 0.2 is the original, 0.7 the edit and 0.5 the
    // default of steps.
    p.setBlend (46, 0, 0.2f);
    ASSERT_EQ (p.beginScaleEdit (46), 46);
    auto edited = steps ({ 0, 333, 666 });
    edited.blends[0] = 0.7f;
    ASSERT_TRUE (p.updateEditedScale (46, edited, "Variant", "new text"));
    ASSERT_TRUE (p.saveScaleEditAsNew());

    EXPECT_EQ (p.getUserScaleCount(), 3);
    EXPECT_EQ (p.scaleName (46), "U0");
    EXPECT_EQ (p.userScaleDescription (46), "d0");
    EXPECT_EQ (p.scaleDefinition (46).count, 2u);
    EXPECT_FLOAT_EQ (p.getBlend (46, 0), 0.2f);
    EXPECT_EQ (p.scaleName (48), "Variant");
    EXPECT_EQ (p.scaleDefinition (48).count, 3u);
    EXPECT_FLOAT_EQ (p.getBlend (48, 0), 0.7f);
    EXPECT_EQ (Access::selectedUser (p), 48);
    EXPECT_NE (p.userScaleId (48), p.userScaleId (46));
    // Only the new scale is written. U0 and U1 were added in memory and never saved, and putting
    // U0 back doesn't save it either.
    EXPECT_EQ (libraryIds (libraryFile()), juce::StringArray ({ p.userScaleId (48) }));

    // From a copy of a built-in: the copy goes, the new scale stays.
    ASSERT_EQ (p.beginScaleEdit (5), 49);
    ASSERT_TRUE (p.saveScaleEditAsNew());
    EXPECT_EQ (p.getUserScaleCount(), 4);
    EXPECT_EQ (p.scaleName (49), "Blues");
    EXPECT_EQ (Access::selectedUser (p), 49);
}

TEST_F (ScaleEdit, SaveAsNewWithThirtyTwoScalesKeepsTheEditOpen)
{
    ZirraAudioProcessor p;
    addScales (p, 31);
    ASSERT_EQ (p.beginScaleEdit (30), 77);                // the copy is the 32nd
    // The copy still counts while the new scale is being added, so there is no room. The refusal
    // leaves the edit and its copy in place.
    EXPECT_FALSE (p.saveScaleEditAsNew());
    EXPECT_TRUE (p.isScaleEditOpen());
    EXPECT_EQ (p.getUserScaleCount(), 32);
    EXPECT_TRUE (p.cancelScaleEdit());
    EXPECT_EQ (p.getUserScaleCount(), 31);

    // The helper counts from 0 again, so this adds a second "U0"; equal names are accepted.
    addScales (p, 1);
    EXPECT_EQ (p.beginScaleEdit (3), -1);                 // no room for a copy
    EXPECT_FALSE (p.isScaleEditOpen());
    EXPECT_EQ (p.getUserScaleCount(), 32);
}

TEST_F (ScaleEdit, DeletionsCloseOrShiftTheEdit)
{
    ZirraAudioProcessor p;
    addScales (p, 4);
    ASSERT_EQ (p.beginScaleEdit (48), 48);
    // Removing a scale below the edited one moves the edit from 48 to 47. The draft must follow,
    // or the next update would name the wrong scale.
    ASSERT_TRUE (p.deleteUserScale (46, true));
    EXPECT_TRUE (p.isScaleEditOpen());
    EXPECT_EQ (p.scaleEditIndex(), 47);
    EXPECT_EQ ((int) p.getScaleEditDraft()["index"], 47);
    ASSERT_TRUE (p.updateEditedScale (47, steps ({ 0, 50 }), "Shifted", ""));
    EXPECT_EQ (p.scaleName (47), "Shifted");

    // Now the edited scale itself goes, so the edit closes and its undo history is cleared with
    // it.
    ASSERT_TRUE (p.deleteUserScale (47, true));
    EXPECT_FALSE (p.isScaleEditOpen());
    EXPECT_FALSE (p.saveScaleEdit());
    EXPECT_FALSE (p.getUndoManager().canUndo());
    EXPECT_EQ (p.getUserScaleCount(), 2);
}
