#include "zirra/UserScaleLibrary.h"

#include "shared/engine/PluginFrame.h"
#include "shared/platform/Folders.h"
#include "zirra/ScalaFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>

namespace marvane::zirra
{
namespace
{
constexpr const char* rootTag = "ZirraUserScales";
constexpr const char* scaleTag = "Scale";
constexpr const char* lockName = "MARVANE.ZIRRA.UserScaleLibrary.v2";

// One pass over the text: a list of a hundred thousand numbers must not cost quadratic time
// (juce::String finds a position by walking from the start).
juce::StringArray splitAtCommas (const juce::String& text)
{
    juce::StringArray tokens;
    if (text.isEmpty())
        return tokens;
    auto start = text.getCharPointer();
    for (auto p = start;; ++p)
    {
        if (p.isEmpty() || *p == ',')
        {
            tokens.add (juce::String (start, p));
            if (p.isEmpty())
                return tokens;
            start = p + 1;
        }
    }
}

// Degrees and periods beyond this many cents are junk: no key can sound them, and their decimal
// texts would no longer read back as the same number, so a saved copy would change at every save.
constexpr double maxStoredCents = 100000.0;

// Junk reads as 0: a degree of 0 after degree 0 takes the one before it, so it never spreads.
double finiteOrZero (double value) noexcept { return std::abs (value) <= maxStoredCents ? value : 0.0; }

// What a save carries of the file: a file of thousands of entries, or of entries with texts of
// megabytes, is not rewritten whole at every save on the message thread.
constexpr int maxFileEntries = 256;
constexpr int maxAttributes = 16;
constexpr int maxAttributeLength = 4096;

/** The bytes as UTF-8 text; invalid sequences become U+FFFD. */
juce::String textOf (const juce::MemoryBlock& data, bool& valid)
{
    const auto* bytes = static_cast<const uint8_t*> (data.getData());
    const auto size = data.getSize();
    valid = juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (bytes), (int) size);
    if (valid)
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), (int) size);

    std::string clean;
    clean.reserve (size);
    for (size_t i = 0; i < size;)
    {
        const auto lead = bytes[i];
        const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                                : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        bool ok = length > 0 && i + length <= size && lead != 0;
        for (size_t k = 1; ok && k < length; ++k)
            ok = (bytes[i + k] & 0xC0) == 0x80;
        if (ok)
            clean.append (reinterpret_cast<const char*> (bytes + i), length);
        else
            clean.append ("\xEF\xBF\xBD");
        i += ok ? length : 1;
    }
    auto text = juce::String::fromUTF8 (clean.data(), (int) clean.size());
    return text;
}

/** The file's content: the whole tree when it reads as a library, else the "Scale" entries that
    can still be read one by one (a file cut short, with another root, or with broken bytes). */
struct LibraryContent
{
    bool exists = false;
    bool whole = true;   // read as it stands: nothing lost, nothing to set aside
    juce::ValueTree tree { rootTag };
};

LibraryContent readLibrary (const juce::File& file)
{
    LibraryContent content;
    if (file == juce::File() || ! file.existsAsFile())
        return content;
    content.exists = true;
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
    {
        content.whole = false;
        return content;
    }
    bool valid = true;
    const auto text = textOf (data, valid);
    if (auto xml = parseXmlWithinDepth (text); xml != nullptr && xml->hasTagName (rootTag))
    {
        content.tree = juce::ValueTree::fromXml (*xml);
        content.whole = valid;
        return content;
    }

    // Byte offsets into the UTF-8 text: juce::String finds a position by walking from the start.
    content.whole = false;
    const std::string bytes = text.toStdString();
    const std::string open = std::string ("<") + scaleTag, close = std::string ("</") + scaleTag + ">";
    for (size_t start = bytes.find (open); start != std::string::npos; start = bytes.find (open, start + 1))
    {
        // The start tag ends at the first '>' outside quotes; "/>" ends the element with it.
        char quote = 0;
        size_t end = std::string::npos;
        for (size_t i = start + 1; i < bytes.size() && end == std::string::npos; ++i)
        {
            const char c = bytes[i];
            if (quote != 0)
                quote = c == quote ? 0 : quote;
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                end = i + 1;
            else if (c == '<')
                break;
        }
        if (end == std::string::npos)
            continue;
        if (bytes[end - 2] != '/')
        {
            const auto closing = bytes.find (close, end);
            if (closing == std::string::npos)
                continue;
            end = closing + close.size();
        }
        const auto element = juce::String::fromUTF8 (bytes.data() + start, (int) (end - start));
        if (auto entry = parseXmlWithinDepth (element); entry != nullptr && entry->hasTagName (scaleTag))
        {
            content.tree.appendChild (juce::ValueTree::fromXml (*entry), nullptr);
            start = end - 1;
        }
    }
    return content;
}

/** An entry as a save carries it over: long texts cut, only what a scale can use of its lists. */
void boundEntry (juce::ValueTree& entry)
{
    entry.removeAllChildren (nullptr);
    while (entry.getNumProperties() > maxAttributes)
        entry.removeProperty (entry.getPropertyName (entry.getNumProperties() - 1), nullptr);
    for (int i = 0; i < entry.getNumProperties(); ++i)
    {
        const auto name = entry.getPropertyName (i);
        const auto text = entry[name].toString();
        if (entry.hasType (scaleTag) && (name.toString() == "degrees" || name.toString() == "blends"))
        {
            int cut = -1, commas = 0;
            for (int at = text.indexOfChar (','); at >= 0 && cut < 0; at = text.indexOfChar (at + 1, ','))
                if (++commas == maxScaleDegrees)
                    cut = at;
            if (cut >= 0)
                entry.setProperty (name, text.substring (0, cut), nullptr);
        }
        else if (text.length() > maxAttributeLength)
        {
            entry.setProperty (name, text.substring (0, maxAttributeLength), nullptr);
        }
    }
}

bool holdsADegree (const juce::String& degrees);

/** At most maxFileEntries entries, each bounded. Over the limit, exact copies go first, then
    entries that hold no scale, then the last ones; the entries this save wrote always stay. */
void boundEntries (juce::ValueTree& tree, const juce::StringArray& written)
{
    for (auto child : tree)
        boundEntry (child);
    if (tree.getNumChildren() <= maxFileEntries)
        return;

    const auto removeWhile = [&tree, &written] (const std::function<bool (const juce::ValueTree&)>& useless)
    {
        for (int i = tree.getNumChildren(); --i >= 0 && tree.getNumChildren() > maxFileEntries;)
            if (const auto child = tree.getChild (i); ! written.contains (child["id"].toString()) && useless (child))
                tree.removeChild (i, nullptr);
    };

    std::set<std::string> seen;
    std::vector<bool> copy ((size_t) tree.getNumChildren(), false);
    for (int i = 0; i < tree.getNumChildren(); ++i)
    {
        const auto child = tree.getChild (i);
        std::string key = child.getType().toString().toStdString();
        for (int p = 0; p < child.getNumProperties(); ++p)
            key += '\0' + child.getPropertyName (p).toString().toStdString() + '=' + child[child.getPropertyName (p)].toString().toStdString();
        copy[(size_t) i] = ! seen.insert (key).second;
    }
    for (int i = tree.getNumChildren(); --i >= 0 && tree.getNumChildren() > maxFileEntries;)
        if (copy[(size_t) i] && ! written.contains (tree.getChild (i)["id"].toString()))
            tree.removeChild (i, nullptr);
    removeWhile ([] (const juce::ValueTree& c) { return ! c.hasType (scaleTag) || ! holdsADegree (c["degrees"].toString()); });
    removeWhile ([] (const juce::ValueTree&) { return true; });
}

/** Whether a degrees text holds a number at all: a list of junk is no scale and takes no place. */
bool holdsADegree (const juce::String& degrees)
{
    bool tokenStart = true;
    for (auto p = degrees.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c >= '0' && c <= '9')
        {
            if (tokenStart)
                return true;
        }
        else if (c == ',')
            tokenStart = true;
        else if (! (juce::CharacterFunctions::isWhitespace (c) || c == '-' || c == '+' || c == '.'))
            tokenStart = false;
    }
    return false;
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
    const auto content = readLibrary (file);
    seenRebuild = content.tree["rebuilt"].toString();

    // In a file with more entries than a table holds, exact copies would only hide other scales.
    int loadable = 0;
    for (const auto& child : content.tree)
        if (child.hasType (scaleTag) && holdsADegree (child["degrees"].toString()))
            ++loadable;
    std::vector<juce::ValueTree> taken;

    for (const auto& child : content.tree)
    {
        if ((int) scales.size() >= maxUserScales)
            break;
        if (! child.hasType (scaleTag) || ! holdsADegree (child["degrees"].toString()))
            continue;
        if (loadable > maxUserScales
            && std::any_of (taken.begin(), taken.end(), [&child] (const auto& t) { return t.isEquivalentTo (child); }))
            continue;

        UserScaleRecord record;
        if (! scaleFromTexts (child.getProperty ("degrees"), child.getProperty ("span"), child.getProperty ("blends"),
                              record.definition))
            continue;
        taken.push_back (child);
        record.name = child.hasProperty ("name") ? child["name"].toString() : juce::String ("User");
        record.description = child["description"].toString();
        record.id = child["id"].toString();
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

    auto content = readLibrary (file);
    auto& tree = content.tree;
    if (! content.whole)
    {
        // A damaged or foreign file may hold more than could be read: keep it beside the new
        // library, whose content is what could be read of it and all that this instance holds.
        const auto aside = file.getSiblingFile ("zirra-user-scales.unreadable.xml").getNonexistentSibling();
        if (! file.copyFileTo (aside))
            return false;
    }
    // After another instance rebuilt a damaged file, what this one holds may be missing from it.
    const bool writeBackAll = ! content.whole || tree["rebuilt"].toString() != seenRebuild;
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

    juce::StringArray written;
    for (const auto& id : dirty)
    {
        const auto position = std::find_if (current.begin(), current.end(), [&id] (const auto& s) { return s.id == id; });
        if (position == current.end())
            continue;
        removeById (id);
        tree.appendChild (makeScaleTree (*position), nullptr);
        written.add (id);
    }

    // Over a damaged file this instance's own copies replace what was recovered of its scales.
    if (writeBackAll)
        for (const auto& scale : current)
        {
            if (written.contains (scale.id) || deleted.contains (scale.id))
                continue;
            const bool present = std::any_of (tree.begin(), tree.end(), [&scale] (const auto& c) { return c["id"].toString() == scale.id; });
            if (present && content.whole)
                continue;
            removeById (scale.id);
            tree.appendChild (makeScaleTree (scale), nullptr);
            written.add (scale.id);
        }

    boundEntries (tree, written);

    tree.setProperty ("version", 2, nullptr);
    tree.setProperty ("revision", previousRevision + 1, nullptr);
    if (! content.whole)
        tree.setProperty ("rebuilt", newScaleId(), nullptr);   // tells the other instances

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
    seenRebuild = tree["rebuilt"].toString();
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
