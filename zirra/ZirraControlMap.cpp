// MIDI control map and feedback: host notes and controllers bound to tuning actions, and the
// controllers that report the tonic and scale the instrument plays.
#include "zirra/ZirraAudioProcessor.h"
#include "zirra/ZirraParameters.h"

#include <algorithm>
#include <atomic>

namespace marvane::zirra
{
namespace
{
int32_t positiveModulo (int64_t value, int32_t modulus) noexcept
{
    const auto m = static_cast<int64_t> (std::max (modulus, 1));
    return static_cast<int32_t> (((value % m) + m) % m);
}

// The feedback settings are plain 32-bit values the message thread writes; the audio thread reads
// each whole, once per block.
template <typename T>
T loadSetting (const T& value) noexcept
{
    return std::atomic_ref<T> (const_cast<T&> (value)).load (std::memory_order_relaxed);
}
} // namespace

TuningChoice applyControlAction (const Binding& binding, TuningChoice current, int32_t scaleCount) noexcept
{
    const int32_t count = std::max (scaleCount, 1);
    switch (static_cast<ControlAction> (binding.action))
    {
        case ControlAction::setTonic:
            current.tonic = positiveModulo (binding.value, 12);
            break;
        case ControlAction::selectScale:
            current.scale = std::clamp (binding.value, 0, count - 1);
            break;
        case ControlAction::transposeTonic:
            current.tonic = positiveModulo (static_cast<int64_t> (current.tonic) + binding.value, 12);
            break;
        case ControlAction::stepScale:
            current.scale = positiveModulo (static_cast<int64_t> (current.scale) + binding.value, count);
            break;
        default:
            break;
    }
    return current;
}

const Binding* findBinding (const ControlMap& map, bool isCC, uint32_t number) noexcept
{
    const auto rows = std::min<uint64_t> (map.count, maxControlBindings);
    for (uint64_t i = 0; i < rows; ++i)
        if (map.bindings[i].isCC == isCC && map.bindings[i].number == number)
            return &map.bindings[i];
    return nullptr;
}

void ZirraAudioProcessor::publishControlMap() noexcept
{
    const juce::ScopedLock lock (controlMapLock);
    controlMapHandOff.publish (controlMapMaster);
}

void ZirraAudioProcessor::takeControlMapHandOff() noexcept
{
    // After eight tries that each met the writer the old map plays one more block.
    controlMapHandOff.readIfNew (controlMapAudio, controlMapAudioGeneration);
}

bool ZirraAudioProcessor::controlMapConsumes (const juce::MidiMessageMetadata& m, TuningFrame& frame) noexcept
{
    const auto rows = std::min<uint64_t> (controlMapAudio.count, maxControlBindings);
    if (rows == 0 || m.numBytes < 3)
        return false;

    const int kind = m.data[0] & 0xF0;
    const uint32_t number = m.data[1] & 0x7F;
    const int value = m.data[2] & 0x7F;
    const bool noteOn = kind == 0x90 && value > 0;
    const bool noteOff = kind == 0x80 || (kind == 0x90 && value == 0);
    const bool controller = kind == 0xB0;

    if (noteOff)
    {
        // A bound key plays nothing, so its release must not reach the note engine either; but
        // a key that was sounding before it was bound still gets its note-off, or it would hang.
        const int channel = (m.data[0] & 0x0F) + 1;
        if (noteMap[channel - 1][number] != 0xFFFF)
            return false;
        return findBinding (controlMapAudio, false, number) != nullptr;
    }
    if (! noteOn && ! controller)
        return false;
    if (controller && value == 0)
        return false; // a controller's release value never triggers

    const auto* binding = findBinding (controlMapAudio, controller, number);
    if (binding == nullptr)
        return false;

    const auto users = static_cast<int32_t> (std::min<uint64_t> (userScalesAudio.count, maxUserScales));
    const auto choice = applyControlAction (*binding, { frame.params.tonic, frame.scaleIndex }, firstUserScaleIndex + users);
    frame.params.tonic = choice.tonic;
    frame.scaleIndex = choice.scale;
    if (! busDriven)
        frame.scale = scaleForIndex (choice.scale);

    // The frame keeps the choice in later blocks until the timer has made it the parameters';
    // otherwise the next block would play the old tonic again for up to a timer period.
    heldChoice = choice;
    controlHoldActive = true;
    pendingTonic.store (choice.tonic);
    pendingScale.store (choice.scale);
    controlChoiceWritten.store (++controlChoiceNumber, std::memory_order_release);
    return true;
}

void ZirraAudioProcessor::applyHeldControlChoice (TuningFrame& frame) noexcept
{
    if (! controlHoldActive)
        return;
    // The timer publishes the number it took after writing the parameters, so once it names our
    // latest choice the frame already reads that choice from them.
    if (controlChoiceApplied.load (std::memory_order_acquire) == controlChoiceNumber)
    {
        controlHoldActive = false;
        return;
    }
    const auto users = static_cast<int32_t> (std::min<uint64_t> (userScalesAudio.count, maxUserScales));
    frame.params.tonic = std::clamp (heldChoice.tonic, 0, 11);
    frame.scaleIndex = std::clamp (heldChoice.scale, 0, firstUserScaleIndex - 1 + users);
    if (! busDriven)
        frame.scale = scaleForIndex (frame.scaleIndex);
}

void ZirraAudioProcessor::sendFeedback (const TuningFrame& frame) noexcept
{
    if (! loadSetting (feedback.enabled))
        return;
    const int channel = std::clamp (loadSetting (feedback.channel), 1, 16);
    if (frame.params.tonic != lastFeedbackTonic)
    {
        addControllerMessage (channel, std::clamp (loadSetting (feedback.tonicCC), 0, 127), std::clamp (frame.params.tonic, 0, 127));
        lastFeedbackTonic = frame.params.tonic;
    }
    if (frame.scaleIndex != lastFeedbackScale)
    {
        addControllerMessage (channel, std::clamp (loadSetting (feedback.scaleCC), 0, 127), std::clamp (frame.scaleIndex, 0, 127));
        lastFeedbackScale = frame.scaleIndex;
    }
}

void ZirraAudioProcessor::applyPendingControlChoice()
{
    // The number first: every choice up to it has written its values before it.
    const auto number = controlChoiceWritten.load (std::memory_order_acquire);
    const int tonic = pendingTonic.exchange (-1);
    const int scale = pendingScale.exchange (-1);

    if (tonic >= 0)
        if (auto* parameter = parameters.getParameter (params::tonic))
        {
            const auto& range = parameter->getNormalisableRange();
            parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (static_cast<float> (tonic))));
        }

    // A scale is chosen the way the page chooses one, so a user scale sticks too; an unchanged
    // one keeps the favourite that plays it, and one deleted meanwhile is not chosen.
    if (scale >= 0 && scale < firstUserScaleIndex + userScaleCount.load() && scale != currentScaleIndex())
        selectScale (scale);

    controlChoiceApplied.store (number, std::memory_order_release);
}
} // namespace marvane::zirra
