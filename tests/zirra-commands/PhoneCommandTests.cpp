// The same functions called by a paired phone over the loopback WebSocket: they run on the
// message thread and share the editor's open gestures.
#include "tests/pairing-bridge/PairingTestSupport.h"

#include "zirra/ZirraAudioProcessor.h"
#include "zirra/ZirraParameters.h"

using marvane::zirra::ZirraAudioProcessor;
using namespace marvane::test;
namespace params = marvane::zirra::params;

namespace
{
// A processor with its pairing server on the loopback address and a WebSocket client acting as the
// phone. Construction cannot report a failure, so each test must check connected before it makes a
// call.
struct PairedZirra
{
    PairedZirra()
    {
        // Port and addresses are set before prepareToPlay, and the server's port is read after it;
        // a port of 0 counts as not connected.
        processor.getPairingHost().firstPort = findFreePortBlock (1);
        processor.getPairingHost().listenAddress = "127.0.0.1";
        processor.getPairingHost().lanAddresses = [] { return juce::StringArray(); };
        processor.prepareToPlay (48000.0, 512);
        const int port = static_cast<int> (processor.getPairingHost().getServer().getPort());
        // The first text from the server is read here as part of connecting, so it does not get in
        // the way of the replies that call waits for.
        connected = port != 0 && phone.connect (port) && phone.nextText().has_value();
    }

    /** The phone's call and the result its promise gets. */
    std::optional<juce::var> call (const juce::String& name, const juce::var& params)
    {
        // A new id for each call, so that a reply can be matched to the call it answers.
        const int id = ++nextId;
        auto* payload = new juce::DynamicObject();
        payload->setProperty ("name", name);
        payload->setProperty ("params", params);
        payload->setProperty ("resultId", id);
        auto* message = new juce::DynamicObject();
        message->setProperty ("eventId", "__juce__invoke");
        message->setProperty ("payload", juce::var (payload));
        const auto inner = juce::JSON::toString (juce::var (message), true);
        // The message is turned into JSON twice: p is a string that contains JSON, not a nested
        // object, so its quotes must be escaped by the second pass.
        phone.sendText ("{\"t\":\"msg\",\"p\":" + juce::JSON::toString (juce::var (inner)).toStdString() + "}");

        // Completions with another id are skipped. The loop gives up after 50 of them, or as soon
        // as no further one arrives, and the caller then gets an empty optional.
        for (int frames = 0; frames < 50; ++frames)
        {
            const auto reply = phone.nextTextContaining ("__juce__complete");
            if (! reply)
                return std::nullopt;
            const auto answer = payloadOf (*reply);
            if ((int) answer["promiseId"] == id)
                return answer["result"];
        }
        return std::nullopt;
    }

    float param (const char* id) { return processor.getParameterState().getRawParameterValue (id)->load(); }

    // Declared before phone, so the client is destroyed first, while the processor still exists.
    ZirraAudioProcessor processor;
    WsClient phone;
    bool connected = false;
    int nextId = 0;
};

// An empty list gives an empty array, which is how the tests call a function without arguments.
juce::var list (std::initializer_list<juce::var> items)
{
    juce::Array<juce::var> out;
    for (const auto& i : items)
        out.add (i);
    return out;
}
} // namespace

TEST (PhoneCommands, ScalesSelectionAndImportErrorsAnswerThePhone)
{
    PairedZirra z;
    ASSERT_TRUE (z.connected);

    const auto scales = z.call ("getScales", list ({}));
    ASSERT_TRUE (scales.has_value());
    // User scales are counted from the processor rather than taken to be none.
    ASSERT_EQ (scales->size(), 46 + z.processor.getUserScaleCount());
    EXPECT_EQ ((*scales)[30]["name"].toString(), "Major");
    EXPECT_EQ ((*scales)[30]["pitches"].size(), 7);

    EXPECT_EQ (z.call ("selectScale", list ({ -5 })), juce::var (true));
    EXPECT_EQ (z.param (params::scale), 0.0f);
    EXPECT_EQ (z.call ("selectScale", list ({})), juce::var (false));

    const auto error = z.call ("importScala", list ({}));
    ASSERT_TRUE (error.has_value());
    EXPECT_EQ (juce::JSON::toString (*error, true), "{\"ok\": false, \"error\": \"No file contents were provided.\"}");
}

TEST (PhoneCommands, AGestureOpenedOnThePhoneIsClosedByThePage)
{
    PairedZirra z;
    ASSERT_TRUE (z.connected);
    auto* tonic = z.processor.getParameterState().getParameter (params::tonic);
    struct Gestures : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }
        int begins = 0, ends = 0;
    } gestures;
    // The listener is a local that is destroyed before the processor, so it has to be removed
    // again before the test ends.
    tonic->addListener (&gestures);

    EXPECT_EQ (z.call ("setParameter", list ({ "TONIC", 3, "begin" })), juce::var (true));
    EXPECT_EQ (z.call ("setParameter", list ({ "TONIC", 8, "set" })), juce::var (true));
    EXPECT_EQ (z.param (params::tonic), 8.0f);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 0);

    // Called on the processor directly, as the editor's page does. It ends the gesture that the
    // phone opened, which works only if both share one record of open gestures.
    z.processor.handleUiFunction ("setParameter", list ({ "TONIC", 8, "end" }));
    EXPECT_EQ (gestures.ends, 1);
    tonic->removeListener (&gestures);
}
