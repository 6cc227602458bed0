#pragma once

#include "shared/pairing/PostedWorkBound.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace marvane::net
{

// Carries the page's native-integration protocol (function calls and their completions, relay
// events of sliders, toggles and combo boxes, processor events) over the pairing socket as small
// JSON text frames, so that the same page runs unchanged on a phone. It has no threads: incoming
// text arrives on the session thread, outgoing text leaves through the two send callbacks.
class PairingBridge
{
public:
    enum class ControlKind : std::uint32_t
    {
        slider = 0,
        toggle = 1,
        comboBox = 2
    };

    struct ControlEvent
    {
        ControlKind kind = ControlKind::slider;
        juce::String name;
        juce::String eventType;
        juce::var value;
    };

    using Completion = std::function<void (juce::var)>;
    using AsyncFunction = std::function<void (const juce::var& params, Completion complete)>;
    using Function = std::function<juce::var (const juce::var& params)>;

    PairingBridge();
    ~PairingBridge();

    // The event-id prefix of a control kind ("__juce__slider" for unknown values).
    static juce::String controlPrefix (ControlKind kind);

    // What a built-in phone function answers (and does: "logToHost" logs). Names without a
    // built-in answer true, as an unregistered call does.
    static juce::var builtInResult (const juce::String& name, const juce::var& params);

    // Stores a function that completes at once with its result (true when fn is empty). A later
    // registration under the same name replaces the earlier one.
    void registerFunction (const juce::String& name, Function fn);
    void setInitialisationData (const juce::String& name, juce::var value);

    void sendHello();
    void handleSocketText (const std::string& utf8);
    void emit (const juce::String& eventId, const juce::var& payload, bool latest);
    void emitControl (ControlKind kind, const juce::String& name, const juce::var& payload);
    void completeInvoke (const juce::var& resultId, const juce::var& result);
    void relayControlEvent (const juce::String& eventId, const juce::var& payload);

    // The hello frame's init object as it would be sent now.
    juce::var buildInitObject() const;

    std::function<void (const std::string&)> send;
    std::function<bool (const std::string&)> sendLatest;
    juce::StringArray sliders, toggles, comboBoxes;
    std::function<void (const ControlEvent&)> relayHandler;
    std::function<void()> onDisconnect;
    // Called after a phone session ended, for the owner of the relay handler (which closes the
    // gestures the phone left open). Kept apart from onDisconnect, which product bridges own.
    std::function<void()> relaySessionEnded;
    std::map<juce::String, juce::var> initialisationData;
    std::map<juce::String, AsyncFunction> functions;
    // What the phone's calls and relay events may keep waiting on the message thread; the
    // owners that post them there take a ticket per item.
    PostedWorkBound postedWork;

private:
    void registerDefaults();
    void handlePostMessage (const juce::String& text);

    std::shared_ptr<int> aliveToken = std::make_shared<int> (0);

    JUCE_DECLARE_NON_COPYABLE (PairingBridge)
};

// Text from the network made safe for one log line: control characters become blanks and the
// text is cut to maxChars characters.
juce::String sanitiseLogText (const juce::String& text, int maxChars);

// JSON text from the network, parsed only when its arrays and objects nest at most
// maxJsonNesting deep and hold at most maxJsonMembers object members in all (void otherwise).
// JUCE's parser recurses once per level, so a frame of nothing but brackets would overflow the
// session thread's stack; and it adds each member with a search of the object's members so far,
// so one frame of 130000 short keys would hold the session thread for seconds.
constexpr int maxJsonNesting = 256;
constexpr int maxJsonMembers = 16384;
juce::var parseJsonFromPeer (const juce::String& text);

} // namespace marvane::net
