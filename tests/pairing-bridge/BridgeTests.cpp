/*
 * Feeds a PairingBridge with text frames, as a phone's socket would, and checks the frames that it
 * sends back. No socket is opened: handleSocketText is the way in, and the send and sendLatest
 * callbacks are the ways out, recorded by the test. A page message is JSON text wrapped as a
 * string in an outer frame, so it has to be parsed twice, and emitted payloads travel the same
 * way. Functions, controls and initialisation values are set on the bridge before the frames that
 * depend on them.
 */
#include "PairingTestSupport.h"

#include "shared/pairing/PairingBridge.h"

using marvane::net::PairingBridge;
using namespace marvane::test;

namespace
{
// A bridge whose queued and latest frames are recorded.
struct RecordingBridge
{
    // Both callbacks capture this, so an instance must not be copied or moved once it is built.
    RecordingBridge()
    {
        bridge.send = [this] (const std::string& t) { sent.push_back (t); };
        bridge.sendLatest = [this] (const std::string& t)
        {
            latest.push_back (t);
            return false;
        };
    }

    // The parameters are pasted in as raw JSON, so a test can also send a wrong shape, such as a
    // plain string where an array belongs. This only builds the frame; the caller still has to
    // pass it to handleSocketText.
    std::string invoke (const std::string& name, const std::string& paramsJson, int resultId)
    {
        const auto message = "{\"eventId\":\"__juce__invoke\",\"payload\":{\"name\":\"" + name + "\",\"params\":" + paramsJson
                             + ",\"resultId\":" + std::to_string (resultId) + "}}";
        return msgFrame (message);
    }

    // The message becomes a JSON string and not a nested object, so its quotes are escaped here.
    // It is static so that tests with a bridge of their own can use it too.
    static std::string msgFrame (const std::string& message)
    {
        return "{\"t\":\"msg\",\"p\":" + juce::JSON::toString (juce::var (juce::String (message))).toStdString() + "}";
    }

    PairingBridge bridge;
    std::vector<std::string> sent, latest;
};

// Two values are equal by this text only if their properties also come in the same order.
juce::String oneLine (const juce::var& v) { return juce::JSON::toString (v, true); }
} // namespace

TEST (PairingBridge, PingIsAnsweredExactlyAndOtherFramesAreIgnored)
{
    RecordingBridge r;
    r.bridge.handleSocketText ("{\"t\":\"ping\"}");
    // The pong is compared as exact text, so a change in spacing or key order fails as well.
    ASSERT_EQ (r.sent, std::vector<std::string> { "{\"t\":\"pong\"}" });

    // After other frame types, non-objects and text that is not JSON come two msg frames with a
    // sound outer layer, whose inner text is an array or is cut short. The count below stays at 1,
    // which is the earlier pong.
    for (const char* ignored : { "{\"t\":\"pong\"}", "{\"t\":\"hello\"}", "[1,2]", "not json", "{\"p\":\"x\"}",
                                 "{\"t\":\"msg\",\"p\":\"[1]\"}", "{\"t\":\"msg\",\"p\":\"{broken\"}" })
        r.bridge.handleSocketText (ignored);
    EXPECT_EQ (r.sent.size(), 1u);
}

TEST (PairingBridge, CallsAreCompletedWithTheirResultId)
{
    struct Case
    {
        const char* name;
        const char* params;
        const char* expectedResult;
    };
    // Expected results are parsed and printed again before the comparison, so their spacing is
    // free but their property order is not. An unknown name is still completed, with true, so a
    // page waiting on that call gets its answer.
    const Case cases[] = {
        { "getUpdateStatus", "[]", R"({"checking": false, "checked": false, "currentVersion": ""})" },
        { "checkForUpdate", "[]",
          R"({"checking": false, "checked": true, "currentVersion": "", "updateAvailable": false, "notice": "Check for updates from the computer running this plugin."})" },
        { "performancePort", "[]", R"({"open": false, "name": "", "supported": false})" },
        { "panic", "[]", "true" },
        { "neverRegistered", "[]", "true" },
        { "logToHost", "[\"info\",\"hi\"]", "true" },
    };

    // The id runs from 7 to 12 over the six cases, so a fixed promiseId would be noticed.
    int resultId = 7;
    for (const auto& c : cases)
    {
        RecordingBridge r;
        r.bridge.handleSocketText (r.invoke (c.name, c.params, resultId));
        ASSERT_EQ (r.sent.size(), 1u) << c.name;
        const auto frame = parseJson (r.sent[0]);
        EXPECT_EQ (frame["t"].toString(), "emit") << c.name;
        EXPECT_EQ (frame["e"].toString(), "__juce__complete") << c.name;
        const auto payload = payloadOf (r.sent[0]);
        EXPECT_EQ (keysOf (payload), juce::StringArray ({ "promiseId", "result" })) << c.name;
        EXPECT_EQ (static_cast<int> (payload["promiseId"]), resultId) << c.name;
        EXPECT_EQ (oneLine (payload["result"]), oneLine (juce::JSON::fromString (c.expectedResult))) << c.name;
        ++resultId;
    }
}

TEST (PairingBridge, LaterRegistrationReplacesByNameAndHelloListsItOnce)
{
    RecordingBridge r;
    // The bridge already has a panic entry that answers true, so the 42 below shows that the new
    // function took its place.
    r.bridge.registerFunction ("panic", [] (const juce::var&) { return juce::var (42); });
    r.bridge.registerFunction ("pairingInfo", {});
    r.bridge.handleSocketText (r.invoke ("panic", "[]", 1));
    r.bridge.handleSocketText (r.invoke ("pairingInfo", "[]", 2));
    ASSERT_EQ (r.sent.size(), 2u);
    EXPECT_EQ (static_cast<int> (payloadOf (r.sent[0])["result"]), 42);
    EXPECT_TRUE (static_cast<bool> (payloadOf (r.sent[1])["result"])); // an empty function answers true

    r.bridge.sliders.add ("tonic");
    r.bridge.toggles.add ("sendPort");
    r.bridge.setInitialisationData ("version", "0.1.4.unknown");
    r.bridge.setInitialisationData ("pluginName", "ZIRRA");
    r.bridge.setInitialisationData ("devServer", false);
    r.sent.clear();
    r.bridge.sendHello();
    ASSERT_EQ (r.sent.size(), 1u);
    const auto hello = parseJson (r.sent[0]);
    EXPECT_EQ (keysOf (hello), juce::StringArray ({ "t", "init" }));
    // Functions are listed by name, and panic appears once although it was registered again. Each
    // initialisation value is wrapped in an array, so false becomes [false]. The values were set
    // as version, pluginName, devServer and come out sorted by name.
    const auto expected = juce::JSON::parse (R"({
        "__juce__platform": ["paired"],
        "__juce__functions": ["checkForUpdate", "getUpdateStatus", "logToHost", "openDownload", "openSupportPage",
                              "pairingInfo", "panic", "performancePort", "setEditorSize", "setFocusGuard"],
        "__juce__sliders": ["tonic"], "__juce__toggles": ["sendPort"], "__juce__comboBoxes": [],
        "__juce__registeredGlobalEventIds": [],
        "devServer": [false], "pluginName": ["ZIRRA"], "version": ["0.1.4.unknown"]})");
    EXPECT_EQ (oneLine (hello["init"]), oneLine (expected));
}

TEST (PairingBridge, LogToHostWritesOneBoundedLine)
{
    struct Case
    {
        const char* params;
        std::vector<std::string> lines;
    };
    // The first parameter is the level and the second the text. A missing text leaves the end of
    // the line empty, while an empty list or a value that is not an array logs nothing. In the
    // last row the line feed, the carriage return and the control character each become one space.
    const Case cases[] = {
        { "[\"log\",\"hello there\"]", { "[page] log: hello there" } },
        { "[\"warn\"]", { "[page] warn: " } },
        { "[]", {} },
        { "\"notAnArray\"", {} },
        // Network text cannot forge extra log lines.
        { "[\"error\",\"a\\nb\\r[pair] device gone\\u0007\"]", { "[page] error: a b [pair] device gone " } },
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        RecordingBridge r;
        r.bridge.handleSocketText (r.invoke ("logToHost", c.params, 1));
        EXPECT_EQ (log.lines(), c.lines) << c.params;
    }

    LogCapture log;
    RecordingBridge r;
    const std::string longText (5000, 'x');
    r.bridge.handleSocketText (r.invoke ("logToHost", "[\"log\",\"" + longText + "\"]", 1));
    ASSERT_EQ (log.lines().size(), 1u);
    // The text is cut from 5000 to 2000 characters, and the prefix does not count towards that
    // bound.
    EXPECT_EQ (log.lines()[0], "[page] log: " + std::string (2000, 'x'));
}

TEST (PairingBridge, RelayEventsReachTheHandlerOnlyForDeclaredControls)
{
    RecordingBridge r;
    r.bridge.sliders.add ("tonic");
    r.bridge.comboBoxes.add ("mode");
    std::vector<PairingBridge::ControlEvent> events;

    {
        // With no handler set, even a declared control is dropped. The event is not kept for later
        // either: only two events arrive below, both sent after the handler was set.
        LogCapture log;
        r.bridge.handleSocketText (RecordingBridge::msgFrame (R"({"eventId":"__juce__slidertonic","payload":{"eventType":"valueChanged","value":3}})"));
        EXPECT_EQ (log.lines(), std::vector<std::string> { "[pair] no relay binding, dropping __juce__slidertonic" });
    }

    r.bridge.relayHandler = [&] (const PairingBridge::ControlEvent& e) { events.push_back (e); };
    LogCapture log;
    r.bridge.handleSocketText (RecordingBridge::msgFrame (R"({"eventId":"__juce__slidertonic","payload":{"eventType":"valueChanged","value":3}})"));
    r.bridge.handleSocketText (RecordingBridge::msgFrame (R"({"eventId":"__juce__comboBoxmode","payload":{"eventType":"requestInitialUpdate"}})"));
    r.bridge.handleSocketText (RecordingBridge::msgFrame (R"({"eventId":"__juce__sliderbogus","payload":{"eventType":"valueChanged","value":1}})"));
    // Kind and name must match together. The name mode is declared as a combo box, so a toggle
    // event for it is refused just like the undeclared bogus. The next event id has no control
    // prefix and is passed over without a log line.
    r.bridge.handleSocketText (RecordingBridge::msgFrame (R"({"eventId":"__juce__togglemode","payload":{"eventType":"valueChanged","value":true}})"));
    r.bridge.handleSocketText (RecordingBridge::msgFrame (R"({"eventId":"somethingElse","payload":{}})"));

    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].kind, PairingBridge::ControlKind::slider);
    EXPECT_EQ (events[0].name, "tonic");
    EXPECT_EQ (events[0].eventType, "valueChanged");
    EXPECT_EQ (static_cast<int> (events[0].value), 3);
    EXPECT_EQ (events[1].kind, PairingBridge::ControlKind::comboBox);
    // A requestInitialUpdate event carries no value, so a handler has to look at eventType before
    // it uses the value.
    EXPECT_TRUE (events[1].value.isVoid());
    EXPECT_EQ (log.lines(), (std::vector<std::string> { "[pair] relay event for undeclared control bogus",
                                                         "[pair] relay event for undeclared control mode" }));
    EXPECT_TRUE (r.sent.empty());
}

TEST (PairingBridge, EmitsGoToTheQueueOrTheLatestSlot)
{
    RecordingBridge r;
    auto* object = new juce::DynamicObject();
    object->setProperty ("seq", 3);
    // The var shares ownership of the object and frees it with the last reference, so there is no
    // delete here.
    const juce::var payload (object);
    r.bridge.emit ("snapshot", payload, true);
    r.bridge.emit ("simEvent", payload, false);
    r.bridge.emitControl (PairingBridge::ControlKind::toggle, "sendPort", payload);
    // The value 9 matches none of the kinds used in these tests. The event gets the slider prefix,
    // which gives __juce__sliderodd below.
    r.bridge.emitControl (static_cast<PairingBridge::ControlKind> (9), "odd", payload);

    // Only the snapshot was emitted with true, so it alone went to sendLatest. The other three
    // frames were queued in the order of the calls.
    ASSERT_EQ (r.latest.size(), 1u);
    ASSERT_EQ (r.sent.size(), 3u);
    EXPECT_EQ (parseJson (r.latest[0])["e"].toString(), "snapshot");
    EXPECT_TRUE (parseJson (r.latest[0])["p"].isString()); // the payload travels as JSON text
    EXPECT_EQ (static_cast<int> (payloadOf (r.latest[0])["seq"]), 3);
    EXPECT_EQ (keysOf (parseJson (r.sent[0])), juce::StringArray ({ "t", "e", "p" }));
    EXPECT_EQ (parseJson (r.sent[1])["e"].toString(), "__juce__togglesendPort");
    EXPECT_EQ (parseJson (r.sent[2])["e"].toString(), "__juce__sliderodd");

    r.bridge.send = nullptr;
    r.bridge.sendLatest = nullptr;
    r.bridge.emit ("snapshot", payload, true); // unset callbacks drop the frame
    r.bridge.emit ("simEvent", payload, false);
}

TEST (PairingBridge, CompletionAfterTheBridgeIsGoneSendsNothing)
{
    std::vector<std::string> sent;
    PairingBridge::Completion pending;
    {
        PairingBridge bridge;
        bridge.send = [&] (const std::string& t) { sent.push_back (t); };
        // Writing to the functions map directly gives the handler the completion itself, which it
        // may keep and call later. A function passed to registerFunction returns its result at
        // once instead.
        bridge.functions["slow"] = [&] (const juce::var&, PairingBridge::Completion complete) { pending = complete; };
        bridge.handleSocketText (RecordingBridge::msgFrame (R"({"eventId":"__juce__invoke","payload":{"name":"slow","params":[],"resultId":1}})"));
    }
    ASSERT_TRUE (pending != nullptr);
    // The completion outlives its bridge and may still be called, but it must not touch the bridge
    // or its send callback. The sent list is still alive here, so a stray frame would be seen.
    pending (juce::var (1));
    EXPECT_TRUE (sent.empty());
}

TEST (PairingBridge, JsonTooDeepOrWithTooManyMembersIsIgnored)
{
    const auto nested = [] (int levels) { return std::string (levels, '[') + std::string (levels, ']'); };
    // For example, a count of 2 gives the members k0 and k1 with a comma after each, so another
    // member has to follow to make valid JSON.
    const auto members = [] (int count)
    {
        std::string keys;
        for (int i = 0; i < count; ++i)
            keys += "\"k" + std::to_string (i) + "\":0,";
        return keys;
    };
    // A recursive parser would go 200000 calls deep on this text and could use up its stack, so
    // such a frame has to be turned away before it is parsed.
    const std::string deep (200000, '['); // well under the 1 MiB frame limit
    struct Case
    {
        std::string frame;
        bool answered;
    };
    // The outer object is itself one level, so maxJsonNesting - 1 arrays inside it just reach the
    // limit and one more goes over it. In the member rows, maxJsonMembers - 2 keys plus t and x
    // make exactly the limit, and y makes one too many.
    const Case cases[] = {
        { deep, false },
        { "{\"t\":\"ping\",\"x\":" + std::string (200000, '{') + "}", false },
        // a double quote inside a single-quoted string does not hide the brackets after it
        { "{\"t\":\"ping\",\"x\":['\"'," + deep + "}", false },
        // brackets inside strings do not count
        { "{\"t\":\"ping\",\"x\":\"" + deep + "\"}", true },
        { "{\"t\":\"ping\",\"x\":" + nested (marvane::net::maxJsonNesting - 1) + "}", true },
        { "{\"t\":\"ping\",\"x\":" + nested (marvane::net::maxJsonNesting) + "}", false },
        // the members of all objects together, "t" included; colons inside strings do not count
        { "{" + members (marvane::net::maxJsonMembers - 2) + "\"t\":\"ping\",\"x\":\"::::\"}", true },
        { "{" + members (marvane::net::maxJsonMembers - 2) + "\"t\":\"ping\",\"x\":0,\"y\":0}", false },
    };
    for (const auto& c : cases)
    {
        RecordingBridge r;
        r.bridge.handleSocketText (c.frame);
        EXPECT_EQ (r.sent.size(), c.answered ? 1u : 0u) << c.frame.substr (0, 40);
    }

    // the page message inside "msg" is text from the peer too
    RecordingBridge r;
    // The outer frame passes, as its brackets lie inside a string, so the limits have to be
    // applied again to the inner text. The call after it, with 8 levels in its parameters, shows
    // that the bridge still answers.
    r.bridge.handleSocketText (RecordingBridge::msgFrame ("{\"eventId\":\"__juce__invoke\",\"payload\":" + deep + "}"));
    r.bridge.handleSocketText (r.invoke ("getUpdateStatus", nested (8), 3));
    ASSERT_EQ (r.sent.size(), 1u);
    EXPECT_NE (r.sent[0].find ("promiseId"), std::string::npos);
}
