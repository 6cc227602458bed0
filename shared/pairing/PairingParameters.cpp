/*
 * Carries values both ways between a paired phone's controls and the plugin's parameters. bind
 * makes one control per table row and installs two bridge handlers, which post to the message
 * thread; there the event's kind and name find the control, which turns it into gesture and value
 * calls on its attachment. In the other direction a polled attachment reports a value, and the
 * control emits it on the bridge while a phone is live. The handlers hold a weak token, so work
 * for an object that has gone is dropped.
 */
#include "shared/pairing/PairingParameters.h"
#include "shared/editor/RelayProperties.h"
#include "shared/engine/PostedCall.h"

#include <cmath>
#include <optional>

namespace marvane::ui
{
namespace
{
using ControlKind = net::PairingBridge::ControlKind;

// The table holds plain numbers: 1 is a toggle, 2 a combo box, and whatever else stands there, 0
// or 7 alike, becomes a slider.
ControlKind toKind (std::uint32_t value)
{
    switch (value)
    {
        case 1: return ControlKind::toggle;
        case 2: return ControlKind::comboBox;
        default: return ControlKind::slider;
    }
}

// A finite JSON number; booleans, text and everything else give nothing.
std::optional<double> finiteNumber (const juce::var& value)
{
    // A var turns booleans and text into a double as well, so the type is tested before the cast.
    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return std::nullopt;
    const auto number = static_cast<double> (value);
    if (! std::isfinite (number))
        return std::nullopt;
    return number;
}

// A toggle's value may come as a boolean or a number: 0 is off, 0.5 and -1 are on, and text, null
// or a non-finite number is off.
bool truthy (const juce::var& value)
{
    if (value.isBool())
        return static_cast<bool> (value);
    if (auto number = finiteNumber (value))
        return *number < 0.0 || *number > 0.0;
    return false;
}
} // namespace

PairingParameters::PairingParameters (net::PairingBridge& b, std::function<bool()> live)
    : bridge (b), isLive (std::move (live))
{
}

PairingParameters::~PairingParameters() = default;

void PairingParameters::bind (juce::AudioProcessorValueTreeState& state, const ControlBinding* rows, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        const auto& row = rows[i];
        const juce::String controlName (row.controlName);
        auto* parameter = state.getParameter (row.parameterId);
        if (parameter == nullptr)
        {
            juce::Logger::writeToLog ("[pair] no parameter " + juce::String (row.parameterId) + " for relay " + controlName);
            continue;
        }

        const auto kind = toKind (row.kind);
        (kind == ControlKind::toggle ? bridge.toggles : kind == ControlKind::comboBox ? bridge.comboBoxes : bridge.sliders)
            .add (controlName);

        // The first row with a given kind and name wins. try_emplace leaves the map as it is for a
        // repeated key, and the spare control dies at the end of this pass without having reached
        // the poller.
        auto control = std::make_unique<Control> (*this, kind, controlName, *parameter);
        if (auto [entry, added] = controls.try_emplace (net::PairingBridge::controlPrefix (kind) + controlName, std::move (control));
            added)
            poller.add (entry->second->attachment);
    }
    poller.start();

    bridge.relayHandler = [this, alive = std::weak_ptr<int> (aliveToken), bound = bridge.postedWork] (
                              const net::PairingBridge::ControlEvent& event)
    {
        if (alive.expired())
            return;
        // Over the bound the event is dropped: a later value of the same control follows, and
        // the gestures left open are closed when the session ends.
        auto ticket = bound.tryTake();
        if (ticket == nullptr)
            return;
        // The ticket travels inside the posted call and stays taken until that call is destroyed,
        // whether or not it ran.
        postWhileAlive (alive, [this, event, ticket = std::move (ticket)] { dispatchControlEvent (event); });
    };

    // Posted from the session thread after the session's last relay event, so it runs after them.
    bridge.relaySessionEnded = [this, alive = std::weak_ptr<int> (aliveToken)]
    {
        if (alive.expired())
            return;
        // No ticket is asked for here: closing the open gestures must not be dropped when the
        // bound is reached.
        postWhileAlive (alive, [this] { endOpenGestures(); });
    };
}

void PairingParameters::dispatchControlEvent (const net::PairingBridge::ControlEvent& event)
{
    if (auto found = controls.find (net::PairingBridge::controlPrefix (event.kind) + event.name); found != controls.end())
        found->second->handleEvent (event);
}

void PairingParameters::endOpenGestures()
{
    for (auto& entry : controls)
        entry.second->endOpenGesture();
}

const PairingParameters::Control* PairingParameters::findControl (const juce::String& eventId) const
{
    const auto found = controls.find (eventId);
    return found == controls.end() ? nullptr : found->second.get();
}

//==============================================================================
PairingParameters::Control::Control (PairingParameters& o, ControlKind k, const juce::String& n,
                                     juce::RangedAudioParameter& p)
    : owner (o), kind (k), name (n), parameter (p), attachment (p, [this] (float value) { onParameterValue (value); })
{
}

PairingParameters::Control::~Control() = default;

void PairingParameters::Control::handleEvent (const net::PairingBridge::ControlEvent& event)
{
    const auto& type = event.eventType;
    if (type == "requestInitialUpdate")
    {
        // The properties go out before the value, so the page already has them when the value
        // arrives.
        sendProperties();
        attachment.sendInitialUpdate();
        return;
    }

    if (kind == ControlKind::slider && type == "sliderDragStarted")
    {
        // One host gesture per drag: a second start inside an open drag is not nested.
        if (! gestureOpen)
        {
            gestureOpen = true;
            attachment.beginGesture();
        }
        return;
    }
    if (kind == ControlKind::slider && type == "sliderDragEnded")
    {
        // An end without a start would close a gesture that someone else opened.
        endOpenGesture();
        return;
    }
    if (type != "valueChanged")
        return;

    if (kind == ControlKind::toggle)
    {
        attachment.setValueAsCompleteGesture (truthy (event.value) ? 1.0f : 0.0f);
        return;
    }

    const auto number = finiteNumber (event.value);
    if (! number)
        return;

    if (kind == ControlKind::comboBox)
    {
        // The phone sends a position from 0 to 1. On a linear range of 0 to 4, 0.5 becomes 2 and
        // 1.7 is first cut to 1, giving 4.
        attachment.setValueAsCompleteGesture (parameter.convertFrom0to1 (static_cast<float> (juce::jlimit (0.0, 1.0, *number))));
        return;
    }

    // A slider sends the parameter's own units. Clamping happens in double, before the cast: on a
    // range of 20 to 200, 500 becomes 200, and so does 1e300, which a float cannot hold.
    const auto& range = parameter.getNormalisableRange();
    attachment.setValueAsPartOfGesture (
        static_cast<float> (juce::jlimit (static_cast<double> (range.start), static_cast<double> (range.end), *number)));
}

void PairingParameters::Control::endOpenGesture()
{
    if (! gestureOpen)
        return;
    // Cleared first, so a call that comes back here from within endGesture finds nothing left to
    // end.
    gestureOpen = false;
    attachment.endGesture();
}

void PairingParameters::Control::onParameterValue (float value)
{
    if (! owner.echoesWanted())
        return;

    auto* payload = new juce::DynamicObject();
    payload->setProperty ("eventType", "valueChanged");
    switch (kind)
    {
        case ControlKind::toggle: payload->setProperty ("value", value >= 0.5f); break;
        case ControlKind::comboBox:
            // The reverse of handleEvent's conversion: on a linear range of 0 to 4 in steps of 1,
            // 2.2 snaps to 2 and is sent as 0.5.
            payload->setProperty ("value", parameter.getNormalisableRange().convertTo0to1 (
                                               parameter.getNormalisableRange().snapToLegalValue (value)));
            break;
        case ControlKind::slider: payload->setProperty ("value", value); break;
    }
    owner.bridge.emitControl (kind, name, juce::var (payload));
}

void PairingParameters::Control::sendProperties()
{
    if (! owner.echoesWanted())
        return;

    const auto relayKind = kind == ControlKind::toggle     ? RelayKind::toggle
                           : kind == ControlKind::comboBox ? RelayKind::comboBox
                                                           : RelayKind::slider;
    owner.bridge.emitControl (kind, name, relayProperties (relayKind, parameter));
}

} // namespace marvane::ui
