/*
 * Writes the instrument's state into the host's data block and restores it from there. Saving
 * takes a copy of the parameter tree and adds favourites, feedback settings, changed blends, user
 * scales and control bindings to it. Restoring reads those parts into their own stores, strips
 * them from the tree and then hands the remainder to the parameters. The order of restoring
 * matters: user scales come first because they settle the count against which the selection and
 * the favourites are checked, and the reset flag is raised last.
 */
#include "zirra/ZirraAudioProcessor.h"
#include "shared/engine/PluginFrame.h"

#include <atomic>

#include "zirra/BuiltInScales.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace marvane::zirra
{
namespace
{
juce::String joinedValues (const float (&values)[maxScaleDegrees], int decimals)
{
    juce::StringArray parts;
    for (auto v : values)
        parts.add (juce::String ((double) v, decimals));
    return parts.joinIntoString (",");
}

// An empty text gives no tokens, so callers use their default for every position. Empty entries
// between commas are kept, which leaves the later values in their places.
juce::StringArray commaTokens (const juce::String& text)
{
    juce::StringArray tokens;
    if (text.isEmpty())
        return tokens;
    tokens.addTokens (text, ",", "");
    return tokens;
}

// C atoi without its undefined overflow: out-of-range texts saturate.
int leadingInt (const juce::String& token)
{
    errno = 0;
    // Reads the leading number and ignores the rest: "12x" gives 12, while "abc" and an empty
    // token give 0. Where long is wider than int, the clamp below prevents a wrapped value.
    const long value = std::strtol (token.toRawUTF8(), nullptr, 10);
    return (int) std::clamp<long> (value, INT_MIN, INT_MAX);
}

// The fallback covers a missing property; a text without a number is converted to 0 instead.
int intAttribute (const juce::ValueTree& tree, const char* name, int fallback)
{
    return tree.hasProperty (name) ? (int) tree[name] : fallback;
}

bool boolAttribute (const juce::ValueTree& tree, const char* name, bool fallback)
{
    return tree.hasProperty (name) ? (bool) tree[name] : fallback;
}

} // namespace

ControlMap ZirraAudioProcessor::copyControlMap() const
{
    // The whole map is copied under the lock, so the caller can walk through it without holding
    // the lock.
    const juce::ScopedLock lock (controlMapLock);
    return controlMapMaster;
}

void ZirraAudioProcessor::setControlMap (const ControlMap& map)
{
    {
        const juce::ScopedLock lock (controlMapLock);
        controlMapMaster = map;
        // Capped so that loops running up to count stay inside the bindings array.
        controlMapMaster.count = std::min<uint64_t> (map.count, maxControlBindings);
    }
    // A restored map must act on MIDI at once, not only after the page sets it again.
    publishControlMap();
}

void ZirraAudioProcessor::setFeedback (const FeedbackSettings& settings) noexcept
{
    // Each field is read whole by the audio block, so each is stored whole.
    auto store = [] (auto& field, auto value) { std::atomic_ref (field).store (value, std::memory_order_relaxed); };
    store (feedback.enabled, settings.enabled);
    // Clamped here because setStateInformation passes on whatever numbers the state contained:
    // controllers to 0..127, the channel to 1..16.
    store (feedback.tonicCC, std::clamp (settings.tonicCC, 0, 127));
    store (feedback.scaleCC, std::clamp (settings.scaleCC, 0, 127));
    store (feedback.channel, std::clamp (settings.channel, 1, 16));
}

void ZirraAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // A copy, so the properties and children added below do not reach the live parameter tree.
    auto state = parameters.copyState();

    juce::StringArray favourites;
    // An empty slot is written as -1, as in "3,-1,40", which keeps the other slots in their
    // positions.
    for (const auto& slot : favouriteSlots)
        favourites.add (juce::String (slot.load()));
    state.setProperty ("schemaVersion", 2, nullptr);
    state.setProperty ("selectedUserScale", (int) selectedUserScale.load(), nullptr);
    state.setProperty ("favourites", favourites.joinIntoString (","), nullptr);
    state.setProperty ("feedbackEnabled", feedback.enabled, nullptr);
    state.setProperty ("feedbackTonicCC", (int) feedback.tonicCC, nullptr);
    state.setProperty ("feedbackScaleCC", (int) feedback.scaleCC, nullptr);
    state.setProperty ("feedbackChannel", (int) feedback.channel, nullptr);

    // Covers the built-in scales; the blends of a user scale travel inside its own entry further
    // down. A row equal to its defaults is left out, and setStateInformation relies on that by
    // setting the defaults before it reads any rows.
    for (int i = 0; i < numBuiltInScales; ++i)
    {
        float defaults[maxScaleDegrees], row[maxScaleDegrees];
        defaultBlendRow (i, defaults);
        bool differs = false;
        for (int slot = 0; slot < maxScaleDegrees; ++slot)
        {
            row[slot] = getBlend (i, slot);
            // The tolerance matches the six decimals written: a smaller difference would be mostly
            // lost in the text.
            differs = differs || std::abs (row[slot] - defaults[slot]) > 1e-6f;
        }
        if (! differs)
            continue;
        auto blends = state.getOrCreateChildWithName ("Blends", nullptr);
        juce::ValueTree entry ("Row");
        entry.setProperty ("scale", i, nullptr);
        entry.setProperty ("values", joinedValues (row, 6), nullptr);
        blends.appendChild (entry, nullptr);
    }

    auto userScales = state.getOrCreateChildWithName ("UserScales", nullptr);
    for (int k = 0; k < userScaleCount.load(); ++k)
    {
        const int index = firstUserScaleIndex + k;
        const auto definition = scaleDefinition (index);
        juce::ValueTree entry ("Scale");
        entry.setProperty ("name", scaleName (index), nullptr);
        entry.setProperty ("description", userScaleDescription (index), nullptr);
        entry.setProperty ("degrees", degreesToText (definition, 6), nullptr);
        entry.setProperty ("span", definition.span, nullptr);
        entry.setProperty ("blends", blendsToText (definition.blends), nullptr);
        const auto id = userScaleId (index);
        // Every entry goes out with an id, so a later restore can recognise the scale even after
        // its name or degrees have changed.
        entry.setProperty ("id", id.isNotEmpty() ? id : newScaleId(), nullptr);
        userScales.appendChild (entry, nullptr);
    }

    auto controls = state.getOrCreateChildWithName ("ControlMap", nullptr);
    // One copy is taken for the whole loop, so a map set meanwhile cannot change the count or the
    // entries halfway.
    const auto map = copyControlMap();
    for (uint64_t i = 0; i < map.count && i < (uint64_t) maxControlBindings; ++i)
    {
        juce::ValueTree binding ("Binding");
        binding.setProperty ("isCC", map.bindings[i].isCC, nullptr);
        binding.setProperty ("number", (int) map.bindings[i].number, nullptr);
        binding.setProperty ("action", (int) map.bindings[i].action, nullptr);
        binding.setProperty ("value", (int) map.bindings[i].value, nullptr);
        controls.appendChild (binding, nullptr);
    }

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

// Data that cannot be read, or whose root has another type, is rejected before anything is
// changed, so the current state stays as it is.
void ZirraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = readStateChunk (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;
    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    // An open edit ends without restoring the scale under edit.
    closeScaleEdit();

    // Merges rather than replaces. The scales in the state are stored first and in their saved
    // order, because the saved selection and favourites refer to them by index. Without this node
    // the present user scales are left alone.
    if (const auto stateScales = tree.getChildWithName ("UserScales"); stateScales.isValid())
    {
        // Taken before the lists are cleared below, since both passes compare against it.
        const auto previous = userScaleRecords();

        userScalesMessage = UserScaleTable {};
        userScaleNames.clear();
        userScaleDescriptions.clear();
        userScaleIds.clear();
        // Marks the earlier scales whose id has been handed on. Of two identical entries without
        // ids, the first can take the old id and the second gets another match or a new id, so
        // they do not end up sharing one.
        std::vector<bool> idGiven (previous.size(), false);

        const auto store = [this] (const UserScaleRecord& record)
        {
            // The size of the name list is the next free index, so the table, the blend row and
            // the three lists grow in step. Both callers check maxUserScales beforehand, which
            // keeps k inside the table.
            const int k = userScaleNames.size();
            userScalesMessage.scales[k] = record.definition;
            setBlendRow (firstUserScaleIndex + k, record.definition.blends);
            userScaleNames.add (record.name);
            userScaleDescriptions.add (record.description);
            userScaleIds.add (record.id.isNotEmpty() ? record.id : newScaleId());
        };

        for (const auto& child : stateScales)
        {
            if (userScaleNames.size() >= maxUserScales)
                break;
            UserScaleRecord record;
            // An entry that does not parse takes no slot, so the ones after it move up.
            if (! scaleFromTexts (child.getProperty ("degrees"), child.getProperty ("span"), child.getProperty ("blends"),
                                  record.definition))
                continue;
            record.name = child.hasProperty ("name") ? child["name"].toString() : juce::String ("User");
            record.description = child["description"].toString();
            record.id = child["id"].toString();
            if (record.id.isEmpty())
            {
                // The same scale as one this instance already had: keep its identity, once.
                for (size_t i = 0; i < previous.size(); ++i)
                {
                    if (idGiven[i] || previous[i].name != record.name
                        || ! scaleDefinitionsEqual (previous[i].definition, record.definition))
                        continue;
                    idGiven[i] = true;
                    record.id = previous[i].id;
                    break;
                }
            }
            store (record);
        }

        // Scales this instance already had and the state lacks are appended while there is room.
        // If the state holds A and B and the instance had B and C, the result is A, B, C.
        for (const auto& kept : previous)
        {
            if (userScaleNames.size() >= maxUserScales)
                break;
            // A scale counts as present if its id matches, or if both name and definition do,
            // which also finds an entry whose id differs.
            int holder = -1;
            for (int k = 0; k < userScaleNames.size() && holder < 0; ++k)
                if ((kept.id.isNotEmpty() && userScaleIds[k] == kept.id)
                    || (userScaleNames[k] == kept.name && scaleDefinitionsEqual (userScalesMessage.scales[k], kept.definition)))
                    holder = k;
            if (holder < 0)
                store (kept);
            else
                // The library entry of the held scale, if it had no identity in the file, goes by
                // the state's from now on, so that editing or deleting it does not leave it twice.
                userScaleLibrary->adoptIdentity (kept.id, userScaleIds[holder]);
        }

        // Set once both passes are done, so the table is published complete. Publishing also
        // updates userScaleCount, which selectUserScale and the favourites below depend on.
        userScalesMessage.count = (uint64_t) userScaleNames.size();
        publishUserScales();
    }

    // The state lists changed rows alone, so without this reset a row altered before the restore
    // would keep its old values.
    for (int i = 0; i < numBuiltInScales; ++i)
    {
        float defaults[maxScaleDegrees];
        defaultBlendRow (i, defaults);
        setBlendRow (i, defaults);
    }
    for (const auto& row : tree.getChildWithName ("Blends"))
    {
        const int scale = intAttribute (row, "scale", -1);
        if (scale < 0 || scale >= numScaleIndices)
            continue;
        const auto values = commaTokens (row["values"].toString());
        // A short list leaves the remaining slots at the values they already have; surplus values
        // are ignored.
        for (int slot = 0; slot < std::min (values.size(), maxScaleDegrees); ++slot)
        {
            const double value = values[slot].getDoubleValue();
            // The clamp comes before the narrowing because a double beyond the range of float has
            // no defined conversion. A text of 1e300 thus becomes 1.
            setBlend (scale, slot, std::isfinite (value) ? (float) std::clamp (value, 0.0, 1.0) : 0.0f);
        }
    }

    ControlMap map;
    for (const auto& child : tree.getChildWithName ("ControlMap"))
    {
        if (map.count >= (uint64_t) maxControlBindings)
            break;
        Binding binding;
        binding.isCC = boolAttribute (child, "isCC", false);
        binding.number = (uint32_t) std::clamp (intAttribute (child, "number", 0), 0, 127);
        binding.action = (uint8_t) std::clamp (intAttribute (child, "action", 0), 0, 3);
        binding.value = intAttribute (child, "value", 0);
        // The first binding for a given kind and number wins. A duplicate does not raise the
        // count, so it takes up no room.
        const bool duplicate = std::any_of (map.bindings, map.bindings + map.count, [&] (const Binding& b)
                                            { return b.isCC == binding.isCC && b.number == binding.number; });
        if (! duplicate)
            map.bindings[map.count++] = binding;
    }
    setControlMap (map);

    selectUserScale (intAttribute (tree, "selectedUserScale", -1));

    const auto favouriteTokens = commaTokens (tree["favourites"].toString());
    // The first index past the last user scale. With two user scales, firstUserScaleIndex + 1 is
    // the highest favourite accepted; anything beyond empties the slot.
    const int indexLimit = firstUserScaleIndex + userScaleCount.load();
    for (int s = 0; s < 3; ++s)
    {
        const int value = s < favouriteTokens.size() ? leadingInt (favouriteTokens[s]) : -1;
        favouriteSlots[s].store (value >= 0 && value < indexLimit ? value : -1);
    }

    // These defaults apply to a state without feedback settings, so the result does not depend on
    // what was set before.
    FeedbackSettings restored;
    restored.enabled = boolAttribute (tree, "feedbackEnabled", true);
    restored.tonicCC = intAttribute (tree, "feedbackTonicCC", 102);
    restored.scaleCC = intAttribute (tree, "feedbackScaleCC", 103);
    restored.channel = intAttribute (tree, "feedbackChannel", 16);
    setFeedback (restored);

    // Every copy goes: one left in the parameter tree would be the child the next save appends
    // to, bringing its stale scales, rows and bindings back ahead of the current ones.
    for (const char* name : { "Blends", "UserScales", "ControlMap" })
        for (auto child = tree.getChildWithName (name); child.isValid(); child = tree.getChildWithName (name))
            tree.removeChild (child, nullptr);
    // What the tree keeps is saved again: nothing a damaged state carried may stay in it.
    cleanRestoredParameterTree (tree, parameters,
                                { "schemaVersion", "selectedUserScale", "favourites", "feedbackEnabled",
                                  "feedbackTonicCC", "feedbackScaleCC", "feedbackChannel" });
    // Comes after the removal and the cleaning, because this tree is what the next save copies.
    parameters.replaceState (tree);

    resetRequested.store (true);
}
} // namespace marvane::zirra
