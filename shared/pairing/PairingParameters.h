#pragma once

#include "shared/engine/PolledParameterAttachment.h"
#include "shared/pairing/PairingBridge.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace marvane::ui
{

// One row of a product's relay table: a page control bound to a parameter.
struct ControlBinding
{
    std::uint32_t kind; // a PairingBridge::ControlKind
    const char* controlName;
    const char* parameterId;
};

// Plays the part of the editor's web relays for a paired phone: declares each bound control to
// the phone, applies the phone's relay events to the parameter on the message thread and echoes
// the parameter's properties and values back as JUCE's page-side relay states expect them.
// Changes made off the message thread (host automation) reach the phone by polling, so the
// audio thread never posts a message on the relays' behalf.
class PairingParameters
{
public:
    using ControlKind = net::PairingBridge::ControlKind;

    PairingParameters (net::PairingBridge& bridge, std::function<bool()> isLive);
    ~PairingParameters();

    // Message thread, before the server listens. Starts polling the bound parameters.
    void bind (juce::AudioProcessorValueTreeState& state, const ControlBinding* rows, size_t count);

    // Message thread.
    void dispatchControlEvent (const net::PairingBridge::ControlEvent& event);
    // Ends every gesture a phone opened and did not close (its session is gone).
    void endOpenGestures();

    class Control
    {
    public:
        Control (PairingParameters& owner, ControlKind kind, const juce::String& name, juce::RangedAudioParameter& parameter);
        ~Control();

        void handleEvent (const net::PairingBridge::ControlEvent& event);
        void onParameterValue (float value);
        void sendProperties();
        void endOpenGesture();

        juce::RangedAudioParameter& getParameter() const noexcept { return parameter; }

    private:
        friend class PairingParameters;

        PairingParameters& owner;
        const ControlKind kind;
        const juce::String name;
        juce::RangedAudioParameter& parameter;
        PolledParameterAttachment attachment;
        bool gestureOpen = false;

        JUCE_DECLARE_NON_COPYABLE (Control)
    };

    const Control* findControl (const juce::String& eventId) const;

    // Message thread: echoes what changed since the last poll (the timer does this ~30 times a
    // second while a phone is live).
    void pollParameters() { poller.pollNow(); }

private:
    bool echoesWanted() const { return ! isLive || isLive(); }

    net::PairingBridge& bridge;
    std::function<bool()> isLive;
    std::map<juce::String, std::unique_ptr<Control>> controls;
    ParameterPoller poller { [this] { return echoesWanted(); } }; // stops before the controls go
    std::shared_ptr<int> aliveToken = std::make_shared<int> (0);

    JUCE_DECLARE_NON_COPYABLE (PairingParameters)
};

} // namespace marvane::ui
