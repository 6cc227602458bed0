/*
 * Runs an editing session on one user scale, with undo and redo. Opening a session records the
 * scale as it was, after first making a user copy if the source is built in. Each change goes into
 * a text draft held in a ValueTree under the undo manager, and the draft is then parsed and
 * applied to the scale itself; undo and redo alter the draft and take the same route. A session
 * ends by saving, by saving under a new entry, or by cancelling, and the last two first put the
 * edited slot back or delete the copy.
 */
#include "zirra/ZirraAudioProcessor.h"

#include "zirra/BuiltInScales.h"

#include <algorithm>
#include <cmath>

namespace marvane::zirra
{
namespace
{
constexpr const char* draftType = "ScaleEditDraft";
constexpr const char* defaultTransaction = "Edit scale";

// The draft's definition: one degree when the list is empty, at most 32; normalised.
Scale parseScaleDefinition (const juce::ValueTree& draft)
{
    const auto degrees = numberList (draft["degrees"].toString());
    Scale raw {};
    raw.count = std::clamp<uint64_t> (degrees.size(), 1, maxScaleDegrees);
    for (size_t k = 0; k < degrees.size() && k < (size_t) maxScaleDegrees; ++k)
        raw.degrees[k] = degrees[k];
    raw.span = draft.hasProperty ("span") ? (double) draft["span"] : 1200.0;
    // A span that is not finite gets the same 1200 as a missing one, so normaliseScale receives a
    // finite number.
    if (! std::isfinite (raw.span))
        raw.span = 1200.0;
    const auto blends = numberList (draft["blends"].toString());
    // Every slot is filled, not just those in use: with two blends in the text, slots 2 and up
    // become 0.5. applyScaleEditDraft later writes the whole row to the blend table.
    for (size_t k = 0; k < (size_t) maxScaleDegrees; ++k)
        raw.blends[k] = k < blends.size() ? (float) blends[k] : 0.5f;
    Scale scale {};
    normaliseScale (raw, scale);
    return scale;
}

// With a null undo manager the values are written without a history entry. beginScaleEdit does
// this so that undo cannot go back beyond the opening values.
void setDraft (juce::ValueTree& draft, const juce::String& name, const juce::String& description, const Scale& scale,
               juce::UndoManager* undo)
{
    draft.setProperty ("name", name, undo);
    draft.setProperty ("description", description, undo);
    draft.setProperty ("degrees", degreesToText (scale), undo);
    draft.setProperty ("span", scale.span, undo);
    draft.setProperty ("blends", blendsToText (scale.blends), undo);
}
} // namespace

void ZirraAudioProcessor::resetScaleEditState()
{
    // The history is cleared along with the state because its steps belong to the draft of the
    // session that is ending.
    scaleEdit = ScaleEditState {};
    scaleEdit.preEdit = initScale();
    undoManager.clearUndoHistory();
}

// Ends a session without applying the draft or restoring the old scale, and replaces the draft
// with an empty one.
void ZirraAudioProcessor::closeScaleEdit()
{
    resetScaleEditState();
    scaleEditDraft = juce::ValueTree (draftType);
}

// Has to run before resetScaleEditState, which overwrites the values read here. If the definition
// is refused, name, description and blends stay untouched too, so the parts of a scale do not get
// mixed.
void ZirraAudioProcessor::restoreScaleBeforeEdit()
{
    const int index = scaleEdit.editIndex;
    if (! setUserScaleDefinition (index, scaleEdit.preEdit))
        return;
    const int k = index - firstUserScaleIndex;
    userScaleNames.set (k, scaleEdit.preEditName);
    userScaleDescriptions.set (k, scaleEdit.preEditDescription);
    setBlendRow (index, scaleEdit.preEdit.blends);
}

// Returns the index under edit, which differs from the requested one when a built-in scale was
// copied, or -1 when no copy could be added. A session still open is cancelled first.
int ZirraAudioProcessor::beginScaleEdit (int index)
{
    if (scaleEdit.active)
    {
        // Read before cancelScaleEdit, which resets the state they come from.
        const bool hadCopy = scaleEdit.createdCopy;
        const int copyIndex = scaleEdit.editIndex;
        const int copySource = scaleEdit.sourceIndex;
        cancelScaleEdit();
        // Cancelling removed the copy: the index the caller saw for a later scale moved down
        // by one, and the copy itself now stands for the built-in scale it was made from.
        if (hadCopy && index == copyIndex)
            index = copySource;
        else if (hadCopy && index > copyIndex)
            --index;
    }

    // The count is read after the cancel, so a deleted copy is no longer included. With no user
    // scales the highest source is firstUserScaleIndex - 1; a negative index becomes 0.
    const int source = std::clamp (index, 0, firstUserScaleIndex - 1 + userScaleCount.load());
    resetScaleEditState();
    scaleEdit.active = true;
    scaleEdit.sourceIndex = source;
    scaleEdit.preEdit = scaleDefinition (source);
    scaleEdit.preEditName = scaleName (source);
    scaleEdit.preEditDescription = userScaleDescription (source);

    if (isUserIndex (source))
    {
        scaleEdit.editIndex = source;
    }
    else
    {
        scaleEdit.editIndex = addUserScale (scaleEdit.preEditName, scaleEdit.preEdit, scaleEdit.preEditDescription);
        // Remembered because it decides how the session is taken back: a copy is deleted, while an
        // existing user scale is restored.
        scaleEdit.createdCopy = scaleEdit.editIndex >= 0;
    }

    if (scaleEdit.editIndex < 0)
    {
        resetScaleEditState();
        return -1;
    }

    selectUserScale (scaleEdit.editIndex);
    scaleEditDraft = juce::ValueTree (draftType);
    scaleEditDraft.setProperty ("index", scaleEdit.editIndex, nullptr);
    setDraft (scaleEditDraft, scaleEdit.preEditName, scaleEdit.preEditDescription, scaleEdit.preEdit, nullptr);
    undoManager.clearUndoHistory();
    undoManager.beginNewTransaction (defaultTransaction);
    announceStateChange();
    return scaleEdit.editIndex;
}

// No transaction is begun here, so successive updates collect in the current one and a single undo
// takes them back together until beginScaleEditTransaction starts another. A call for a scale
// other than the one under edit changes nothing.
bool ZirraAudioProcessor::updateEditedScale (int index, const Scale& scale, const juce::String& name,
                                             const juce::String& description)
{
    if (! scaleEdit.active || index != scaleEdit.editIndex)
        return false;
    Scale clean {};
    normaliseScale (scale, clean);
    setDraft (scaleEditDraft, name.substring (0, 100), description.substring (0, 500), clean, &undoManager);
    applyScaleEditDraft();
    return true;
}

void ZirraAudioProcessor::applyScaleEditDraft()
{
    if (! scaleEdit.active || ! isUserIndex (scaleEdit.editIndex))
        return;
    // The scale is read back from the draft rather than passed in, which lets an update, an undo
    // and a redo share this one path.
    const auto scale = parseScaleDefinition (scaleEditDraft);
    if (! setUserScaleDefinition (scaleEdit.editIndex, scale))
        return;
    const int k = scaleEdit.editIndex - firstUserScaleIndex;
    userScaleNames.set (k, scaleEditDraft.hasProperty ("name") ? scaleEditDraft["name"].toString()
                                                               : juce::String ("Untitled scale"));
    userScaleDescriptions.set (k, scaleEditDraft["description"].toString());
    setBlendRow (scaleEdit.editIndex, scale.blends);
    announceStateChange();
}

void ZirraAudioProcessor::beginScaleEditTransaction (const juce::String& label)
{
    if (scaleEdit.active)
        undoManager.beginNewTransaction (label.isNotEmpty() ? label : juce::String (defaultTransaction));
}

bool ZirraAudioProcessor::undoScaleEdit()
{
    // With nothing to undo the draft has not changed, so it is not applied again.
    if (! scaleEdit.active || ! undoManager.undo())
        return false;
    applyScaleEditDraft();
    return true;
}

bool ZirraAudioProcessor::redoScaleEdit()
{
    if (! scaleEdit.active || ! undoManager.redo())
        return false;
    applyScaleEditDraft();
    return true;
}

bool ZirraAudioProcessor::saveScaleEdit()
{
    if (! scaleEdit.active)
        return false;
    applyScaleEditDraft();
    // The index is needed here, so the state is reset afterwards.
    markUserScaleDirty (scaleEdit.editIndex);
    resetScaleEditState();
    saveUserScaleLibrary();
    announceStateChange();
    return true;
}

bool ZirraAudioProcessor::saveScaleEditAsNew()
{
    if (! scaleEdit.active || userScaleCount.load() >= maxUserScales)
        return false;
    applyScaleEditDraft();
    // The edited values are copied out before the slot is deleted or restored, as either step
    // would lose them.
    const int edited = scaleEdit.editIndex;
    const auto definition = scaleDefinition (edited);
    const auto name = scaleName (edited);
    const auto description = userScaleDescription (edited);

    if (scaleEdit.createdCopy)
        deleteUserScale (edited, false);
    else
        restoreScaleBeforeEdit();

    const int newIndex = addUserScale (name, definition, description);
    markUserScaleDirty (newIndex);
    resetScaleEditState();
    selectUserScale (newIndex);
    saveUserScaleLibrary();
    announceStateChange();
    return true;
}

bool ZirraAudioProcessor::cancelScaleEdit()
{
    if (! scaleEdit.active)
        return false;
    if (scaleEdit.createdCopy)
    {
        deleteUserScale (scaleEdit.editIndex, false);
        // An index of -1 drops the user selection, so the choice falls back to the scale
        // parameter, unless a filled favourite is selected.
        selectUserScale (-1);
    }
    else
    {
        restoreScaleBeforeEdit();
    }
    resetScaleEditState();
    announceStateChange();
    return true;
}
} // namespace marvane::zirra
