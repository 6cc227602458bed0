/*
 * Works out which scale and tuning apply and gathers them into a TuningFrame. The scale index
 * comes from a favourite, a user scale or the scale parameter, in that order, and its blends are
 * read from a shared table that can be changed one value at a time. A listener on the tuning bus
 * gets scale, tonic and reference from there instead. User scales pass through a hand-off from the
 * table being edited to the copy that frames are built from, and the timer brings parameters and
 * bus membership up to date.
 */
#include "zirra/ZirraAudioProcessor.h"
#include "zirra/BuiltInScales.h"
#include "zirra/ZirraParameters.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace marvane::zirra
{
namespace
{
// The blend table is plain float data shared with the audio thread; relaxed atomic access keeps
// each 32-bit value whole without any lock.
float loadBlend (const float& slot) noexcept
{
    // The table itself is never const; only the reading path is.
    return std::atomic_ref<float> (const_cast<float&> (slot)).load (std::memory_order_relaxed);
}

void storeBlend (float& slot, float value) noexcept
{
    std::atomic_ref<float> (slot).store (value, std::memory_order_relaxed);
}

// The same ends as a4Range; a change to one has to be made in the other.
constexpr float lowestA4 = 311.12698f;
constexpr float highestA4 = 622.25397f;

/** A parameter value truncated to int; the fallback when the parameter is missing or the value
    is not a number (the conversion of NaN to int is undefined). */
int truncatedValue (const std::atomic<float>* value, int fallback) noexcept
{
    if (value == nullptr)
        return fallback;
    const float v = value->load (std::memory_order_relaxed);
    if (! std::isfinite (v))
        return fallback;
    // Clamped before the cast, since converting a float outside the range of int is undefined. The
    // fraction is cut off: 2.9 gives 2.
    return static_cast<int> (std::clamp (v, -1.0e6f, 1.0e6f));
}
} // namespace

// Covers the rows of user scales too, so each row is defined before any scale is stored in it.
void ZirraAudioProcessor::initialiseBlendTable() noexcept
{
    for (int row = 0; row < numScaleIndices; ++row)
    {
        float values[maxScaleDegrees];
        defaultBlendRow (row, values);
        for (int slot = 0; slot < maxScaleDegrees; ++slot)
            storeBlend (blendTable[row][slot], values[slot]);
    }
}

void ZirraAudioProcessor::setBlend (int scale, int degree, float value) noexcept
{
    if (scale < 0 || scale >= numScaleIndices || degree < 0 || degree >= maxScaleDegrees)
        return;
    const float clamped = value > 0.0f ? std::min (value, 1.0f) : 0.0f; // NaN becomes 0
    storeBlend (blendTable[scale][degree], clamped);
}

float ZirraAudioProcessor::getBlend (int scale, int degree) const noexcept
{
    if (scale < 0 || scale >= numScaleIndices || degree < 0 || degree >= maxScaleDegrees)
        return 0.5f;
    return loadBlend (blendTable[scale][degree]);
}

// An empty favourite does not block the choice: with favourite 2 selected, slot 1 is read, and if
// it holds -1 the user scale is tried next. The result has no upper limit here; buildTuningFrame
// applies one.
int32_t ZirraAudioProcessor::chooseScaleIndex() const noexcept
{
    const int favourite = truncatedValue (selectedFavouriteValue, 0);
    if (favourite >= 1 && favourite <= 3)
    {
        const int slot = favouriteSlots[favourite - 1].load (std::memory_order_relaxed);
        if (slot >= 0)
            return slot;
    }
    const int user = selectedUserScale.load (std::memory_order_relaxed);
    if (user >= 0)
        return user;
    return std::max (0, truncatedValue (scaleValue, 0));
}

void ZirraAudioProcessor::buildTuningFrame (TuningFrame& frame) noexcept
{
    frame = TuningFrame {};
    frame.params.tonic = std::clamp (truncatedValue (tonicValue, 0), 0, 11);
    // An index left over from a deleted scale is lowered to the last scale that exists.
    frame.scaleIndex = std::min (chooseScaleIndex(),
                                 numBuiltInScales - 1 + userScaleCount.load (std::memory_order_relaxed));
    frame.params.mode = static_cast<uint8_t> (std::clamp (truncatedValue (blackKeysValue, 0), 0, 2));

    float a4 = a4Value != nullptr ? a4Value->load (std::memory_order_relaxed) : 440.0f;
    a4 = std::isfinite (a4) ? std::clamp (a4, lowestA4, highestA4) : 440.0f;
    // The offset from 440 Hz in cents: 466.16 Hz gives about 100, and the two ends of the range
    // give -600 and 600.
    frame.params.referenceOffset = 1200.0 * std::log2 (static_cast<double> (a4) / 440.0);

    busDriven = false;
    busConflict = false;
    const int role = truncatedValue (busRoleValue, 0);
    const int port = std::clamp (truncatedValue (busGroupValue, 1) - 1, 0, 7);

    // A successful read overwrites the tonic and offset set above, so it has to come after them.
    // When it fails, those local values stand and the local scale is filled in below.
    if (role == 2 && readBusTuning (port, frame))
    {
        busDriven = true;
        if (! std::isfinite (frame.params.referenceOffset))
            frame.params.referenceOffset = 0.0;
    }
    if (! busDriven)
        frame.scale = scaleForIndex (frame.scaleIndex);
    // Since publishers alone join the bus, more than one subscriber means that several instances
    // publish to this port.
    if (role != 0)
        busConflict = busSubscriberCount (port) > 1;
}

Scale ZirraAudioProcessor::scaleForIndex (int index) const noexcept
{
    // Counts the scales in this side's own copy. userScaleCount may already describe a newer table
    // that has not been taken over, so it is not used for indexing here.
    const int users = static_cast<int> (std::min<uint64_t> (userScalesAudio.count, maxUserScales));
    Scale scale;
    int blendRow = 0;
    if (index < firstUserScaleIndex)
    {
        scale = scaleFromPreset (index);
        blendRow = std::max (index, 0);
    }
    else if (index < firstUserScaleIndex + users)
    {
        scale = userScalesAudio.scales[index - firstUserScaleIndex];
        blendRow = index;
    }
    else
    {
        // An index that names no scale (a user scale deleted meanwhile) plays built-in scale 0
        // with its own blends, not those of the stale row.
        scale = scaleFromPreset (0);
    }

    // The table takes precedence over the blends stored in the scale, so a call to setBlend takes
    // effect without publishing the user scales again.
    for (int slot = 0; slot < maxScaleDegrees; ++slot)
        scale.blends[slot] = loadBlend (blendTable[blendRow][slot]);
    normaliseScale (scale, scale);
    return scale;
}

int32_t ZirraAudioProcessor::currentScaleIndex() const noexcept
{
    return chooseScaleIndex();
}

// Anything that is not an existing user scale, a built-in index included, clears the selection.
void ZirraAudioProcessor::selectUserScale (int index) noexcept
{
    const bool valid = index >= firstUserScaleIndex && index < firstUserScaleIndex + userScaleCount.load();
    selectedUserScale.store (valid ? index : -1);
}

// Gives -1 for an empty slot as well, because chooseScaleIndex passes over it and the favourite is
// not in effect.
int32_t ZirraAudioProcessor::selectedFavouriteSlot() const noexcept
{
    const int slot = truncatedValue (selectedFavouriteValue, 0) - 1;
    if (slot < 0 || slot > 2 || favouriteSlots[slot].load() < 0)
        return -1;
    return slot;
}

void ZirraAudioProcessor::clearFavourite (int slot) noexcept
{
    if (slot >= 0 && slot <= 2)
        favouriteSlots[slot].store (-1);
}

// Refuses a filled slot and a scale already held in any slot, so it neither replaces a favourite
// nor creates a duplicate.
bool ZirraAudioProcessor::addFavouriteAt (int slot, int index) noexcept
{
    if (slot < 0 || slot > 2 || index < 0 || index > numBuiltInScales - 1 + userScaleCount.load())
        return false;
    if (favouriteSlots[slot].load() >= 0)
        return false;
    for (const auto& held : favouriteSlots)
        if (held.load() == index)
            return false;
    favouriteSlots[slot].store (index);
    return true;
}

int32_t ZirraAudioProcessor::addFavourite (int index) noexcept
{
    if (index < 0 || index > numBuiltInScales - 1 + userScaleCount.load())
        return -1;
    // A scale that is already a favourite keeps its slot, and that slot is returned.
    for (int slot = 0; slot < 3; ++slot)
        if (favouriteSlots[slot].load() == index)
            return slot;
    for (int slot = 0; slot < 3; ++slot)
        if (favouriteSlots[slot].load() < 0)
        {
            favouriteSlots[slot].store (index);
            return slot;
        }
    // With all slots filled the first one is dropped: adding 20 to 5, 9, 12 gives 9, 12, 20 and
    // returns slot 2.
    favouriteSlots[0].store (favouriteSlots[1].load());
    favouriteSlots[1].store (favouriteSlots[2].load());
    favouriteSlots[2].store (index);
    return 2;
}

void ZirraAudioProcessor::publishUserScales() noexcept
{
    // The table is handed over before the count is raised, so a new index is not offered ahead of
    // the scale it refers to.
    userScalesHandOff.publish (userScalesMessage);
    userScaleCount.store (static_cast<int> (std::min<uint64_t> (userScalesMessage.count, maxUserScales)));
}

bool ZirraAudioProcessor::takeUserScaleHandOff() noexcept
{
    return userScalesHandOff.readIfNew (userScalesAudio, userScalesAudioGeneration);
}

void ZirraAudioProcessor::timerCallback()
{
    // A new base scale leaves the favourite selection.
    if (scaleValue != nullptr)
    {
        // A value that is not a number counts as unchanged and leaves the favourite selected.
        const int scale = truncatedValue (scaleValue, lastSeenScale);
        if (scale != lastSeenScale)
        {
            lastSeenScale = scale;
            // The parameter holds whole numbers as float, so 0.5 separates none from 1 to 3. The
            // 0.0 sent to the host is the normalised start of the range, the "Base Scale" entry.
            if (selectedFavouriteValue != nullptr && selectedFavouriteValue->load() > 0.5f)
                if (auto* favourite = parameters.getParameter (params::selectedFavourite))
                    favourite->setValueNotifyingHost (0.0f);
        }
    }

    // Tonic and scale chosen on the audio thread (MIDI control map) become host parameter changes.
    applyPendingControlChoice();

    updateBusMembership();
    syncSharedBus();
}
} // namespace marvane::zirra
