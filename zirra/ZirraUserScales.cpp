/*
 * Keeps the user's own scales in step across several stores: the definitions in userScalesMessage,
 * parallel lists of names, descriptions and ids, and one row of blends per scale. One index covers
 * both kinds of scale, with user scales starting at firstUserScaleIndex, so readers first ask
 * isUserIndex and otherwise fall back to a built-in. Loading fills the stores from the library,
 * adding and deleting change them together and then publish, and saving turns them back into
 * records.
 */
#include "zirra/ZirraAudioProcessor.h"

#include "shared/platform/Folders.h"
#include "zirra/BuiltInScales.h"

#include <algorithm>

namespace marvane::zirra
{
void ZirraAudioProcessor::loadUserScaleLibrary()
{
    // Must run before any marking or saving, since those calls use userScaleLibrary without a null
    // check.
    userScaleLibrary = std::make_unique<UserScaleLibrary>();
    const auto loaded = userScaleLibrary->load();

    userScalesMessage = UserScaleTable {};
    userScaleNames.clear();
    userScaleDescriptions.clear();
    userScaleIds.clear();
    for (size_t k = 0; k < loaded.size() && k < (size_t) maxUserScales; ++k)
    {
        userScalesMessage.scales[k] = loaded[k].definition;
        setBlendRow (firstUserScaleIndex + (int) k, loaded[k].definition.blends);
        userScaleNames.add (loaded[k].name);
        userScaleDescriptions.add (loaded[k].description);
        userScaleIds.add (loaded[k].id);
    }
    // Capped like the loop above, so the count never exceeds the slots filled; records past
    // maxUserScales are left out.
    userScalesMessage.count = std::min<uint64_t> (loaded.size(), maxUserScales);
    userScaleCount.store ((int) userScalesMessage.count);
}

bool ZirraAudioProcessor::isUserIndex (int index) const noexcept
{
    // The upper bound follows the live count: with 3 user scales, only firstUserScaleIndex + 0 to
    // + 2 pass.
    return index >= firstUserScaleIndex && index < firstUserScaleIndex + userScaleCount.load();
}

void ZirraAudioProcessor::setBlendRow (int row, const float (&blends)[maxScaleDegrees]) noexcept
{
    for (int slot = 0; slot < maxScaleDegrees; ++slot)
        setBlend (row, slot, blends[slot]);
}

juce::String ZirraAudioProcessor::scaleName (int index) const
{
    if (isUserIndex (index))
    {
        const int k = index - firstUserScaleIndex;
        // The fallback name covers an index that the count admits but the name list does not hold.
        return k < userScaleNames.size() ? userScaleNames[k] : juce::String ("User");
    }
    return builtInScale (std::clamp (index, 0, numBuiltInScales - 1)).name;
}

juce::String ZirraAudioProcessor::userScaleDescription (int index) const
{
    if (isUserIndex (index))
        return userScaleDescriptions[index - firstUserScaleIndex];
    return builtInScale (std::clamp (index, 0, numBuiltInScales - 1)).description;
}

juce::String ZirraAudioProcessor::userScaleId (int index) const
{
    // Built-in scales give an empty id, which markUserScaleDirty relies on to ignore them.
    return isUserIndex (index) ? userScaleIds[index - firstUserScaleIndex] : juce::String();
}

Scale ZirraAudioProcessor::scaleDefinition (int index) const
{
    Scale scale = isUserIndex (index) ? userScalesMessage.scales[index - firstUserScaleIndex]
                                      : scaleFromPreset (std::clamp (index, 0, numBuiltInScales - 1));
    // Blends come from the live rows, not the stored definition, so edits made through setBlend
    // reach saved records and exported files. Normalising follows, because it has to see those
    // values.
    const int row = std::clamp (index, 0, numScaleIndices - 1);
    for (int slot = 0; slot < maxScaleDegrees; ++slot)
        scale.blends[slot] = getBlend (row, slot);
    normaliseScale (scale, scale);
    return scale;
}

int ZirraAudioProcessor::addUserScale (const juce::String& name, const Scale& scale, const juce::String& description)
{
    const int n = userScaleCount.load();
    // A full table returns -1 before anything is touched.
    if (n >= maxUserScales)
        return -1;
    Scale clean {};
    normaliseScale (scale, clean);
    userScalesMessage.scales[n] = clean;
    setBlendRow (firstUserScaleIndex + n, clean.blends);
    userScalesMessage.count = (uint64_t) n + 1;
    // Lists first: the count published below makes the new index valid for every reader.
    userScaleNames.set (n, name);
    userScaleDescriptions.set (n, description);
    userScaleIds.set (n, newScaleId());
    publishUserScales();
    return firstUserScaleIndex + n;
}

bool ZirraAudioProcessor::setUserScaleDefinition (int index, const Scale& scale)
{
    if (! isUserIndex (index))
        return false;
    // Normalised straight into the stored slot, so the next publish carries the new definition.
    normaliseScale (scale, userScalesMessage.scales[index - firstUserScaleIndex]);
    publishUserScales();
    return true;
}

void ZirraAudioProcessor::markUserScaleDirty (int index)
{
    if (const auto id = userScaleId (index); id.isNotEmpty())
        userScaleLibrary->markDirty (id);
}

void ZirraAudioProcessor::markUserScaleIdDeleted (const juce::String& id)
{
    userScaleLibrary->markDeleted (id);
}

std::vector<UserScaleRecord> ZirraAudioProcessor::userScaleRecords() const
{
    std::vector<UserScaleRecord> records;
    for (int k = 0; k < userScaleCount.load(); ++k)
    {
        const int index = firstUserScaleIndex + k;
        // Goes through scaleDefinition so that each record holds the current blends.
        records.push_back ({ scaleDefinition (index), scaleName (index), userScaleDescription (index), userScaleIds[k] });
    }
    return records;
}

bool ZirraAudioProcessor::saveUserScaleLibrary()
{
    return userScaleLibrary->save (userScaleRecords());
}

bool ZirraAudioProcessor::deleteUserScale (int index, bool persist)
{
    if (! isUserIndex (index))
        return false;
    const int k = index - firstUserScaleIndex;
    const int n = userScaleCount.load();

    // Noted now but acted on last, so the editor closes only after the stores, selection and
    // favourites have settled.
    const bool editedHere = scaleEdit.active && scaleEdit.editIndex == index;
    // An edit of a later scale stays open and follows it down one place, in both the edit state
    // and the draft.
    if (scaleEdit.active && scaleEdit.editIndex > index)
    {
        --scaleEdit.editIndex;
        scaleEditDraft.setProperty ("index", scaleEdit.editIndex, nullptr);
    }

    // The id has to be read before the lists shrink; afterwards position k belongs to the next
    // scale.
    if (persist && userScaleIds[k].isNotEmpty())
        markUserScaleIdDeleted (userScaleIds[k]);

    // Closes the hole by moving each later scale down one, in ascending order so that no source is
    // overwritten before it is copied. With n = 4 and k = 1, slot 1 takes 2, slot 2 takes 3, and
    // slot 3 is then reset.
    for (int j = k; j + 1 < n; ++j)
    {
        userScalesMessage.scales[j] = userScalesMessage.scales[j + 1];
        for (int slot = 0; slot < maxScaleDegrees; ++slot)
            setBlend (firstUserScaleIndex + j, slot, getBlend (firstUserScaleIndex + j + 1, slot));
    }
    userScalesMessage.scales[n - 1] = initScale();
    userScaleNames.remove (k);
    userScaleDescriptions.remove (k);
    userScaleIds.remove (k);
    userScalesMessage.count = (uint64_t) n - 1;
    publishUserScales();

    // Selection uses the same index as the scales: the deleted one becomes -1, and a later one
    // moves down to stay on the same scale.
    if (const int selected = selectedUserScale.load(); selected == index)
        selectedUserScale.store (-1);
    else if (selected > index)
        selectUserScale (selected - 1);

    // Favourites follow the same rule. Deleting index 20 empties a slot holding 20, turns 22 into
    // 21 and leaves 5 alone.
    for (auto& slot : favouriteSlots)
    {
        const int held = slot.load();
        if (held == index)
            slot.store (-1);
        else if (held > index)
            slot.store (held - 1);
    }

    // Saves after the shift, because the records are built from the compacted lists. Without
    // persist, the deletion is neither marked nor written here.
    if (persist)
        saveUserScaleLibrary();
    if (editedHere)
        closeScaleEdit();
    announceStateChange();
    return true;
}

juce::File ZirraAudioProcessor::scalaExportFolder()
{
    const auto documents = platform::documentsFolder();
    return documents == juce::File() ? juce::File() : documents.getChildFile ("Marvane/Zirra/Scales");
}

juce::String ZirraAudioProcessor::exportScaleFile (int index)
{
    // Rejects a bad index instead of clamping it as scaleName does, which would export a different
    // scale.
    if (index < 0 || index >= firstUserScaleIndex + userScaleCount.load())
        return {};
    const auto written = exportScalaFile (scalaExportFolder(), scaleName (index), scaleDefinition (index));
    if (written == juce::File())
        return {};
    if (revealExportedFile)
        revealExportedFile (written);
    return written.getFullPathName();
}

void ZirraAudioProcessor::announceStateChange()
{
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
}
} // namespace marvane::zirra
