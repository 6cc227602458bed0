/*
 * Drives a real processor through the same pairing path a phone uses: prepareToPlay starts a
 * loopback server, a WebSocket client connects, and JSON messages go in and come back as text
 * frames. The helpers at the top build those messages and count host gestures, so each test can
 * compare what the phone sent with what the host's parameters saw. The ports and addresses have to
 * be set before prepareToPlay, since that call starts the listening. Effects that arrive through
 * the message loop are awaited with pumpUntil, not checked straight after a send.
 */
#include "PairingTestSupport.h"

#include "zirra/ZirraAudioProcessor.h"

#include <thread>

using marvane::zirra::ZirraAudioProcessor;
using namespace marvane::test;

namespace
{
// A ZIRRA processor whose pairing listens on loopback ports of the test's own range.
struct Zirra
{
    Zirra()
    {
        // These settings have to be in place before a test calls prepareToPlay, which starts the
        // server with them. The empty address list keeps the machine's real network out of the
        // result.
        processor.getPairingHost().firstPort = findFreePortBlock (1);
        processor.getPairingHost().listenAddress = "127.0.0.1";
        processor.getPairingHost().lanAddresses = [] { return juce::StringArray(); };
    }
    // Gives 0 as long as the server is not listening, which the tests use to tell whether pairing
    // has started.
    int port() { return static_cast<int> (processor.getPairingHost().getServer().getPort()); }

    ZirraAudioProcessor processor;
};

// Wraps an event in the outer envelope. The event travels as a JSON string inside JSON, so
// JSON::toString has to quote and escape it: {"a":1} becomes {"t":"msg","p":"{\"a\":1}"}.
std::string msg (const juce::String& message)
{
    return "{\"t\":\"msg\",\"p\":" + juce::JSON::toString (juce::var (message)).toStdString() + "}";
}

// Builds a slider event as the web view's relay would send it. valueJson is pasted in unquoted, so
// "700" arrives as the number 700 and a text value would need its own quotes. With a null
// valueJson the payload has no value property at all, as for the drag start and end events.
std::string relay (const char* name, const char* eventType, const char* valueJson = nullptr)
{
    juce::String payload = "{\"eventType\":\"" + juce::String (eventType) + "\"";
    if (valueJson != nullptr)
        payload << ",\"value\":" << valueJson;
    return msg ("{\"eventId\":\"__juce__slider" + juce::String (name) + "\",\"payload\":" + payload + "}}");
}

// Counts gesture starts and ends on one parameter, registering itself for exactly its own
// lifetime. It keeps a reference, so it must be declared after the processor that owns the
// parameter and thus be destroyed before it. The counters are plain ints and are meant to be read
// on the thread that delivers the callbacks.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override {}
    // Both branches are int lvalues, so the increment lands on the chosen member itself.
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0;
};
} // namespace

TEST (ZirraPairing, PhoneReceivesTheZirraHello)
{
    Zirra z;
    z.processor.prepareToPlay (48000.0, 512);
    ASSERT_NE (z.port(), 0);

    WsClient phone;
    ASSERT_TRUE (phone.connect (z.port()));
    const auto hello = phone.nextText();
    ASSERT_TRUE (hello.has_value());
    const auto frame = parseJson (*hello);
    // Compares the keys as an ordered list, so an additional key or a changed order fails as well.
    EXPECT_EQ (keysOf (frame), juce::StringArray ({ "t", "init" }));
    EXPECT_EQ (frame["t"].toString(), "hello");

    const auto expected = juce::JSON::parse (R"({
        "__juce__platform": ["paired"],
        "__juce__functions": ["addFavourite", "addFavouriteAt", "bassNote", "beginScaleEdit", "beginScaleEditTransaction",
            "cancelScaleEdit", "checkForUpdate", "deleteScale", "editAudition", "exportScala", "exportScaleFile",
            "getControlMap", "getFavourites", "getFeedback", "getScales", "getUpdateStatus", "harpStrike", "importScala",
            "logToHost", "openDownload", "openSupportPage", "pairingInfo", "panic", "performancePort",
            "previewScaleDegree", "recallFavourite", "redoScaleEdit", "removeFavourite", "saveScaleEdit",
            "saveScaleEditAsNew", "selectScale", "setBlend", "setControlMap", "setEditorSize", "setFeedback",
            "setFocusGuard", "setParameter", "undoScaleEdit", "updateEditedScale"],
        "__juce__sliders": ["tonic", "scale", "selectedFavourite", "blackKeys", "a4Hz", "busRole", "busGroup",
            "harpOctaves", "harpLength", "harpBase", "bassOctave"],
        "__juce__toggles": ["sendPort"],
        "__juce__comboBoxes": [],
        "__juce__registeredGlobalEventIds": [],
        "devServer": [false], "pluginName": ["ZIRRA"], "version": ["0.1.4.unknown"]})");
    // Object vars compare by identity, not by content, so both sides are turned into one-line
    // text. This makes the order of names and properties part of the expectation: a newly
    // registered function or slider has to be added above at its right place.
    EXPECT_EQ (juce::JSON::toString (frame["init"], true), juce::JSON::toString (expected, true));

    // The instance label is the processor's token, in decimal.
    const auto instance = parseJson (bodyOf (httpGet (z.port(), "/__marvane_instance")));
    EXPECT_EQ (instance["instance"].toString(), juce::String (z.processor.getInstanceToken()));
}

TEST (ZirraPairing, HarpLengthSliderFromThePhoneIsOneClampedGestureAndEchoed)
{
    Zirra z;
    z.processor.prepareToPlay (48000.0, 512);
    auto& harpLength = *z.processor.getParameterState().getParameter ("HARPLEN");
    // Attached before the phone connects, so a gesture opened by the connection itself would be
    // counted too.
    GestureCounter gestures (harpLength);

    WsClient phone;
    ASSERT_TRUE (phone.connect (z.port()));
    ASSERT_TRUE (phone.nextText().has_value()); // hello

    // One request brings two messages in a fixed order, first the slider's properties and then its
    // current value. Both have to be read here, or the echo loop further down would take them for
    // echoes.
    phone.sendText (relay ("harpLength", "requestInitialUpdate"));
    const auto properties = phone.nextTextContaining ("__juce__sliderharpLength");
    ASSERT_TRUE (properties.has_value());
    const auto props = payloadOf (*properties);
    EXPECT_EQ (props["eventType"].toString(), "propertiesChanged");
    EXPECT_EQ (static_cast<double> (props["start"]), 50.0);
    EXPECT_EQ (static_cast<double> (props["end"]), 4000.0);
    // Steps of 1 from 50 to 4000 with both ends counted: 4000 - 50 + 1 = 3951.
    EXPECT_EQ (static_cast<int> (props["numSteps"]), 3951);
    const auto initial = phone.nextTextContaining ("__juce__sliderharpLength");
    ASSERT_TRUE (initial.has_value());
    EXPECT_EQ (static_cast<double> (payloadOf (*initial)["value"]), 500.0);

    phone.sendText (relay ("harpLength", "sliderDragStarted"));
    phone.sendText (relay ("harpLength", "valueChanged", "700"));
    // Lies above the slider's end of 4000 and is sent on purpose to reach the clamp.
    phone.sendText (relay ("harpLength", "valueChanged", "9000"));
    phone.sendText (relay ("harpLength", "sliderDragEnded"));

    std::vector<double> echoes;
    // Each valueChanged is echoed once, so two are awaited. The ASSERT inside ends the test when
    // no echo arrives, which keeps the loop from running on.
    while (echoes.size() < 2)
    {
        const auto echo = phone.nextTextContaining ("__juce__sliderharpLength");
        ASSERT_TRUE (echo.has_value());
        echoes.push_back (static_cast<double> (payloadOf (*echo)["value"]));
    }
    // The second echo carries the clamped 4000, not the 9000 sent, so the phone learns the value
    // the host really holds.
    EXPECT_EQ (echoes, (std::vector<double> { 700.0, 4000.0 }));
    ASSERT_TRUE (pumpUntil ([&] { return gestures.ends == 1; }));
    // Two value changes within one drag still make a single gesture.
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_FLOAT_EQ (z.processor.getParameterState().getRawParameterValue ("HARPLEN")->load(), 4000.0f);

    // A phone that goes in the middle of a drag leaves no gesture open in the host.
    phone.sendText (relay ("harpLength", "sliderDragStarted"));
    // The drag must be open in the host before the socket closes, otherwise the check below would
    // not be about an interrupted drag.
    ASSERT_TRUE (pumpUntil ([&] { return gestures.begins == 2; }));
    phone.close();
    ASSERT_TRUE (pumpUntil ([&] { return gestures.ends == 2; }));
    EXPECT_EQ (gestures.begins, 2);
}

TEST (ZirraPairing, GesturesThePhoneOpenedWithSetParameterCloseWhenItGoes)
{
    Zirra z;
    z.processor.prepareToPlay (48000.0, 512);
    auto& state = z.processor.getParameterState();
    GestureCounter phoneGesture (*state.getParameter ("HARPLEN"));
    GestureCounter editorGesture (*state.getParameter ("HARPBASE"));
    // params is a raw JSON array and id comes back as promiseId in the reply, which lets replied()
    // match the answer to the call.
    const auto call = [] (const char* params, int id)
    {
        return msg (juce::String (R"({"eventId":"__juce__invoke","payload":{"name":"setParameter","params":)") + params
                    + R"(,"resultId":)" + juce::String (id) + "}}");
    };
    // Reads completion messages until the one for id turns up and drops the others on the way, so
    // waiting for call 2 also consumes the answer to call 1. Gives false once no further
    // completion arrives.
    const auto replied = [] (WsClient& client, int id)
    {
        for (auto reply = client.nextTextContaining ("__juce__complete"); reply; reply = client.nextTextContaining ("__juce__complete"))
            if (static_cast<int> (payloadOf (*reply)["promiseId"]) == id)
                return true;
        return false;
    };

    WsClient phone;
    ASSERT_TRUE (phone.connect (z.port()));
    ASSERT_TRUE (phone.nextText().has_value()); // hello
    // the editor's own drag stays open whatever the phone does
    z.processor.handleUiFunction ("setParameter", juce::JSON::parse (R"(["HARPBASE", 40, "begin"])"));
    phone.sendText (call (R"(["HARPLEN", 700, "begin"])", 1));
    phone.sendText (call (R"(["HARPLEN", 800, "set"])", 2));
    ASSERT_TRUE (replied (phone, 2));
    // "begin" opens the gesture and "set" only changes the value within it, so there is one start
    // and no end yet.
    EXPECT_EQ (phoneGesture.begins, 1);
    EXPECT_EQ (phoneGesture.ends, 0);

    phone.close();
    ASSERT_TRUE (pumpUntil ([&] { return phoneGesture.ends == 1; }));
    // Only gestures opened over the connection are closed with it; the one opened through
    // handleUiFunction is untouched.
    EXPECT_EQ (editorGesture.begins, 1);
    EXPECT_EQ (editorGesture.ends, 0);
    // Closing the gesture keeps the last value set and does not go back to the one before the
    // drag.
    EXPECT_FLOAT_EQ (state.getRawParameterValue ("HARPLEN")->load(), 800.0f);

    // a gesture the phone closed itself is not closed again
    WsClient second;
    ASSERT_TRUE (second.connect (z.port()));
    ASSERT_TRUE (second.nextText().has_value());
    second.sendText (call (R"(["HARPLEN", 900, "begin"])", 3));
    second.sendText (call (R"(["HARPLEN", 900, "end"])", 4));
    ASSERT_TRUE (replied (second, 4));
    second.close();
    // Absence of a further close can't be awaited directly. The session has to be over and the
    // pending messages run before the counts mean anything.
    ASSERT_TRUE (pumpUntil ([&] { return ! z.processor.getPairingHost().getServer().sessionLive(); }));
    pumpPending();
    // One gesture from each phone: the first was closed by the disconnect, the second by its own
    // "end". A repeated close would make ends 3.
    EXPECT_EQ (phoneGesture.begins, 2);
    EXPECT_EQ (phoneGesture.ends, 2);
    z.processor.handleUiFunction ("setParameter", juce::JSON::parse (R"(["HARPBASE", 40, "end"])"));
    EXPECT_EQ (editorGesture.ends, 1);
}

TEST (ZirraPairing, PhoneFunctionsAnswerAndThePublisherFollowsThePhone)
{
    Zirra z;
    // Has to exist before prepareToPlay and the connection, so that the lines they log are
    // captured.
    LogCapture log;
    z.processor.prepareToPlay (48000.0, 512);
    WsClient phone;
    ASSERT_TRUE (phone.connect (z.port()));
    ASSERT_TRUE (phone.nextText().has_value());
    ASSERT_TRUE (pumpUntil ([&] { return log.contains ("[view] editor=off paired=on publishing=yes"); }));

    phone.sendText (msg (R"({"eventId":"__juce__invoke","payload":{"name":"performancePort","params":[],"resultId":3}})"));
    const auto reply = phone.nextTextContaining ("__juce__complete");
    ASSERT_TRUE (reply.has_value());
    // The reply carries the call's resultId 3 back as promiseId. Both sides go through the same
    // one-line form, so spacing does not matter but property order does.
    EXPECT_EQ (juce::JSON::toString (payloadOf (*reply), true),
               juce::JSON::toString (juce::JSON::parse (R"({"promiseId":3,"result":{"open":false,"supported":false,"name":""}})"), true));

    // With no editor open the phone is the only view, so its leaving turns publishing off again.
    phone.close();
    EXPECT_TRUE (pumpUntil ([&] { return log.contains ("[view] editor=off paired=off publishing=no"); }));
}

TEST (ZirraPairing, SecondPrepareDoesNotStartPairingTwice)
{
    Zirra z;
    LogCapture log;
    z.processor.prepareToPlay (48000.0, 512);
    const int port = z.port();
    ASSERT_NE (port, 0);
    // The size is remembered instead of written out, so the check is about growth and holds when
    // functions are added.
    const auto functions = z.processor.getPairingBridge().functions.size();

    z.processor.prepareToPlay (44100.0, 256);
    EXPECT_EQ (z.port(), port);
    EXPECT_EQ (z.processor.getPairingBridge().functions.size(), functions);
    EXPECT_EQ (z.processor.getPairingBridge().sliders.size(), 11);
    EXPECT_EQ (z.processor.getPairingBridge().toggles, juce::StringArray ({ "sendPort" }));
    // The same port alone would not rule out a second start; a single log line does.
    EXPECT_EQ (log.startingWith ("[pair] listening on port ").size(), 1u);
}

TEST (ZirraPairing, PrepareOnAnotherThreadStartsPairingOnTheMessageThread)
{
    {
        Zirra z;
        // Stands in for a host that prepares off the message thread. The join makes sure the call
        // has returned before the port is read.
        std::thread host ([&] { z.processor.prepareToPlay (48000.0, 512); });
        host.join();
        EXPECT_EQ (z.port(), 0); // posted, not started on the host's thread
        ASSERT_TRUE (pumpUntil ([&] { return z.port() != 0; }));
    }

    // A processor destroyed before the posted start runs leaves nothing behind.
    const int base = findFreePortBlock (1);
    {
        ZirraAudioProcessor processor;
        processor.getPairingHost().firstPort = base;
        processor.getPairingHost().listenAddress = "127.0.0.1";
        std::thread host ([&] { processor.prepareToPlay (48000.0, 512); });
        host.join();
    }
    // The processor is gone by now, so this runs whatever its prepareToPlay left in the queue. A
    // start that still went ahead would touch a destroyed object or take the port.
    pumpPending();
    EXPECT_NE (marvane::platform::TcpSocket::listenOn (base, "127.0.0.1"), nullptr);
}
