// The named functions the ZIRRA page and a paired phone call: scales and selection, blends, the
// scale editor, notes into the audio thread, favourites, Scala text, the control map, feedback,
// the performance port and panic. All run on the message thread.
#include "zirra/ZirraAudioProcessor.h"
#include "zirra/ScalaFile.h"
#include "zirra/ZirraParameters.h"
#include "shared/engine/PageParameterWrite.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace marvane::zirra
{
namespace
{
/** The page's argument list; a read past its end gives an undefined value. */
struct Arguments
{
    const juce::var& list;

    int size() const { return list.isArray() ? list.size() : 0; }
    juce::var operator[] (int i) const { return i < size() ? list[i] : juce::var(); }
};

// A number from the page as int: truncated, and a value no int can hold (infinity, NaN, 1e30)
// gives 0 or the nearest int instead of an undefined conversion.
int toInt (const juce::var& v)
{
    constexpr double lowest = std::numeric_limits<int>::min();
    constexpr double highest = std::numeric_limits<int>::max();
    if (v.isDouble())
    {
        const double d = static_cast<double> (v);
        return std::isfinite (d) ? static_cast<int> (std::clamp (d, lowest, highest)) : 0;
    }
    if (v.isInt64())
        return static_cast<int> (std::clamp<juce::int64> (static_cast<juce::int64> (v), std::numeric_limits<int>::min(),
                                                          std::numeric_limits<int>::max()));
    return static_cast<int> (v);
}

double toDouble (const juce::var& v) { return static_cast<double> (v); }

juce::var numberArray (const double* values, int count)
{
    juce::Array<juce::var> out;
    for (int i = 0; i < count; ++i)
        out.add (values[i]);
    return out;
}

juce::var numberArray (const float* values, int count)
{
    juce::Array<juce::var> out;
    for (int i = 0; i < count; ++i)
        out.add (static_cast<double> (values[i]));
    return out;
}

bool containsNonFinite (const juce::var& v, int depth = 0)
{
    if (v.isDouble())
        return ! std::isfinite (static_cast<double> (v));
    if (depth > 4)
        return false;
    if (const auto* items = v.getArray())
        return std::any_of (items->begin(), items->end(), [depth] (const juce::var& item) { return containsNonFinite (item, depth + 1); });
    if (const auto* object = v.getDynamicObject())
        for (const auto& property : object->getProperties())
            if (containsNonFinite (property.value, depth + 1))
                return true;
    return false;
}

/** What a state-changing command answers when it leaves everything as it was; nothing for the
    commands that only read. */
std::optional<juce::var> unchangedAnswer (const juce::String& name)
{
    for (const char* n : { "setParameter", "setControlMap", "setFeedback", "harpStrike", "bassNote", "editAudition" })
        if (name == n)
            return juce::var (true);
    for (const char* n : { "selectScale", "deleteScale", "updateEditedScale", "previewScaleDegree", "recallFavourite" })
        if (name == n)
            return juce::var (false);
    for (const char* n : { "setBlend", "beginScaleEdit" })
        if (name == n)
            return juce::var();
    if (name == "exportScaleFile")
        return juce::var (juce::String());
    return std::nullopt;
}

int phaseCode (const juce::var& phase) { return pageWritePhase (phase); }
} // namespace

void ZirraAudioProcessor::setParameterFromUi (const juce::String& id, double value, int phase)
{
    writeParameterFromPage (parameters, commandContext.openGestures, id, value, phase);
}

void ZirraAudioProcessor::selectScale (int index)
{
    const int before = selectedUserScale.load();
    setParameterFromUi (params::selectedFavourite, 0.0, 3);
    if (isUserIndex (index))
    {
        selectUserScale (index);
    }
    else
    {
        selectUserScale (-1);
        setParameterFromUi (params::scale, index, 3);
    }
    if (selectedUserScale.load() != before)
        announceStateChange();
}

juce::var ZirraAudioProcessor::favouritesToVar() const
{
    const int active = selectedFavouriteSlot();
    juce::Array<juce::var> out;
    for (int slot = 0; slot < 3; ++slot)
    {
        const int index = favouriteSlots[slot].load();
        auto* object = new juce::DynamicObject();
        object->setProperty ("slot", slot);
        object->setProperty ("index", index);
        object->setProperty ("name", index >= 0 ? scaleName (index) : juce::String());
        object->setProperty ("active", index >= 0 && active == slot);
        out.add (juce::var (object));
    }
    return out;
}

juce::var ZirraAudioProcessor::handleUiFunction (const juce::String& name, const juce::var& args)
{
    const Arguments arg { args };
    const int lastIndex = firstUserScaleIndex - 1 + userScaleCount.load();
    const auto clampIndex = [lastIndex] (const juce::var& v) { return std::clamp (toInt (v), 0, lastIndex); };

    const auto scaleToVar = [this] (int index)
    {
        const auto definition = scaleDefinition (index);
        const int count = static_cast<int> (std::clamp<uint64_t> (definition.count, 1, maxScaleDegrees));
        auto* object = new juce::DynamicObject();
        object->setProperty ("index", index);
        object->setProperty ("name", scaleName (index));
        object->setProperty ("description", userScaleDescription (index));
        object->setProperty ("degrees", count);
        object->setProperty ("span", definition.span);
        object->setProperty ("user", index >= firstUserScaleIndex);
        object->setProperty ("pitches", numberArray (definition.degrees, count));
        object->setProperty ("blends", numberArray (definition.blends, count));
        return juce::var (object);
    };

    const auto favouritesChanged = [this] (const int (&before)[3])
    {
        for (int slot = 0; slot < 3; ++slot)
            if (favouriteSlots[slot].load() != before[slot])
                return true;
        return false;
    };
    int favouritesBefore[3] = { favouriteSlots[0].load(), favouriteSlots[1].load(), favouriteSlots[2].load() };

    // A number that is not finite never reaches the state: the call changes nothing.
    if (containsNonFinite (args))
    {
        if (name == "addFavourite" || name == "addFavouriteAt" || name == "removeFavourite")
            return favouritesToVar();
        if (auto answer = unchangedAnswer (name))
            return *answer;
    }

    // ---- parameters and panic ----
    if (name == "panic")
    {
        resetRequested.store (true);
        return {};
    }
    if (name == "setParameter")
    {
        if (arg.size() >= 2)
            setParameterFromUi (arg[0].toString(), toDouble (arg[1]), phaseCode (arg[2]));
        return true;
    }
    if (name == "setBlend")
    {
        if (arg.size() >= 3)
        {
            const int scale = toInt (arg[0]);
            const int degree = toInt (arg[1]);
            const double value = toDouble (arg[2]);
            if (scale >= 0 && scale < numScaleIndices && degree >= 0 && degree < maxScaleDegrees)
            {
                // Not a number: the blend stays as it is.
                if (! std::isnan (value))
                {
                    setBlend (scale, degree, static_cast<float> (std::clamp (value, 0.0, 1.0)));
                    announceStateChange();
                }
            }
        }
        return {};
    }

    // ---- scales ----
    if (name == "getScales")
    {
        juce::Array<juce::var> out;
        for (int index = 0; index <= lastIndex; ++index)
            out.add (scaleToVar (index));
        return out;
    }
    if (name == "selectScale")
    {
        if (arg.size() < 1)
            return false;
        selectScale (clampIndex (arg[0]));
        return true;
    }
    if (name == "deleteScale")
    {
        if (arg.size() < 1)
            return false;
        return deleteUserScale (toInt (arg[0]), true);
    }
    if (name == "exportScaleFile")
    {
        const int index = arg.size() >= 1 ? toInt (arg[0]) : currentScaleIndex();
        return exportScaleFile (index);
    }

    // ---- scale edit session ----
    if (name == "beginScaleEdit")
    {
        if (arg.size() < 1)
            return {};
        const int edited = beginScaleEdit (clampIndex (arg[0]));
        if (edited < 0)
            return {};
        selectScale (edited);
        return scaleToVar (edited);
    }
    if (name == "beginScaleEditTransaction")
    {
        if (! isScaleEditOpen())
            return false;
        beginScaleEditTransaction (arg[0].toString());
        return true;
    }
    if (name == "updateEditedScale")
    {
        if (arg.size() < 6)
            return false;
        const int index = toInt (arg[0]);
        const auto* pitches = arg[1].getArray();
        if (! isUserIndex (index) || pitches == nullptr || pitches->isEmpty())
            return false;

        auto scale = scaleDefinition (index);
        const int count = std::clamp (pitches->size(), 1, maxScaleDegrees);
        scale.count = static_cast<uint64_t> (count);
        for (int i = 0; i < count; ++i)
            scale.degrees[i] = toDouble (pitches->getReference (i));
        scale.span = toDouble (arg[2]);
        if (const auto* blends = arg[3].getArray())
            for (int i = 0; i < std::min (blends->size(), maxScaleDegrees); ++i)
            {
                const double blend = toDouble (blends->getReference (i));
                if (! std::isnan (blend))
                    scale.blends[i] = static_cast<float> (std::clamp (blend, 0.0, 1.0));
            }
        // Degrees and period that are not finite are replaced when the definition is cleaned.
        return updateEditedScale (index, scale, arg[4].toString(), arg[5].toString());
    }
    if (name == "saveScaleEdit")
        return saveScaleEdit();
    if (name == "saveScaleEditAsNew")
        return saveScaleEditAsNew();
    if (name == "cancelScaleEdit")
        return cancelScaleEdit();
    if (name == "undoScaleEdit")
        return undoScaleEdit();
    if (name == "redoScaleEdit")
        return redoScaleEdit();

    // ---- Scala text ----
    if (name == "importScala")
    {
        const auto answer = [] (bool ok) {
            auto* object = new juce::DynamicObject();
            object->setProperty ("ok", ok);
            return object;
        };
        if (arg.size() < 1)
        {
            auto* object = answer (false);
            object->setProperty ("error", "No file contents were provided.");
            return juce::var (object);
        }
        const auto read = readScalaFile (arg[0].toString().toStdString());
        if (! read.ok)
        {
            auto* object = answer (false);
            object->setProperty ("error", juce::String (read.error));
            object->setProperty ("line", static_cast<int> (read.line));
            return juce::var (object);
        }
        const auto description = juce::String (read.description);
        auto newName = description;
        if (newName.isEmpty())
            newName = arg[1].toString();
        if (newName.isEmpty())
            newName = "Imported";

        const int index = addUserScale (newName, read.scale, description);
        if (index < 0)
        {
            auto* object = answer (false);
            object->setProperty ("error", "This session already holds the maximum number of imported scales.");
            return juce::var (object);
        }
        selectUserScale (index);
        markUserScaleDirty (index);
        saveUserScaleLibrary();
        announceStateChange();

        const auto definition = scaleDefinition (index);
        auto* object = answer (true);
        object->setProperty ("index", index);
        object->setProperty ("name", scaleName (index));
        object->setProperty ("degrees", static_cast<int> (definition.count));
        object->setProperty ("span", definition.span);
        return juce::var (object);
    }
    if (name == "exportScala")
    {
        const int index = arg.size() >= 1 ? clampIndex (arg[0]) : std::clamp (currentScaleIndex(), 0, lastIndex);
        const auto scaleTitle = scaleName (index);
        auto* object = new juce::DynamicObject();
        object->setProperty ("name", scaleTitle);
        object->setProperty ("text", juce::String (writeScalaFile (scaleTitle.toStdString(), scaleDefinition (index))));
        return juce::var (object);
    }

    // ---- control map and feedback ----
    if (name == "getControlMap")
    {
        const auto map = copyControlMap();
        juce::Array<juce::var> out;
        for (uint64_t i = 0; i < std::min<uint64_t> (map.count, maxControlBindings); ++i)
        {
            const auto& b = map.bindings[i];
            auto* object = new juce::DynamicObject();
            object->setProperty ("isCC", b.isCC);
            object->setProperty ("number", static_cast<int> (b.number));
            object->setProperty ("action", static_cast<int> (b.action));
            object->setProperty ("value", static_cast<int> (b.value));
            out.add (juce::var (object));
        }
        return out;
    }
    if (name == "setControlMap")
    {
        ControlMap map;
        if (const auto* rows = arg[0].getArray())
            for (const auto& row : *rows)
            {
                if (map.count >= static_cast<uint64_t> (maxControlBindings))
                    break;
                if (! row.isObject())
                    continue;
                Binding binding;
                binding.isCC = static_cast<bool> (row["isCC"]);
                binding.number = static_cast<uint32_t> (std::clamp (toInt (row["number"]), 0, 127));
                binding.action = static_cast<uint8_t> (std::clamp (toInt (row["action"]), 0, 3));
                binding.value = toInt (row["value"]);
                if (findBinding (map, binding.isCC, binding.number) == nullptr)
                    map.bindings[map.count++] = binding;
            }
        setControlMap (map);
        announceStateChange();
        return true;
    }
    if (name == "getFeedback")
    {
        const auto settings = getFeedback();
        auto* object = new juce::DynamicObject();
        object->setProperty ("enabled", settings.enabled);
        object->setProperty ("tonicCC", static_cast<int> (settings.tonicCC));
        object->setProperty ("scaleCC", static_cast<int> (settings.scaleCC));
        object->setProperty ("channel", static_cast<int> (settings.channel));
        return juce::var (object);
    }
    if (name == "setFeedback")
    {
        const auto settings = arg[0];
        if (settings.isObject())
        {
            // A key the page left out keeps its setting.
            auto next = getFeedback();
            const auto read = [&settings] (const char* key, int32_t& field)
            {
                if (settings.hasProperty (key))
                    field = toInt (settings[key]);
            };
            if (settings.hasProperty ("enabled"))
                next.enabled = static_cast<bool> (settings["enabled"]);
            read ("tonicCC", next.tonicCC);
            read ("scaleCC", next.scaleCC);
            read ("channel", next.channel);
            setFeedback (next);
            announceStateChange();
        }
        return true;
    }

    // ---- favourites ----
    if (name == "getFavourites")
        return favouritesToVar();
    if (name == "addFavourite" || name == "addFavouriteAt" || name == "removeFavourite")
    {
        if (name == "addFavourite" && arg.size() >= 1)
            addFavourite (clampIndex (arg[0]));
        else if (name == "addFavouriteAt" && arg.size() >= 2)
            addFavouriteAt (toInt (arg[0]), clampIndex (arg[1]));
        else if (name == "removeFavourite" && arg.size() >= 1)
            clearFavourite (toInt (arg[0]));
        if (favouritesChanged (favouritesBefore))
            announceStateChange();
        return favouritesToVar();
    }
    if (name == "recallFavourite")
    {
        const int slot = toInt (arg[0]);
        if (arg.size() < 1 || slot < 0 || slot > 2 || favouriteSlots[slot].load() < 0)
            return false;
        setParameterFromUi (params::selectedFavourite, slot + 1, 3);
        return true;
    }

    // ---- notes into the audio thread ----
    if (name == "harpStrike")
    {
        const auto* strings = arg[0].getArray();
        if (strings == nullptr)
            return false;
        const int harpStrings = harpStringCount();
        for (int i = 0; i < std::min (strings->size(), 128); ++i)
        {
            const int string = toInt (strings->getReference (i));
            if (string >= 0 && string < harpStrings)
                pushHarpStrike ({ string, 100 });
        }
        return true;
    }
    if (name == "previewScaleDegree")
    {
        if (arg.size() < 2)
            return false;
        const int scale = toInt (arg[0]);
        const int degree = toInt (arg[1]);
        if (scale < 0 || scale > lastIndex)
            return false;
        DegreePreview preview;
        preview.scale = scaleDefinition (scale);
        if (degree < 0 || static_cast<uint64_t> (degree) >= preview.scale.count)
            return false;
        preview.degree = degree;
        preview.velocity = 92;
        return pushDegreePreview (preview);
    }
    if (name == "bassNote")
    {
        int degree = arg.size() >= 1 ? toInt (arg[0]) : -1;
        if (degree < 0 || degree > 31)
            degree = -1;
        pushBassRequest ({ degree, 100 });
        return true;
    }
    if (name == "editAudition")
    {
        double cents = arg.size() >= 1 ? toDouble (arg[0]) : -1.0;
        if (! std::isfinite (cents) || cents < 0.0 || cents > 12700.0)
            cents = -1.0;
        return pushAuditionRequest ({ cents, 100 });
    }

    // ---- performance port ----
    if (name == "performancePort")
        return performancePort.stateToVar();

    return true;
}
} // namespace marvane::zirra
