#pragma once

#include "shared/platform/FileLock.h"
#include "zirra/Tuning.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <vector>

namespace marvane::zirra
{
/** One user scale as the library and the saved state see it: the normalised definition with the
    blends of its blend-table row, and its texts. */
struct UserScaleRecord
{
    Scale definition {};
    juce::String name;
    juce::String description;
    juce::String id;
};

/** Degrees (as many as the count), 9 decimals each, joined with ",". */
juce::String degreesToText (const Scale& scale, int decimals = 9);
/** All 32 blends, 9 decimals each, joined with ",". */
juce::String blendsToText (const float (&blends)[maxScaleDegrees], int decimals = 9);
/** The number value of each ","-separated token (JUCE's getDoubleValue); non-finite values and
    values beyond 100000 in size read as 0 so that nothing reaches the pitch maths unchecked and
    every value reads back from its text as itself. An empty text gives no token. */
std::vector<double> numberList (const juce::String& text);
/** A definition from the "degrees", "span" and "blends" texts of a stored scale: degree count
    min(tokens, 32), span 1200 when missing or beyond 100000, blend 0.5 where there is no token;
    normalised.
    No degree token gives false. */
bool scaleFromTexts (const juce::var& degrees, const juce::var& span, const juce::var& blends, Scale& out);
/** Same degree count, periods and every degree within 1e-6; blends are not compared. */
bool scaleDefinitionsEqual (const Scale& a, const Scale& b) noexcept;
/** A new identity text: 32 lower-case hexadecimal digits of a random UUID. */
juce::String newScaleId();

/** The file that every ZIRRA instance of the user shares: merged by identity on each save, under
    a per-user inter-process lock, so instances never erase each other's scales. Message thread. */
class UserScaleLibrary
{
public:
    static constexpr int lockTimeoutMs = 5000;

    /** The per-user file: the roaming MARVANE folder + "zirra-user-scales.xml" (invalid when no
        such folder can be named). */
    static juce::File defaultFile();

    explicit UserScaleLibrary (juce::File file = defaultFile(),
                               platform::FileLock::Waiting waiting = platform::FileLock::Waiting::system());

    /** Reads the file: at most 32 scales, in file order; entries whose degrees hold no number,
        and exact copies in a file of more entries than that, take no place. Of a damaged file
        (cut short, another root, broken bytes) the entries that still read are loaded.
        Called once per instance. */
    std::vector<UserScaleRecord> load();

    /** Pending changes for the next save; an id is on at most one of the two lists. */
    void markDirty (const juce::String& id);
    void markDeleted (const juce::String& id);

    /** A loaded entry that had no identity of its own in the file is now known under another
        identity (a restored state holds the same scale under the id it was saved with): later
        saves find the entry under that one. Other identities are left alone. */
    void adoptIdentity (const juce::String& loadedId, const juce::String& adoptedId);
    const juce::StringArray& dirtyIds() const noexcept { return dirty; }
    const juce::StringArray& deletedIds() const noexcept { return deleted; }

    /** Merges the pending changes into the file as it is now; current is this instance's user
        scale table. A file that does not read whole is kept beside the library, which then holds
        what could be read of it and every scale of current; a save after another instance did
        so writes back the scales of current that the file lacks. At most 256 entries are kept,
        texts bounded. True when the file was written (or there was nothing to write); on failure
        the changes stay pending. */
    bool save (const std::vector<UserScaleRecord>& current);

    /** The "Scale" element of one user scale. */
    static juce::ValueTree makeScaleTree (const UserScaleRecord& scale);

    const juce::File& getFile() const noexcept { return file; }
    juce::File lockFile() const;

private:
    // Entries that had no identity text of their own when loaded (none, or one an earlier entry
    // already had), with the identity this instance gave them, so that a save can find them in
    // the file again even after they were edited or deleted here.
    struct UnidentifiedEntry
    {
        juce::String name;
        Scale definition;
        juce::String id;
        juce::String fileId;   // the text the entry carries in the file: empty or the repeated one
    };

    juce::File file;
    platform::FileLock::Waiting waiting;
    juce::StringArray dirty, deleted;
    std::vector<UnidentifiedEntry> unidentified;
    // The mark of the last rebuild of a damaged file, as this instance last read or wrote it.
    juce::String seenRebuild;
};

/** Writes a Scala export of a scale into folder: a legal name that stays inside the folder
    ("Scale" when nothing is left), extension "scl", " (2)", " (3)"... when the name is taken;
    CR LF line ends. Gives the written file, or File{} when nothing was written. */
juce::File exportScalaFile (const juce::File& folder, const juce::String& name, const Scale& definition);
} // namespace marvane::zirra
