#include "zirra/UserScaleLibrary.h"

#include "shared/engine/PluginFrame.h"
#include "shared/platform/Folders.h"
#include "zirra/ScalaFile.h"

#include <algorithm>
#include <cmath>

namespace marvane::zirra
{
namespace
{
constexpr const char* rootTag = "ZirraUserScales";
constexpr const char* scaleTag = "Scale";
constexpr const char* lockName = "MARVANE.ZIRRA.UserScaleLibrary.v2";

juce::StringArray splitAtCommas (const juce::String& text)
{
    juce::StringArray tokens;
    if (text.isEmpty())
        return tokens;
    int start = 0;
    while (true)
    {
        const int comma = text.indexOfChar (start, ',');
        if (comma < 0)
        {
            tokens.add (text.substring (start));
            return tokens;
        }
        tokens.add (text.substring (start, comma));
        start = comma + 1;
    }
}

// Degrees and periods beyond this many cents are junk: no key can sound them, and their decimal
// texts would no longer read back as the same number, so a saved copy would change at every save.
constexpr double maxStoredCents = 100000.0;

// Junk reads as 0: a degree of 0 after degree 0 takes the one before it, so it never spreads.
double finiteOrZero (double value) noexcept { return std::abs (value) <= maxStoredCents ? value : 0.0; }

std::unique_ptr<juce::XmlElement> parseLibrary (const juce::File& file)
{
    if (! file.existsAsFile())
        return nullptr;
    auto xml = parseXmlWithinDepth (file.loadFileAsString());
    if (xml == nullptr || ! xml->hasTagName (rootTag))
        return nullptr;
    return xml;
}
} // namespace

juce::String degreesToText (const Scale& scale, int decimals)
{
    juce::StringArray parts;
    const auto count = juce::jlimit<uint64_t> (0, maxScaleDegrees, scale.count);
    for (uint64_t i = 0; i < count; ++i)
        parts.add (juce::String (scale.degrees[i], decimals));
    return parts.joinIntoString (",");
}

juce::String blendsToText (const float (&blends)[maxScaleDegrees], int decimals)
{
    juce::StringArray parts;
    for (auto blend : blends)
        parts.add (juce::String ((double) blend, decimals));
    return parts.joinIntoString (",");
}

std::vector<double> numberList (const juce::String& text)
{
    std::vector<double> values;
    for (const auto& token : splitAtCommas (text))
        values.push_back (finiteOrZero (token.getDoubleValue()));
    return values;
}

bool scaleFromTexts (const juce::var& degrees, const juce::var& span, const juce::var& blends, Scale& out)
{
    const auto degreeValues = numberList (degrees.toString());
    if (degreeValues.empty())
        return false;

    Scale raw {};
    raw.count = juce::jmin<uint64_t> (degreeValues.size(), maxScaleDegrees);
    for (uint64_t k = 0; k < raw.count; ++k)
        raw.degrees[k] = degreeValues[k];
    raw.span = span.isVoid() ? 1200.0 : span.toString().getDoubleValue();
    if (! (std::abs (raw.span) <= maxStoredCents))
        raw.span = 1200.0;

    const auto blendValues = numberList (blends.toString());
    for (size_t k = 0; k < (size_t) maxScaleDegrees; ++k)
        raw.blends[k] = k < blendValues.size() ? (float) blendValues[k] : 0.5f;

    normaliseScale (raw, out);
    return true;
}

bool scaleDefinitionsEqual (const Scale& a, const Scale& b) noexcept
{
    if (a.count != b.count || ! (std::abs (a.span - b.span) <= 1e-6))
        return false;
    const auto count = juce::jmin<uint64_t> (a.count, maxScaleDegrees);
    for (uint64_t i = 0; i < count; ++i)
        if (! (std::abs (a.degrees[i] - b.degrees[i]) <= 1e-6))
            return false;
    return true;
}

juce::String newScaleId() { return juce::Uuid().toString(); }

juce::File UserScaleLibrary::defaultFile()
{
    const auto folder = platform::marvaneFolder (platform::roamingAppDataFolder());
    return folder == juce::File() ? juce::File() : folder.getChildFile ("zirra-user-scales.xml");
}

UserScaleLibrary::UserScaleLibrary (juce::File f, platform::FileLock::Waiting w)
    : file (std::move (f)), waiting (std::move (w))
{
}

juce::File UserScaleLibrary::lockFile() const
{
    return file == juce::File() ? juce::File() : file.getParentDirectory().getChildFile (lockName);
}

std::vector<UserScaleRecord> UserScaleLibrary::load()
{
    std::vector<UserScaleRecord> scales;
    unidentified.clear();
    const auto xml = parseLibrary (file);
    if (xml == nullptr)
        return scales;

    for (auto* child : xml->getChildIterator())
    {
        if ((int) scales.size() >= maxUserScales)
            break;
        if (! child->hasTagName (scaleTag))
            continue;

        const auto attribute = [child] (const char* name) -> juce::var
        {
            return child->hasAttribute (name) ? juce::var (child->getStringAttribute (name)) : juce::var();
        };
        UserScaleRecord record;
        if (! scaleFromTexts (attribute ("degrees"), attribute ("span"), attribute ("blends"), record.definition))
            continue;
        record.name = child->hasAttribute ("name") ? child->getStringAttribute ("name") : juce::String ("User");
        record.description = child->getStringAttribute ("description");
        record.id = child->getStringAttribute ("id");
        // Two entries with one identity (an entry copied by hand) would be saved and deleted
        // as one: the later one is told apart like an entry without identity.
        const auto repeated = std::any_of (scales.begin(), scales.end(), [&] (const auto& s) { return s.id == record.id; });
        if (record.id.isEmpty() || repeated)
        {
            unidentified.push_back ({ record.name, record.definition, newScaleId(), record.id });
            record.id = unidentified.back().id;
        }
        scales.push_back (std::move (record));
    }
    return scales;
}

void UserScaleLibrary::markDirty (const juce::String& id)
{
    if (id.isEmpty())
        return;
    deleted.removeString (id);
    dirty.addIfNotAlreadyThere (id);
}

void UserScaleLibrary::markDeleted (const juce::String& id)
{
    if (id.isEmpty())
        return;
    dirty.removeString (id);
    deleted.addIfNotAlreadyThere (id);
}

void UserScaleLibrary::adoptIdentity (const juce::String& loadedId, const juce::String& adoptedId)
{
    if (loadedId.isEmpty() || adoptedId.isEmpty())
        return;
    for (auto& entry : unidentified)
        if (entry.id == loadedId)
            entry.id = adoptedId;
}

juce::ValueTree UserScaleLibrary::makeScaleTree (const UserScaleRecord& scale)
{
    juce::ValueTree tree (scaleTag);
    tree.setProperty ("name", scale.name, nullptr);
    tree.setProperty ("description", scale.description, nullptr);
    tree.setProperty ("degrees", degreesToText (scale.definition), nullptr);
    tree.setProperty ("span", scale.definition.span, nullptr);
    tree.setProperty ("blends", blendsToText (scale.definition.blends), nullptr);
    tree.setProperty ("id", scale.id.isNotEmpty() ? scale.id : newScaleId(), nullptr);
    return tree;
}

bool UserScaleLibrary::save (const std::vector<UserScaleRecord>& current)
{
    if (dirty.isEmpty() && deleted.isEmpty())
        return true;
    if (file == juce::File() || ! file.getParentDirectory().createDirectory())
        return false;

    platform::FileLock lock (lockFile(), waiting);
    if (! lock.enter (lockTimeoutMs))
        return false;

    juce::ValueTree tree (rootTag);
    if (auto xml = parseLibrary (file))
        tree = juce::ValueTree::fromXml (*xml);
    else if (file.existsAsFile())
    {
        // A damaged or foreign file may still hold the user's scales: set it aside rather than
        // replace it with this instance's changes alone.
        const auto aside = file.getSiblingFile ("zirra-user-scales.unreadable.xml").getNonexistentSibling();
        if (! file.moveFileTo (aside))
            return false;
    }
    const auto previousRevision = (juce::int64) tree.getProperty ("revision", 0);

    // Entries without identity of their own (written by an older version, or by hand): find the
    // entry this instance loaded and gave an identity, each loaded entry answering at most one
    // file entry.
    std::vector<bool> used (unidentified.size(), false);
    for (auto child : tree)
    {
        const auto fileId = child["id"].toString();
        const auto candidate = [&fileId] (const UnidentifiedEntry& e) { return e.fileId == fileId; };
        if (! child.hasType (scaleTag) || std::none_of (unidentified.begin(), unidentified.end(), candidate))
            continue;
        Scale definition {};
        if (! scaleFromTexts (child.getProperty ("degrees"), child.getProperty ("span"), {}, definition))
            continue;
        const auto name = child.hasProperty ("name") ? child["name"].toString() : juce::String ("User");
        for (size_t i = 0; i < unidentified.size(); ++i)
        {
            if (used[i] || ! candidate (unidentified[i]) || unidentified[i].name != name
                || ! scaleDefinitionsEqual (unidentified[i].definition, definition))
                continue;
            used[i] = true;
            child.setProperty ("id", unidentified[i].id, nullptr);
            break;
        }
    }

    const auto removeById = [&tree] (const juce::String& id)
    {
        for (int i = tree.getNumChildren(); --i >= 0;)
            if (tree.getChild (i)["id"].toString() == id)
                tree.removeChild (i, nullptr);
    };

    for (const auto& id : deleted)
        removeById (id);

    for (const auto& id : dirty)
    {
        const auto position = std::find_if (current.begin(), current.end(), [&id] (const auto& s) { return s.id == id; });
        if (position == current.end())
            continue;
        removeById (id);
        tree.appendChild (makeScaleTree (*position), nullptr);
    }

    tree.setProperty ("version", 2, nullptr);
    tree.setProperty ("revision", previousRevision + 1, nullptr);

    auto xml = tree.createXml();
    if (xml == nullptr)
        return false;

    juce::TemporaryFile temporary (file);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk())
            return false;
        xml->writeTo (out);   // default text format: declaration, UTF-8, CR LF line breaks
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    if (! temporary.overwriteTargetFileWithTemporary())
        return false;

    dirty.clear();
    deleted.clear();
    // The entries found carry their identity in the file now; looking for them again could
    // hand the same identity to a second entry.
    for (size_t i = used.size(); i-- > 0;)
        if (used[i])
            unidentified.erase (unidentified.begin() + (std::ptrdiff_t) i);
    return true;
}

juce::File exportScalaFile (const juce::File& folder, const juce::String& name, const Scale& definition)
{
    if (folder == juce::File() || ! folder.createDirectory() || ! folder.isDirectory())
        return {};

    // A name from a phone or from an imported file's description must not climb out of the
    // folder or hide the file: no leading dots, tildes or separators.
    auto base = juce::File::createLegalFileName (name).trim();
    while (base.isNotEmpty() && juce::String (".~/\\").containsChar (base[0]))
        base = base.substring (1).trimStart();
    // A legal name has at most 128 characters, but the file system counts bytes (255 for a
    // whole name, with the extension, a number and the temporary file's suffix).
    while (base.getNumBytesAsUTF8() > 200)
        base = base.dropLastCharacters (1);
    base = base.trim();
    if (base.isEmpty())
        base = "Scale";

    auto target = folder.getChildFile (base).withFileExtension ("scl");
    if (target.exists())
    {
        const auto stem = target.getFileNameWithoutExtension();
        for (int number = 2; target.exists(); ++number)
            target = folder.getChildFile (stem + " (" + juce::String (number) + ").scl");
    }
    if (target.getParentDirectory() != folder)
        return {};

    const auto text = writeScalaFile (name.toStdString(), definition);
    juce::TemporaryFile temporary (target);
    {
        juce::FileOutputStream out (temporary.getFile(), 16384);
        if (! out.openedOk())
            return {};
        out.writeText (juce::String::fromUTF8 (text.data(), (int) text.size()), false, false, "\r\n");
        out.flush();
        if (out.getStatus().failed())
            return {};
    }
    return temporary.overwriteTargetFileWithTemporary() ? target : juce::File();
}
} // namespace marvane::zirra
