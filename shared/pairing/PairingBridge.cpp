/*
 * Translates between JSON text frames and function calls in both directions. An incoming text
 * enters at handleSocketText, which answers pings and unpacks page messages; handlePostMessage
 * then runs an entry of the function table or passes the event on to relayControlEvent.
 * Completions and events going out meet in emit, which wraps them in a frame and picks one of the
 * two send callbacks; a callback that is not set drops the frame. The function table, control
 * lists and initialisation data need to be filled before sendHello, since the hello frame is a
 * snapshot and later additions are not announced.
 */
#include "shared/pairing/PairingBridge.h"

#include "shared/pairing/PairingKey.h"

namespace marvane::net
{
namespace
{
const juce::String invokeEventId ("__juce__invoke");
const juce::String completeEventId ("__juce__complete");

// Page log lines come from any device on the network: keep them to one bounded line.
constexpr int maxLogLevelChars = 32;
constexpr int maxLogTextChars = 2000;

juce::String oneLineJson (const juce::var& value) { return juce::JSON::toString (value, true); }

juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        object->setProperty (key, value);
    return juce::var (object);
}

juce::var stringArray (const juce::StringArray& names)
{
    juce::Array<juce::var> items;
    for (const auto& name : names)
        items.add (name);
    return items;
}
} // namespace

juce::String sanitiseLogText (const juce::String& text, int maxChars)
{
    juce::String result;
    // A character takes at most four bytes in UTF-8, so maxChars * 4 covers the longest result; a
    // shorter text reserves only its own size.
    result.preallocateBytes (static_cast<size_t> (juce::jmin (text.getNumBytesAsUTF8(), static_cast<size_t> (maxChars) * 4)));
    int count = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty() && count < maxChars; ++count)
    {
        const auto c = p.getAndAdvance();
        const bool control = c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029;
        result += control ? juce::juce_wchar (' ') : c;
    }
    return result;
}

juce::var parseJsonFromPeer (const juce::String& text)
{
    // Follows the parser's own idea of strings (it also takes single-quoted ones), so that no
    // bracket it would descend into goes uncounted.
    int depth = 0, members = 0;
    juce::juce_wchar quote = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (quote != 0)
        {
            // An escaped character is skipped unread: in "a\"[" the second quote does not end the
            // string, so the bracket after it is not counted.
            if (c == '\\')
            {
                if (p.isEmpty())
                    break;
                p.getAndAdvance();
            }
            else if (c == quote)
            {
                quote = 0;
            }
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '[' || c == '{')
        {
            // 256 open levels pass; the 257th bracket ends the scan before the recursive parser
            // sees the text.
            if (++depth > maxJsonNesting)
                return {};
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            // Stray closing brackets stop at zero; going negative would let a text such as ]]][[[
            // hide real nesting from the limit.
            --depth;
        }
        else if (c == ':' && ++members > maxJsonMembers)
        {
            // Outside strings each object member has one colon, so counting colons counts members
            // without building anything; 16384 pass, one more is refused.
            return {};
        }
    }
    return juce::JSON::parse (text);
}

// The defaults go in first, so a function an owner registers later under the same name takes over.
PairingBridge::PairingBridge() { registerDefaults(); }

PairingBridge::~PairingBridge() = default;

juce::String PairingBridge::controlPrefix (ControlKind kind)
{
    switch (kind)
    {
        case ControlKind::toggle: return "__juce__toggle";
        case ControlKind::comboBox: return "__juce__comboBox";
        case ControlKind::slider: break;
    }
    return "__juce__slider";
}

juce::var PairingBridge::builtInResult (const juce::String& name, const juce::var& params)
{
    if (name == "logToHost")
    {
        if (const auto* args = params.getArray(); args != nullptr && ! args->isEmpty())
        {
            // Below, keys are replaced in the whole text before it is cut: a key lying across
            // character 2000 would otherwise leave a piece that no longer matches.
            const auto level = sanitiseLogText (args->getReference (0).toString(), maxLogLevelChars);
            // A page quoting its own address would log the pairing key with it.
            const auto text = args->size() > 1 ? sanitiseLogText (juce::String (withoutPairingKeys (
                                                                      args->getReference (1).toString().toStdString())),
                                                                  maxLogTextChars)
                                               : juce::String();
            juce::Logger::writeToLog ("[page] " + level + ": " + text);
        }
        return true;
    }
    if (name == "performancePort")
        return makeObject ({ { "open", false }, { "name", "" }, { "supported", false } });
    if (name == "getUpdateStatus")
        return makeObject ({ { "checking", false }, { "checked", false }, { "currentVersion", "" } });
    if (name == "checkForUpdate")
        return makeObject ({ { "checking", false },
                             { "checked", true },
                             { "currentVersion", "" },
                             { "updateAvailable", false },
                             { "notice", "Check for updates from the computer running this plugin." } });
    return true;
}

void PairingBridge::registerDefaults()
{
    // Names such as "panic" have no answer of their own in builtInResult and get its closing true:
    // the call succeeds on the page without doing anything here.
    for (const char* name : { "logToHost", "performancePort", "panic", "setFocusGuard", "setEditorSize",
                              "getUpdateStatus", "checkForUpdate", "openDownload", "openSupportPage" })
        registerFunction (name, [n = juce::String (name)] (const juce::var& params) { return builtInResult (n, params); });
}

void PairingBridge::registerFunction (const juce::String& name, Function fn)
{
    // The wrapper gives a plain function the asynchronous signature, so handlePostMessage calls
    // both kinds alike; this one completes before it returns.
    functions[name] = [fn = std::move (fn)] (const juce::var& params, Completion complete)
    {
        auto result = fn ? fn (params) : juce::var (true);
        if (complete)
            complete (std::move (result));
    };
}

void PairingBridge::setInitialisationData (const juce::String& name, juce::var value)
{
    initialisationData[name] = std::move (value);
}

// The map keeps the function names sorted and free of duplicates. Initialisation data is set last,
// so an entry named like one of the fixed properties would replace it.
juce::var PairingBridge::buildInitObject() const
{
    auto* init = new juce::DynamicObject();
    init->setProperty ("__juce__platform", juce::Array<juce::var> { juce::var ("paired") });
    juce::StringArray functionNames;
    for (const auto& entry : functions)
        functionNames.add (entry.first);
    init->setProperty ("__juce__functions", stringArray (functionNames));
    init->setProperty ("__juce__sliders", stringArray (sliders));
    init->setProperty ("__juce__toggles", stringArray (toggles));
    init->setProperty ("__juce__comboBoxes", stringArray (comboBoxes));
    init->setProperty ("__juce__registeredGlobalEventIds", juce::Array<juce::var>());
    // The editor's page sees every initialisation entry as an array of values; match that.
    for (const auto& [key, value] : initialisationData)
        init->setProperty (key, juce::Array<juce::var> { value });
    return juce::var (init);
}

void PairingBridge::sendHello()
{
    const auto frame = makeObject ({ { "t", "hello" }, { "init", buildInitObject() } });
    if (send)
        send (oneLineJson (frame).toStdString());
}

void PairingBridge::handleSocketText (const std::string& utf8)
{
    const auto frame = parseJsonFromPeer (juce::String::fromUTF8 (utf8.data(), static_cast<int> (utf8.size())));
    if (! frame.isObject())
        return;
    const auto type = frame.getProperty ("t", {}).toString();
    if (type == "ping")
    {
        if (send)
            send ("{\"t\":\"pong\"}");
    }
    else if (type == "msg")
    {
        // The message is JSON kept as a string inside the frame, so the first parse counted none
        // of its brackets and colons; handlePostMessage applies the limits again to the inner
        // text.
        handlePostMessage (frame.getProperty ("p", {}).toString());
    }
}

void PairingBridge::handlePostMessage (const juce::String& text)
{
    const auto message = parseJsonFromPeer (text);
    if (! message.isObject())
        return;
    const auto eventId = message.getProperty ("eventId", {}).toString();
    const auto payload = message.getProperty ("payload", {});

    if (eventId != invokeEventId)
    {
        relayControlEvent (eventId, payload);
        return;
    }

    const auto name = payload.getProperty ("name", {}).toString();
    const auto params = payload.getProperty ("params", {});
    const auto resultId = payload.getProperty ("resultId", {});

    // find, not [], because [] would add an empty entry for an unknown name and the next hello
    // would list it as a function.
    const auto entry = functions.find (name);
    if (entry == functions.end() || ! entry->second)
    {
        completeInvoke (resultId, true);
        return;
    }

    // The completion may run much later, as with functions that post to the message thread. It
    // holds only a weak reference to the token, so a result arriving after the bridge is gone is
    // dropped.
    entry->second (params,
                   [this, alive = std::weak_ptr<int> (aliveToken), resultId] (juce::var result)
                   {
                       if (alive.lock() != nullptr)
                           completeInvoke (resultId, result);
                   });
}

void PairingBridge::emit (const juce::String& eventId, const juce::var& payload, bool latest)
{
    // The payload is turned into text first and then stored as a string in the frame, mirroring
    // the incoming "msg" frames, so the receiver has to parse twice.
    const auto text = oneLineJson (makeObject ({ { "t", "emit" }, { "e", eventId }, { "p", oneLineJson (payload) } }))
                          .toStdString();
    if (latest)
    {
        if (sendLatest)
            sendLatest (text);
    }
    else if (send)
    {
        send (text);
    }
}

void PairingBridge::emitControl (ControlKind kind, const juce::String& name, const juce::var& payload)
{
    emit (controlPrefix (kind) + name, payload, false);
}

void PairingBridge::completeInvoke (const juce::var& resultId, const juce::var& result)
{
    emit (completeEventId, makeObject ({ { "promiseId", resultId }, { "result", result } }), false);
}

void PairingBridge::relayControlEvent (const juce::String& eventId, const juce::var& payload)
{
    // None of the three prefixes begins another, so the order of trying them does not matter. An
    // event id with none of them is ignored without a log line.
    for (auto kind : { ControlKind::slider, ControlKind::toggle, ControlKind::comboBox })
    {
        const auto prefix = controlPrefix (kind);
        if (! eventId.startsWith (prefix))
            continue;

        // This undoes what emitControl builds: "__juce__slidergain" gives the name "gain".
        const auto name = eventId.substring (prefix.length());
        const auto& declared = kind == ControlKind::slider ? sliders : kind == ControlKind::toggle ? toggles : comboBoxes;
        if (! declared.contains (name))
        {
            juce::Logger::writeToLog ("[pair] relay event for undeclared control " + sanitiseLogText (name, 200));
            return;
        }
        if (! relayHandler)
        {
            juce::Logger::writeToLog ("[pair] no relay binding, dropping " + eventId);
            return;
        }
        relayHandler ({ kind, name, payload.getProperty ("eventType", {}).toString(), payload.getProperty ("value", {}) });
        return;
    }
}

} // namespace marvane::net
