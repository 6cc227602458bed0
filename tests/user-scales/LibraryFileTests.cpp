/*
 * Tests a library of user scales that several instances, in one process or two, keep in a single
 * XML file. An instance loads the scales, marks ids as dirty or deleted, and saves; a save takes a
 * lock, merges the marked changes into what the file holds by then, and raises the revision by
 * one. Most tests prepare the file as text in a temporary home, drive one or two instances, and
 * read the file back with their own XML parser, so the library's reader cannot hide what its
 * writer did. The rest cover the lock's waiting and the export to Scala files.
 */
#include "tests/common/TempFolder.h"
#include "shared/platform/FileLock.h"
#include "tests/user-scales/TempHome.h"
#include "zirra/ScalaFile.h"
#include "zirra/UserScaleLibrary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace marvane;
using namespace marvane::zirra;

namespace
{
// Each call makes a new id, so two records with the same name are different scales to the library.
// The list must fit the definition's array of degrees, and every blend starts at 0.5.
UserScaleRecord record (const juce::String& name, std::initializer_list<double> degrees, double span = 1200.0)
{
    UserScaleRecord r;
    r.definition.count = degrees.size();
    int i = 0;
    for (auto d : degrees)
        r.definition.degrees[i++] = d;
    r.definition.span = span;
    for (auto& b : r.definition.blends)
        b = 0.5f;
    r.name = name;
    r.description = name + " description";
    r.id = newScaleId();
    return r;
}

// A per-test home, with helpers to read and write the library file directly.
class LibraryFolder : public marvane::testing::TempHome
{
protected:
    void SetUp() override
    {
        // The base class goes first: it sets up the home under which defaultFile() is looked up.
        TempHome::SetUp();
        file = UserScaleLibrary::defaultFile();
    }

    // Parses the file anew on each call and returns null if it is not XML. The fixture owns the
    // tree, so the pointer is good until the next call of this or of namesInFile().
    juce::XmlElement* fileXml()
    {
        parsed = juce::XmlDocument::parse (file);
        return parsed.get();
    }

    // Names come in file order and from every child element, whatever its tag, so entries the
    // library does not load are listed too. An unreadable file gives an empty list.
    juce::StringArray namesInFile()
    {
        juce::StringArray names;
        if (auto* xml = fileXml())
            for (auto* child : xml->getChildIterator())
                names.add (child->getStringAttribute ("name"));
        return names;
    }

    // A failed assertion here leaves just this helper; the test that called it is marked as failed
    // but carries on.
    void writeFile (const juce::String& xml)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (xml));
    }

    juce::File file;
    std::unique_ptr<juce::XmlElement> parsed;
};

// Fake time for lock waits: each pause advances the clock instead of sleeping.
struct FakeClock
{
    double now = 0.0;
    int pauses = 0;
    // The functions keep a pointer to this clock, so it has to outlive the lock or library they
    // are given to.
    platform::FileLock::Waiting waiting()
    {
        return { [this] { return now; }, [this] (int ms) { now += ms; ++pauses; } };
    }
};
} // namespace

TEST_F (LibraryFolder, FileLivesInTheRoamingMarvaneFolder)
{
    EXPECT_EQ (file, root.getChildFile ("config/MARVANE/zirra-user-scales.xml"));
    EXPECT_EQ (UserScaleLibrary (file).lockFile(), root.getChildFile ("config/MARVANE/MARVANE.ZIRRA.UserScaleLibrary.v2"));
}

TEST_F (LibraryFolder, TwoInstancesEachAddAScale)
{
    UserScaleLibrary a (file), b (file);
    auto scalesA = a.load();
    auto scalesB = b.load();   // both loaded before either saved

    scalesA.push_back (record ("From A", { 0, 200, 700 }));
    a.markDirty (scalesA.back().id);
    ASSERT_TRUE (a.save (scalesA));

    scalesB.push_back (record ("From B", { 0, 300, 700 }));
    b.markDirty (scalesB.back().id);
    // B's list has no "From A", yet the entry must survive: a save applies the marked ids and does
    // not replace the file with the list.
    ASSERT_TRUE (b.save (scalesB));

    EXPECT_EQ (namesInFile(), juce::StringArray ({ "From A", "From B" }));
    // A file that did not exist gets revision 1 from A's save, and B's save makes it 2.
    EXPECT_EQ (fileXml()->getStringAttribute ("revision"), "2");
    EXPECT_TRUE (a.dirtyIds().isEmpty());

    // A third instance sees both, with their texts and identities.
    UserScaleLibrary c (file);
    const auto loaded = c.load();
    ASSERT_EQ (loaded.size(), 2u);
    // Index 1 is B's scale, because a new entry goes after those already in the file.
    EXPECT_EQ (loaded[1].id, scalesB.back().id);
    EXPECT_EQ (loaded[1].description, "From B description");
    EXPECT_DOUBLE_EQ (loaded[1].definition.degrees[1], 300.0);
}

TEST_F (LibraryFolder, ADeletionElsewhereHoldsUntilTheScaleIsSavedAgain)
{
    writeFile ("<ZirraUserScales revision=\"1\"><Scale name=\"Shared\" degrees=\"0,100\" id=\"shared\"/>"
               "<Scale name=\"Other\" degrees=\"0,200\" id=\"other\"/></ZirraUserScales>");
    UserScaleLibrary a (file), b (file);
    auto scalesA = a.load();
    auto scalesB = b.load();

    // An id that is merely absent from the saved list is not taken as deleted, so the deletion has
    // to be marked as well as made in the list.
    a.markDeleted ("shared");
    scalesA.erase (scalesA.begin());
    ASSERT_TRUE (a.save (scalesA));
    EXPECT_EQ (namesInFile(), juce::StringArray ({ "Other" }));

    // B saving another scale does not bring it back; B changing it does.
    b.markDirty ("other");
    // B's list still holds "Shared", but unmarked, and a scale that left the file in the meantime
    // is not written back for that reason alone.
    ASSERT_TRUE (b.save (scalesB));
    EXPECT_EQ (namesInFile(), juce::StringArray ({ "Other" }));
    scalesB[0].name = "Shared again";
    // Marking it tells the save that B wants this scale. It comes back as a new entry, after
    // "Other".
    b.markDirty ("shared");
    ASSERT_TRUE (b.save (scalesB));
    EXPECT_EQ (namesInFile(), juce::StringArray ({ "Other", "Shared again" }));
    // The file began at revision 1 and was saved three times: 1 + 3 = 4.
    EXPECT_EQ (fileXml()->getStringAttribute ("revision"), "4");
}

TEST_F (LibraryFolder, SecondProcessAndThisOneMerge)
{
    UserScaleLibrary here (file);
    // Loaded before the other process runs, so this list knows nothing of the scale that process
    // adds.
    auto scales = here.load();

    juce::ChildProcess other;
    ASSERT_TRUE (other.start (juce::StringArray { MARVANE_SECOND_INSTANCE, file.getFullPathName(), "Other process" }));
    ASSERT_TRUE (other.waitForProcessToFinish (20000));
    // The child's output is attached to the failure, since its own test messages would not be seen
    // otherwise.
    ASSERT_EQ (other.getExitCode(), 0u) << other.readAllProcessOutput();

    scales.push_back (record ("This process", { 0, 500 }));
    here.markDirty (scales.back().id);
    ASSERT_TRUE (here.save (scales));

    EXPECT_EQ (namesInFile(), juce::StringArray ({ "Other process", "This process" }));
    // The child's save made revision 1 and this one 2, so the second writer read the number from
    // the file and not from its own earlier load.
    EXPECT_EQ (fileXml()->getStringAttribute ("revision"), "2");
}

TEST_F (LibraryFolder, FileFormat)
{
    UserScaleLibrary library (file);
    auto scales = library.load();
    auto triad = record ("Triad & <more>", { 0, 400, 700 });
    triad.definition.blends[1] = 0.25f;
    scales.push_back (triad);
    library.markDirty (triad.id);
    ASSERT_TRUE (library.save (scales));

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<ZirraUserScales"));
    // Walks from one LF to the next and looks at the character before each.
    for (int i = text.indexOfChar ('\n'); i >= 0; i = text.indexOfChar (i + 1, '\n'))
        ASSERT_EQ (text[i - 1], '\r') << "bare LF at " << i;

    // The pointers taken from this tree stay good to the end of the test, as nothing below parses
    // the file again.
    auto* xml = fileXml();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getAttributeName (0), "version");
    EXPECT_EQ (xml->getStringAttribute ("version"), "2");
    EXPECT_EQ (xml->getStringAttribute ("revision"), "1");
    auto* scale = xml->getChildByName ("Scale");
    ASSERT_NE (scale, nullptr);
    // The order of attributes is part of the format, so they are compared by index and not just
    // looked up by name.
    const char* order[] = { "name", "description", "degrees", "span", "blends", "id" };
    ASSERT_EQ (scale->getNumAttributes(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (scale->getAttributeName (i), order[i]);
    EXPECT_EQ (scale->getStringAttribute ("name"), "Triad & <more>");
    EXPECT_EQ (scale->getStringAttribute ("degrees"), "0.000000000,400.000000000,700.000000000");
    const auto blends = juce::StringArray::fromTokens (scale->getStringAttribute ("blends"), ",", "");
    // All 32 blends are written although the triad has three degrees; the edited one keeps its
    // place at index 1.
    ASSERT_EQ (blends.size(), 32);
    EXPECT_EQ (blends[1], "0.250000000");
    EXPECT_EQ (scale->getStringAttribute ("id").length(), 32);
    EXPECT_TRUE (scale->getStringAttribute ("id").containsOnly ("0123456789abcdef"));
}

TEST_F (LibraryFolder, LoadLimitsAndForeignContent)
{
    // Of these entries, the first two are not loadable: one has another tag, one has no degrees.
    // The third has neither name nor id, and numbers that are not finite or out of range. With S0
    // to S33 that leaves 35 candidates, three more than are loaded.
    juce::String xml = "<ZirraUserScales version=\"2\" revision=\"7\">\n"
                       "<Other name=\"not a scale\" degrees=\"0,100\"/>\n"
                       "<Scale name=\"no degrees\" span=\"1200\"/>\n"
                       "<Scale degrees=\"nan,1e999,300\" span=\"inf\" blends=\"2,-1,nan\"/>\n";
    for (int i = 0; i < 34; ++i)
        xml << "<Scale name=\"S" << i << "\" degrees=\"0," << (100 + i) << "\" id=\"id" << i << "\"/>\n";
    xml << "</ZirraUserScales>\n";
    writeFile (xml);

    UserScaleLibrary library (file);
    auto scales = library.load();
    ASSERT_EQ (scales.size(), 32u);                 // the unnamed scale, then S0..S30
    const auto& odd = scales[0].definition;
    EXPECT_EQ (scales[0].name, "User");
    // An entry without an id is given one on loading, in the same 32-character form as a new
    // scale's.
    EXPECT_EQ (scales[0].id.length(), 32);
    for (uint64_t i = 0; i < odd.count; ++i)
        EXPECT_TRUE (std::isfinite (odd.degrees[i]));
    EXPECT_EQ (odd.span, 1200.0);   // not finite: read as missing
    // The file gave 2, -1 and nan here; whatever they are turned into must lie between 0 and 1.
    for (float b : odd.blends)
        EXPECT_TRUE (b >= 0.0f && b <= 1.0f);
    EXPECT_EQ (scales[1].definition.span, 1200.0);   // missing span
    EXPECT_EQ (scales[1].definition.blends[5], 0.5f); // missing blends

    // A save keeps what this instance did not load or does not understand.
    scales[5].name = "Renamed";
    library.markDirty (scales[5].id);
    ASSERT_TRUE (library.save (scales));
    const auto names = namesInFile();
    EXPECT_TRUE (names.contains ("not a scale"));
    EXPECT_TRUE (names.contains ("no degrees"));
    // S31 to S33 were beyond the 32 loaded. A save working from the list alone would lose them.
    EXPECT_TRUE (names.contains ("S32") && names.contains ("S33"));
    // The edited entry is taken out of its old place and added at the end, which is why S4 is gone
    // below.
    EXPECT_EQ (names[names.size() - 1], "Renamed");
    EXPECT_FALSE (names.contains ("S4"));
    EXPECT_EQ (fileXml()->getStringAttribute ("revision"), "8");

    // Under another root the entries are still the user's scales.
    writeFile ("<SomethingElse><Scale degrees=\"0,100\"/></SomethingElse>");
    EXPECT_EQ (UserScaleLibrary (file).load().size(), 1u);
    writeFile ("not xml at all");
    EXPECT_TRUE (UserScaleLibrary (file).load().empty());

    // A save over a file it cannot read keeps that file beside the new library.
    const juce::String damaged = "<ZirraUserScales><Scale name=\"Precious\" degrees=\"0,100\"";
    // The first text breaks off inside a tag and cannot be parsed. The second parses but has
    // another root, and a save sets it aside all the same.
    for (const auto& content : { damaged, juce::String ("<SomethingElse/>") })
    {
        writeFile (content);
        UserScaleLibrary over (file);
        // The scale is marked without a load before it, so the save alone has to notice the state
        // of the file.
        std::vector<UserScaleRecord> mine { record ("Mine", { 0, 500 }) };
        over.markDirty (mine[0].id);
        ASSERT_TRUE (over.save (mine));
        EXPECT_EQ (namesInFile(), juce::StringArray ({ "Mine" }));
        // Expected in both rounds: the second round must not overwrite what the first one put
        // aside.
        EXPECT_EQ (file.getSiblingFile ("zirra-user-scales.unreadable.xml").loadFileAsString(), damaged);
    }
    // With the plain name taken, the second file gets a number. It is also the first with one, so
    // the loads of unreadable text above put nothing aside.
    EXPECT_EQ (file.getSiblingFile ("zirra-user-scales.unreadable(2).xml").loadFileAsString(), "<SomethingElse/>");
}

TEST_F (LibraryFolder, EntriesWithoutIdentityAreFoundAgain)
{
    // Written before identities existed: edits must replace, deletions must remove.
    writeFile ("<ZirraUserScales>"
               "<Scale name=\"Keep\" degrees=\"0,100\" span=\"1200\"/>"
               "<Scale name=\"Edit\" degrees=\"0,200\" span=\"1200\"/>"
               "<Scale name=\"Drop\" degrees=\"0,300\" span=\"1200\"/>"
               "<Scale name=\"Edit\" degrees=\"0,200\" span=\"1200\"/>"
               "</ZirraUserScales>");
    UserScaleLibrary library (file);
    auto scales = library.load();
    ASSERT_EQ (scales.size(), 4u);

    // The entry has no id in the file and its content no longer matches either, so the library has
    // to remember from loading which entry this scale came from.
    scales[1].definition.degrees[1] = 250.0;   // edited: no longer equal to the file entry
    library.markDirty (scales[1].id);
    library.markDeleted (scales[2].id);
    // After this the second "Edit", loaded at index 3, is at index 2.
    scales.erase (scales.begin() + 2);
    ASSERT_TRUE (library.save (scales));

    auto* xml = fileXml();
    // Four entries less the dropped one. The edit replaced one of the two equal "Edit" entries,
    // not both, and moved it to the end.
    ASSERT_EQ (xml->getNumChildElements(), 3);
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("name"), "Keep");
    // "Keep" was not marked, yet its entry now carries the id given on loading, so the next load
    // can find it by identity.
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("id"), scales[0].id);
    EXPECT_EQ (xml->getChildElement (1)->getStringAttribute ("id"), scales[2].id); // the second "Edit"
    EXPECT_EQ (xml->getChildElement (2)->getStringAttribute ("id"), scales[1].id);
    EXPECT_EQ (xml->getChildElement (2)->getStringAttribute ("degrees"), "0.000000000,250.000000000");
}

TEST_F (LibraryFolder, EntriesSharingAnIdentityStayApart)
{
    // An entry copied by hand keeps the identity of the one it was copied from.
    const juce::String entries = "<Scale name=\"Base\" degrees=\"0,100\" span=\"1200\" id=\"same\"/>"
                                 "<Scale name=\"Copy\" degrees=\"0,150\" span=\"1200\" id=\"same\"/>";
    // Either change is aimed at the copy, and in both rounds the base entry must come through
    // untouched.
    for (const bool deleteTheCopy : { false, true })
    {
        writeFile ("<ZirraUserScales>" + entries + "</ZirraUserScales>");
        UserScaleLibrary library (file);
        auto scales = library.load();
        ASSERT_EQ (scales.size(), 2u);
        // The first entry keeps the shared id and the later one gets a new id, so marking one does
        // not touch the other.
        EXPECT_EQ (scales[0].id, "same");
        EXPECT_NE (scales[1].id, "same");

        if (deleteTheCopy)
        {
            library.markDeleted (scales[1].id);
            scales.pop_back();
        }
        else
        {
            scales[1].name = "Copy edited";
            library.markDirty (scales[1].id);
        }
        ASSERT_TRUE (library.save (scales));
        EXPECT_EQ (namesInFile(), deleteTheCopy ? juce::StringArray ({ "Base" }) : juce::StringArray ({ "Base", "Copy edited" }));
        EXPECT_EQ (fileXml()->getChildElement (0)->getStringAttribute ("id"), "same");
    }

    // Exact copies: after any number of saves each entry has an identity of its own.
    const juce::String twin = "<Scale name=\"Twin\" degrees=\"0,100\" span=\"1200\" id=\"twin\"/>";
    writeFile ("<ZirraUserScales>" + twin + twin + "</ZirraUserScales>");
    UserScaleLibrary library (file);
    auto scales = library.load();
    ASSERT_EQ (scales.size(), 2u);
    // The second save finds ids that the first one wrote, and must not give the twins a common one
    // again or add them twice.
    for (int save = 0; save < 2; ++save)
    {
        scales.push_back (record ("Added " + juce::String (save), { 0, 600 }));
        library.markDirty (scales.back().id);
        ASSERT_TRUE (library.save (scales));
    }
    auto* xml = fileXml();
    // The two twins and the two added scales, one from each save.
    ASSERT_EQ (xml->getNumChildElements(), 4);
    // The ids are crossed: the first entry in the file carries the id of the second scale loaded.
    // The twins are equal in everything else, so no scale changes by it.
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("id"), scales[1].id);
    EXPECT_EQ (xml->getChildElement (1)->getStringAttribute ("id"), scales[0].id);
}

TEST_F (LibraryFolder, HeldLockWritesNothingAndTheNextSaveWritesEverything)
{
    writeFile ("<ZirraUserScales revision=\"4\"><Scale name=\"Old\" degrees=\"0,100\" id=\"old\"/></ZirraUserScales>");
    const auto before = file.loadFileAsString();

    FakeClock clock;
    // The library waits by the fake clock, so its lock time-out passes without any real delay.
    UserScaleLibrary library (file, clock.waiting());
    auto scales = library.load();
    scales.push_back (record ("New", { 0, 700 }));
    library.markDirty (scales.back().id);
    library.markDeleted ("old");
    scales.erase (scales.begin());

    {
        // A separate lock object on the same path keeps the library out even within one process.
        platform::FileLock other (library.lockFile());   // another process's hold on the lock
        ASSERT_TRUE (other.enter (0));
        const auto start = juce::Time::getMillisecondCounterHiRes();
        EXPECT_FALSE (library.save (scales));
        // Real time stays under a second while the fake clock passes 5000 ms, which shows that the
        // wait went through the clock given to the library.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
        EXPECT_GE (clock.now, 5000.0);
        // The last pause may overshoot the limit, but by less than 100 ms.
        EXPECT_LT (clock.now, 5100.0);
        EXPECT_GT (clock.pauses, 1);
        EXPECT_EQ (file.loadFileAsString(), before);
        // The marks outlive the failed save, so the retry below needs no new ones.
        EXPECT_EQ (library.dirtyIds().size(), 1);
        EXPECT_EQ (library.deletedIds().size(), 1);
    }

    // The other lock ended with its block, so this save gets through with the marks left from the
    // failed one.
    ASSERT_TRUE (library.save (scales));
    EXPECT_EQ (namesInFile(), juce::StringArray ({ "New" }));
    EXPECT_EQ (fileXml()->getStringAttribute ("revision"), "5");
    EXPECT_TRUE (library.dirtyIds().isEmpty() && library.deletedIds().isEmpty());
}

TEST_F (LibraryFolder, PendingListsHoldAnIdOnce)
{
    UserScaleLibrary library (file);
    library.markDirty ("x");
    library.markDirty ("x");
    // The latest mark wins: deleting takes the id off the dirty list, and marking it dirty again
    // takes it off the deleted one.
    library.markDeleted ("x");
    EXPECT_TRUE (library.dirtyIds().isEmpty());
    EXPECT_EQ (library.deletedIds(), juce::StringArray ({ "x" }));
    library.markDirty ("x");
    EXPECT_EQ (library.dirtyIds(), juce::StringArray ({ "x" }));
    EXPECT_TRUE (library.deletedIds().isEmpty());

    // A save with nothing pending leaves the disk alone.
    UserScaleLibrary idle (file);
    // An empty list without marks is not a wish to empty the library: the save succeeds and does
    // not even create the file.
    EXPECT_TRUE (idle.save ({}));
    EXPECT_FALSE (file.exists());
}

TEST_F (LibraryFolder, ExportNamesStayInTheScalesFolder)
{
    const auto folder = root.getChildFile ("Documents/Marvane/Zirra/Scales");
    // Everything starts at zero, which leaves degree 0 as the root at 0.0.
    Scale triad {};
    triad.count = 3;
    triad.degrees[1] = 400.0;
    triad.degrees[2] = 700.0;
    triad.span = 1200.0;

    struct Case
    {
        const char* name;
        const char* file;
    };
    // The rows run in order and share one folder, so a number depends on the files written before.
    // The first two names lose their colon and question mark and meet at "Just 5-limit"; the third
    // is spelt that way already and becomes (3). A name with nothing left, such as "..", turns
    // into "Scale", and in "Meantone 1.5" the part from the dot on gives way to the extension.
    const Case cases[] = {
        { "Just: 5-limit?", "Just 5-limit.scl" },
        { "Just: 5-limit?", "Just 5-limit (2).scl" },
        { "Just 5-limit", "Just 5-limit (3).scl" },
        { "Meantone 1.5", "Meantone 1.scl" },
        { "..", "Scale.scl" },
        { "", "Scale (2).scl" },
        { "../../escape", "escape.scl" },
        { "~/.hidden", "hidden.scl" },
        { "/etc/passwd", "etcpasswd.scl" },
        { " . ~ name", "name.scl" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto written = exportScalaFile (folder, c.name, triad);
        EXPECT_EQ (written, folder.getChildFile (c.file));
        EXPECT_EQ (written.getParentDirectory(), folder);
    }
    // One file for each row, so no export overwrote another or left something extra behind.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), (int) std::size (cases));
    // A name that climbed out of the folder would show up here as a second entry.
    EXPECT_EQ (root.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);   // only Documents

    // A long name in a script of three bytes a character still fits the file system.
    const auto wide = juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) 0x97f3), 120);
    const auto long1 = exportScalaFile (folder, wide, triad);
    const auto long2 = exportScalaFile (folder, wide, triad);
    ASSERT_TRUE (long1.existsAsFile() && long2.existsAsFile());
    EXPECT_EQ (long1.getFileName(), wide.substring (0, 66) + ".scl");
    EXPECT_EQ (long2.getFileName(), wide.substring (0, 66) + " (2).scl");
    long1.deleteFile();
    long2.deleteFile();

    // CR LF line ends; the text reads back to the same scale.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (folder.getChildFile ("Just 5-limit.scl").loadFileAsData (bytes));
    const auto text = bytes.toString();
    // The comment line keeps the name as given, with the characters that the file name had to
    // drop.
    EXPECT_TRUE (text.startsWith ("! Just: 5-limit?.scl\r\n"));
    EXPECT_TRUE (text.endsWith (" 1200.000000\r\n"));
    // With every CR LF pair removed, an LF still found would be a bare one.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\n'), -1);
    const auto back = readScalaFile (text.toStdString());
    ASSERT_TRUE (back.ok);
    EXPECT_EQ (back.scale.count, 3u);
    EXPECT_EQ (back.description, "Just: 5-limit?");
}

TEST (FileLockWait, TakesTheLockOnceTheHolderLetsGo)
{
    const auto dir = marvane::test::makeTempFolder ("zirra-lock-");
    ASSERT_TRUE (dir.createDirectory());
    const auto path = dir.getChildFile ("lock");

    // Held by pointer so that a pause of the waiter can destroy it and free the lock.
    auto holder = std::make_unique<platform::FileLock> (path);
    ASSERT_TRUE (holder->enter (0));

    // The holder lets go during the third pause: the waiter gets the lock without timing out.
    double now = 0.0;
    int pauses = 0;
    // No second thread is needed: the third pause itself releases the holder, and the next attempt
    // succeeds. Each pause moves the clock, so a lock that stayed taken would end in a time-out.
    platform::FileLock waiter (path, { [&] { return now; }, [&] (int ms) { now += ms; if (++pauses == 3) holder.reset(); } });
    EXPECT_TRUE (waiter.enter (5000));
    EXPECT_TRUE (waiter.isLocked());
    EXPECT_EQ (pauses, 3);

    platform::FileLock third (path);
    // A wait of 0 ms gives up at once while the waiter holds the lock, and succeeds once it has
    // let go.
    EXPECT_FALSE (third.enter (0));
    waiter.exit();
    EXPECT_TRUE (third.enter (0));

    // The lock file cannot be created without its folder, and enter reports that as a failure.
    platform::FileLock nowhere (dir.getChildFile ("missing/lock"));
    EXPECT_FALSE (nowhere.enter (0));
    dir.deleteRecursively();
}

TEST_F (LibraryFolder, ADamagedFileLosesNoScaleOverTheNextSavesOfTwoInstances)
{
    // Built once and called on the spot. Each scale has its own second degree, such as 0,130 for
    // S3.
    const auto seven = [] {
        juce::String xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ZirraUserScales version=\"2\" revision=\"3\">\r\n";
        for (int i = 1; i <= 7; ++i)
            xml << "  <Scale name=\"S" << i << "\" description=\"\" degrees=\"0,1" << i << "0\" span=\"1200\" id=\"id" << i << "\"/>\r\n";
        return xml + "</ZirraUserScales>\r\n";
    }();

    struct Case
    {
        const char* name;
        std::function<void (juce::MemoryBlock&)> damage;
    };
    const Case cases[] = {
        { "cut in half", [] (juce::MemoryBlock& b) { b.setSize (b.getSize() / 2); } },
        { "emptied", [] (juce::MemoryBlock& b) { b.setSize (0); } },
        { "garbage", [] (juce::MemoryBlock& b) { for (size_t i = 0; i < b.getSize(); ++i) b[i] = (char) (i * 37 + 11); } },
        { "another root", [] (juce::MemoryBlock& b) {
              const auto text = b.toString().replace ("ZirraUserScales", "Library");
              b.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8()); } },
        { "nested 30,000 deep", [] (juce::MemoryBlock& b) {
              // The damage is done after B's save, which raised the revision from 3 to 4, so 4 is
              // what the search text has to say.
              const auto text = b.toString().replace ("<ZirraUserScales version=\"2\" revision=\"4\">",
                                                      "<ZirraUserScales>" + juce::String::repeatedString ("<a>", 30000))
                                             .replace ("</ZirraUserScales>", juce::String::repeatedString ("</a>", 30000) + "</ZirraUserScales>");
              // Guards against a search text that no longer matches, which would leave the file
              // undamaged. The tags add 30,000 * (3 + 4) = 210,000 characters.
              EXPECT_GT (text.length(), 200000);
              b.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8()); } },
        { "an invalid byte in a name", [] (juce::MemoryBlock& b) {
              // The text before the name is plain ASCII, so the character index is also the byte
              // offset. 0xFF cannot occur in valid UTF-8.
              const auto at = b.toString().indexOf ("S3");
              b[(size_t) at] = (char) 0xFF; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Clears away the file set aside by the row before; with it in place, this row's would get
        // a number and the check below would read the wrong one.
        file.getParentDirectory().deleteRecursively();
        writeFile (seven);

        // Both instances run with the library loaded; B adds an eighth that A never saw.
        UserScaleLibrary a (file), b (file);
        auto scalesA = a.load();
        auto scalesB = b.load();
        ASSERT_EQ (scalesA.size(), 7u);
        scalesB.push_back (record ("S8", { 0, 180 }));
        b.markDirty (scalesB.back().id);
        ASSERT_TRUE (b.save (scalesB));

        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        c.damage (bytes);
        // Replacing a file with no bytes deletes it in JUCE, so the emptied case creates an empty
        // file by hand afterwards.
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()) || bytes.getSize() == 0);
        if (bytes.getSize() == 0)
            ASSERT_TRUE (file.deleteFile() && file.create());

        scalesA[0].name = "S1 by A";
        a.markDirty (scalesA[0].id);
        // A is the first to save over the damage. It has seven scales and knows nothing of S8, so
        // its save cannot bring that one back.
        ASSERT_TRUE (a.save (scalesA));
        scalesB[1].name = "S2 by B";
        b.markDirty (scalesB[1].id);
        // B marks S2 alone, yet S8 must be in the file after this save, along with the change A
        // has just made.
        ASSERT_TRUE (b.save (scalesB));

        juce::StringArray names;
        for (const auto& s : UserScaleLibrary (file).load())
            names.add (s.name);
        // Edited entries move to the end of the file, so the names are sorted before comparing.
        names.sort (false);
        EXPECT_EQ (names, juce::StringArray ({ "S1 by A", "S2 by B", "S3", "S4", "S5", "S6", "S7", "S8" }));
        const auto aside = file.getSiblingFile ("zirra-user-scales.unreadable.xml");
        EXPECT_TRUE (aside.existsAsFile()) << "the damaged file is kept";
        juce::MemoryBlock kept;
        aside.loadFileAsData (kept);
        // The copy must match the damaged file byte for byte, also after B's save, which met a
        // readable file again.
        EXPECT_EQ (kept, bytes);
    }
}

TEST_F (LibraryFolder, ThousandsOfEntriesNeitherHideScalesNorGrowEverySave)
{
    const auto numbers = [] (int n) {
        std::string list = "0";
        for (int i = 1; i < n; ++i)
            list += "," + std::to_string (i);
        return list;
    };
    // Everything the library should skip or shorten comes before the three real scales, and far
    // exceeds the 32 scales it loads. Counting the junk towards that limit would hide the real
    // ones.
    std::string xml = "<ZirraUserScales>";
    for (int i = 0; i < 2000; ++i)
        xml += "<Scale name=\"junk\" degrees=\"x,y\"/>";
    for (int i = 0; i < 1000; ++i)
        xml += "<Scale name=\"Copy\" degrees=\"0,100\" id=\"copy\"/>";
    xml += "<Scale name=\"Long\" degrees=\"" + numbers (100000) + "\" id=\"long\" junk=\"" + numbers (100000) + "\"/>";
    for (int i = 0; i < 3; ++i)
        xml += "<Scale name=\"Real " + std::to_string (i) + "\" degrees=\"0,3" + std::to_string (i) + "0\" id=\"real" + std::to_string (i) + "\"/>";
    writeFile (juce::String::fromUTF8 ((xml + "</ZirraUserScales>").c_str()));
    // Makes sure the file is really large. The numbers up to 99,999 take 588,889 characters with
    // their commas, and the long entry holds them twice.
    ASSERT_GT (file.getSize(), 1000000);

    UserScaleLibrary library (file);
    auto scales = library.load();
    juce::StringArray names;
    for (const auto& s : scales)
        names.add (s.name);
    // The 2000 entries without readable degrees give nothing, and the thousand equal copies come
    // back as one.
    EXPECT_EQ (names, juce::StringArray ({ "Copy", "Long", "Real 0", "Real 1", "Real 2" }));

    scales[2].name = "Real 0 renamed";
    library.markDirty (scales[2].id);
    ASSERT_TRUE (library.save (scales));
    // Either long list alone would break this limit, so the save has to shorten the degrees and
    // drop the unknown attribute, even though that entry was not marked.
    EXPECT_LT (file.getSize(), 300000) << "a save keeps a bounded file";
    names.clear();
    for (const auto& s : UserScaleLibrary (file).load())
        names.add (s.name);
    // A fresh instance finds the same five scales, with the renamed one now last.
    EXPECT_EQ (names, juce::StringArray ({ "Copy", "Long", "Real 1", "Real 2", "Real 0 renamed" }));
}
