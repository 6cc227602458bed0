// A DRAVLEN processor paired with a phone on loopback.
#include "dravlen/DravlenAudioProcessor.h"
#include "tests/common/BlockRig.h"
#include "tests/pairing-bridge/PairingTestSupport.h"

#include <cmath>
#include <thread>

using marvane::dravlen::DravlenAudioProcessor;
using namespace marvane::test;

namespace
{
struct Paired
{
    Paired()
    {
        // Both settings are made before a test calls prepareToPlay, which starts the server. The
        // address list is left empty because the tests connect over loopback.
        auto& host = processor.getPairingHost();
        host.firstPort = findFreePortBlock (2);
        host.lanAddresses = [] { return juce::StringArray(); };
    }
    // Reads 0 as long as the server isn't listening, which the tests use to tell whether pairing
    // has started.
    int port() { return static_cast<int> (processor.getPairingHost().getServer().getPort()); }

    // Note-ons and note-offs of one block.
    std::vector<std::string> noteLines()
    {
        juce::AudioBuffer<float> audio (2, 512);
        juce::MidiBuffer midi;
        processor.processBlock (audio, midi);
        // Time moves on by the length of one block, 512 / 44100 s or about 11.6 ms. The processor
        // sees this only in a test that installs nowMs as its clock.
        nowMs += 512 * 1000.0 / 44100.0;
        // The mask keeps the top three bits of the status byte, so 0x80 to 0x9F pass, which are
        // note-offs and note-ons on any channel. A controller, 0xB0, masks to 0xA0 and is left
        // out.
        std::vector<std::string> out;
        for (const auto m : midi)
            if ((m.data[0] & 0xE0) == 0x80)
                out.push_back (toHex (m.data, m.numBytes));
        return out;
    }

    // Declared before the processor and so destroyed after it, because a test may give the
    // processor a clock that reads this member.
    double nowMs = 1000.0;
    DravlenAudioProcessor processor;
};

std::string msg (const juce::String& message)
{
    // The inner message travels as a JSON string within JSON. Writing it through a var adds the
    // quotes and escapes the ones inside it.
    return "{\"t\":\"msg\",\"p\":" + juce::JSON::toString (juce::var (message)).toStdString() + "}";
}

std::string invoke (const char* name, const char* paramsJson, int resultId)
{
    // paramsJson goes in as it stands, so it must already be a JSON array. The result id comes
    // back as promiseId in the answer, which ties the two together.
    return msg ("{\"eventId\":\"__juce__invoke\",\"payload\":{\"name\":\"" + juce::String (name)
                + "\",\"params\":" + paramsJson + ",\"resultId\":" + juce::String (resultId) + "}}");
}

std::string sliderRelay (const char* name, const char* eventType, const char* valueJson = nullptr)
{
    // The payload is left open here so that a value can be appended. The two braces at the end
    // close the payload and then the message. Drag start and end carry no value.
    juce::String payload = "{\"eventType\":\"" + juce::String (eventType) + "\"";
    if (valueJson != nullptr)
        payload << ",\"value\":" << valueJson;
    return msg ("{\"eventId\":\"__juce__slider" + juce::String (name) + "\",\"payload\":" + payload + "}}");
}

juce::String texts (const juce::var& list)
{
    // A value that is no array gives an empty string, just as an empty array does.
    juce::StringArray out;
    if (auto* a = list.getArray())
        for (auto& v : *a)
            out.add (v.toString());
    return out.joinIntoString (",");
}

// Registers itself for its whole lifetime, so it must be destroyed before the parameter. Tests
// declare it after the processor for that reason.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override {}
    // The conditional yields the member itself and not a copy, so the increment lands on begins or
    // ends.
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0;
};
} // namespace

TEST (DravlenPairing, APhoneGetsTheDravlenHello)
{
    Paired d;
    d.processor.prepareToPlay (44100.0, 512);
    ASSERT_NE (d.port(), 0);

    WsClient phone;
    ASSERT_TRUE (phone.connect (d.port()));
    // The hello is the first text frame after connecting, sent without the phone asking for it.
    const auto hello = phone.nextText();
    ASSERT_TRUE (hello.has_value());
    const auto init = parseJson (*hello)["init"];
    // Each init entry is a list, even where it holds one value, so the platform and the name are
    // read through texts() too.
    EXPECT_EQ (texts (init["__juce__platform"]), "paired");
    EXPECT_EQ (texts (init["__juce__functions"]),
               "checkForUpdate,gesture,getLayout,getLayoutLibrary,getUpdateStatus,logToHost,openDownload,openSupportPage,"
               "pairingInfo,panic,performancePort,previewLayout,releaseLatch,resetLayoutPreview,setEditorSize,"
               "setFocusGuard,setParameter");
    EXPECT_EQ (texts (init["__juce__sliders"]), "outputMode,chordMap,spread,ripple,glide,glideMaxMs,rollMs,scaleDegrees,portMode");
    EXPECT_EQ (texts (init["__juce__toggles"]), "sendPort,latch,bass,voiceMatch,triggerIn");
    EXPECT_EQ (texts (init["__juce__comboBoxes"]), "");
    EXPECT_EQ (texts (init["pluginName"]), "DRAVLEN");

    // Plain HTTP requests are answered on the same port as the socket.
    const auto instance = parseJson (bodyOf (httpGet (d.port(), "/__marvane_instance")));
    EXPECT_EQ (instance["plugin"].toString(), "dravlen");
    EXPECT_EQ (instance["name"].toString(), "DRAVLEN");
    EXPECT_EQ (instance["instance"].toString(), juce::String (d.processor.getInstanceToken()));
    EXPECT_TRUE ((bool) instance["paired"]);
    EXPECT_NE (httpGet (d.port(), "/").find ("200 OK"), std::string::npos); // the page is served
}

TEST (DravlenPairing, ASliderDragIsOneHostGestureAndIsEchoed)
{
    Paired d;
    d.processor.prepareToPlay (44100.0, 512);
    ASSERT_NE (d.port(), 0);
    GestureCounter gestures (*d.processor.getParameterState().getParameter ("GLIDEMAXMS"));

    WsClient phone;
    ASSERT_TRUE (phone.connect (d.port()));
    ASSERT_TRUE (phone.nextText().has_value());
    // One drag in four frames: start, two values, end. The host should see a single gesture around
    // both values, with the last one, 2500, left in the parameter.
    for (const auto& frame : { sliderRelay ("glideMaxMs", "sliderDragStarted"), sliderRelay ("glideMaxMs", "valueChanged", "1500"),
                               sliderRelay ("glideMaxMs", "valueChanged", "2500"), sliderRelay ("glideMaxMs", "sliderDragEnded") })
        ASSERT_TRUE (phone.sendText (frame));
    // Frames take effect on the message thread, so messages have to be pumped until the end of the
    // gesture arrives.
    ASSERT_TRUE (pumpUntil ([&] { return gestures.ends == 1; }));
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_FLOAT_EQ (d.processor.getParameterState().getRawParameterValue ("GLIDEMAXMS")->load(), 2500.0f);

    const auto echo = phone.nextTextContaining ("__juce__sliderglideMaxMs");
    ASSERT_TRUE (echo.has_value());
    EXPECT_EQ (payloadOf (*echo)["eventType"].toString(), "valueChanged");

    // A phone's setParameter runs on the message thread and is answered from there.
    ASSERT_TRUE (phone.sendText (invoke ("setParameter", R"(["SPREAD", 30])", 4)));
    const auto answer = phone.nextTextContaining ("__juce__complete");
    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ ((int) payloadOf (*answer)["promiseId"], 4);
    EXPECT_EQ (payloadOf (*answer)["result"], juce::var (true));
    EXPECT_FLOAT_EQ (d.processor.getParameterState().getRawParameterValue ("SPREAD")->load(), 30.0f);
    // The counter listens to GLIDEMAXMS alone, so this shows that setting SPREAD opened no further
    // gesture on the slider dragged before.
    EXPECT_EQ (gestures.begins, 1);
}

TEST (DravlenPairing, PhoneTouchesPlayFromThePhoneRingAndLeavingCancelsThem)
{
    Paired d;
    // With this clock, time stands still except when noteLines() plays a block, so the result
    // doesn't depend on the speed of the machine.
    d.processor.setClockForTesting ([&d] { return d.nowMs; });
    d.processor.prepareToPlay (44100.0, 512);
    ASSERT_NE (d.port(), 0);
    d.noteLines();

    WsClient phone;
    ASSERT_TRUE (phone.connect (d.port()));
    ASSERT_TRUE (phone.nextText().has_value());
    const auto map = d.processor.currentChordMap();
    // A shifted row lies half of the square root of 3 to the side, so x is written as 0.8660 there
    // and as 0.0000 otherwise.
    const auto x = juce::String (map.rows[0].shifted != 0 ? std::sqrt (3.0) / 2 : 0.0, 4);
    ASSERT_TRUE (phone.sendText (invoke ("gesture", ("[[21, 0, " + x + ", 0]]").toRawUTF8(), 1)));
    // The touch waits in the ring until a block takes it out, so no note can sound before the next
    // noteLines().
    ASSERT_TRUE (pumpUntil ([&] { return d.processor.phoneGestureRing().size() == 1; }));
    EXPECT_EQ (d.processor.editorGestureRing().size(), 0u);
    const auto held = d.noteLines();
    ASSERT_FALSE (held.empty());
    // The first hex digit is the message type: 9 is a note-on and 8 a note-off.
    for (const auto& line : held)
        EXPECT_EQ (line[0], '9') << line;

    // The block above emptied the ring, so one new entry after closing is the cancel for the touch
    // still held. The phone itself never sent a release.
    phone.close();
    ASSERT_TRUE (pumpUntil ([&] { return d.processor.phoneGestureRing().size() == 1; }));
    const auto released = d.noteLines();
    // As many notes must end as were started, or some would hang after the phone has gone.
    EXPECT_EQ (released.size(), held.size());
    for (const auto& line : released)
        EXPECT_EQ (line[0], '8') << line;
    EXPECT_EQ (d.processor.getPairingBridge().trackedTouchCount(), 0u);
}

TEST (DravlenPairing, PreparingAgainOrFromAnotherThreadStartsPairingOnce)
{
    LogCapture log;
    Paired d;
    // The thread is joined before any message is pumped, so the start it posted can't have run
    // when the port is read.
    std::thread audioThread ([&] { d.processor.prepareToPlay (44100.0, 512); });
    audioThread.join();
    EXPECT_EQ (d.port(), 0); // posted to the message thread
    ASSERT_TRUE (pumpUntil ([&] { return d.port() != 0; }));
    const auto port = d.port();

    d.processor.prepareToPlay (48000.0, 256);
    std::thread again ([&] { d.processor.prepareToPlay (44100.0, 512); });
    again.join();
    // Runs whatever the second round of preparing may have posted. Without this, a repeated start
    // could still be queued and go unnoticed.
    pumpPending();
    EXPECT_EQ (d.port(), port);
    EXPECT_EQ (log.startingWith ("[pair] listening on port ").size(), 1u);

    WsClient phone;
    ASSERT_TRUE (phone.connect (port));
    const auto hello = phone.nextText();
    ASSERT_TRUE (hello.has_value());
    const auto init = parseJson (*hello)["init"];
    EXPECT_EQ (init["__juce__sliders"].size(), 9); // the relays were declared once
    EXPECT_EQ (init["__juce__toggles"].size(), 5);
}

TEST (DravlenPairing, APhoneReadsPreviewsAndResetsTheLayout)
{
    Paired d;
    d.processor.prepareToPlay (44100.0, 512);
    ASSERT_NE (d.port(), 0);
    WsClient phone;
    ASSERT_TRUE (phone.connect (d.port()));
    ASSERT_TRUE (phone.nextText().has_value());

    const auto answerTo = [&] (const char* name, const juce::String& params, int id)
    {
        // These are EXPECT checks because a fatal ASSERT returns no value and so can't be used in
        // a lambda that has a result.
        EXPECT_TRUE (phone.sendText (invoke (name, params.toRawUTF8(), id)));
        // Takes the next completion that arrives, so calls must be made one at a time. The id
        // check would catch an answer to another call.
        const auto frame = phone.nextTextContaining ("__juce__complete");
        EXPECT_TRUE (frame.has_value());
        const auto payload = frame ? payloadOf (*frame) : juce::var();
        EXPECT_EQ ((int) payload["promiseId"], id);
        return payload["result"];
    };

    auto layout = answerTo ("getLayout", "[]", 1);
    EXPECT_EQ (layout["name"].toString(), "Glasshouse");
    ASSERT_EQ (layout["rows"].size(), 6);
    layout["rows"][0].getDynamicObject()->setProperty ("chainOffset", 20);
    const auto previewed = answerTo ("previewLayout", "[" + juce::JSON::toString (layout, true) + "]", 2);
    // The answer carries the clamped offset, 12 for the 20 sent, so the page learns what was
    // really taken. Row 0's factory offset, 2, returns with the reset.
    EXPECT_EQ ((int) previewed["rows"][0]["chainOffset"], 12);
    EXPECT_EQ (d.processor.currentChordMap().rows[0].chainOffset, 12);

    EXPECT_EQ ((int) answerTo ("resetLayoutPreview", "[]", 3)["rows"][0]["chainOffset"], 2);
    EXPECT_EQ (answerTo ("getLayoutLibrary", "[]", 4)["qualities"].size(), 47);
}
