/*
 * Tests the phone bridge at two depths. Most cases use the bridge alone: a JSON gesture batch or a
 * socket frame goes in, the gesture callback collects what comes out, and the result is compared
 * as short text lines. The last case runs a whole processor with a websocket client on loopback,
 * so a touch travels from the socket into the phone ring and becomes MIDI in the next block. The
 * bridge remembers the touches that are down, and that record decides what a disconnect cancels.
 */
#include "FenoxTestRig.h"
#include "tests/pairing-bridge/PairingTestSupport.h"

using namespace marvane;
using namespace marvane::fenox_plugin;
using namespace marvane::fenox_plugin::test;
using marvane::test::LogCapture;

namespace
{
/** The phone bridge on its own, its gestures collected. */
struct BridgeRig
{
    // The callback captures this, so a rig has to stay at the address where it was built.
    // Returning true reports the gesture as taken.
    BridgeRig()
    {
        bridge.gestureCallback = [this] (const Gesture& g)
        {
            got.push_back (g);
            return true;
        };
    }

    // The outer JSON array is the argument list of the call; its first element is the flat list of
    // numbers.
    void batch (const char* json) { bridge.handleGestureBatch (juce::JSON::parse (json)); }

    PairingBridge bridge;
    std::vector<Gesture> got;
};

// Gives "id phase x y". The phase is a small integer that to_string prints as a number, and two
// decimals hide float rounding in the comparisons.
std::string describe (const Gesture& g)
{
    return std::to_string (g.id) + " " + std::to_string (g.phase) + " " + juce::String (g.x, 2).toStdString() + " "
           + juce::String (g.y, 2).toStdString();
}

std::vector<std::string> describe (const std::vector<Gesture>& gestures)
{
    std::vector<std::string> out;
    for (auto& g : gestures)
        out.push_back (describe (g));
    return out;
}

// The message is encoded twice: the inner object is built as text, then toString quotes and
// escapes it, so "p" holds a string and not an object. paramsJson goes in unquoted and must
// already be a valid JSON array.
std::string invokeFrame (const std::string& name, const std::string& paramsJson, int resultId)
{
    const auto message = "{\"eventId\":\"__juce__invoke\",\"payload\":{\"name\":\"" + name + "\",\"params\":" + paramsJson
                         + ",\"resultId\":" + std::to_string (resultId) + "}}";
    return "{\"t\":\"msg\",\"p\":" + juce::JSON::toString (juce::var (message)).toStdString() + "}";
}
} // namespace

TEST (FenoxPhoneBridge, GestureBatchesAreReadGroupByGroup)
{
    struct Case
    {
        const char* what;
        const char* args;
        std::vector<std::string> gestures;
    };
    // A group is four numbers: id, phase, x, y. Seven numbers give one group and the three left
    // over are dropped. Phases 4, -1 and 7 lie outside 0 to 3, so of the second batch only touch 4
    // survives.
    const Case cases[] = {
        { "seven numbers are one group", "[[1, 0, 0.5, 0.5, 2, 0, 0.1]]", { "1 0 0.50 0.50" } },
        { "bad phases skip only their group", "[[1, 4, 0, 0, 2, -1, 0, 0, 3, 7, 0, 0, 4, 2, 0.25, 0.75]]", { "4 2 0.25 0.75" } },
        { "coordinates are clamped, non-numbers are 0", "[[5, 1, 1.5, -0.2, 6, 3, \"x\", null]]", { "5 1 1.00 0.00", "6 3 0.00 0.00" } },
        { "too short", "[[1, 0, 0.5]]", {} },
        { "not a list of lists", "[1, 0, 0.5, 0.5]", {} },
        { "nothing", "[]", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BridgeRig rig;
        rig.batch (c.args);
        EXPECT_EQ (describe (rig.got), c.gestures);
    }
}

TEST (FenoxPhoneBridge, DownsAndUpsAreLoggedMovesAreNot)
{
    LogCapture log;
    BridgeRig rig;
    // Finger 3 goes down, moves and lifts, then finger 8 lifts without a down: four gestures, but
    // three log lines because the move is left out.
    rig.batch ("[[3, 0, 0.25, 0.9, 3, 1, 0.3, 0.9, 3, 2, 0.3, 0.9, 8, 2, 0.5, 0.5]]");
    EXPECT_EQ (log.startingWith ("[pair] gesture"),
               (std::vector<std::string> { "[pair] gesture 3 down x=0.250", "[pair] gesture 3 up x=0.300",
                                           "[pair] gesture 8 up x=0.500" }));
    EXPECT_EQ (rig.got.size(), 4u); // an up for a touch never seen is delivered all the same
    EXPECT_EQ (rig.bridge.trackedTouchCount(), 0u);
}

TEST (FenoxPhoneBridge, ADisconnectCancelsTheTouchesStillDown)
{
    BridgeRig rig;
    // Touches 9, 4 and 5 go down, 9 moves to 0.6/0.7 and 5 lifts, which leaves 4 and 9 for the
    // disconnect to cancel.
    rig.batch ("[[9, 0, 0.1, 0.2, 4, 0, 0.3, 0.4, 9, 1, 0.6, 0.7, 5, 0, 0.5, 0.5, 5, 2, 0.5, 0.5]]");
    rig.got.clear();
    rig.bridge.shared().onDisconnect();
    // Cancels come in order of id, not of touching, and carry the last known position: 9 ends
    // where it moved to, not where it landed.
    EXPECT_EQ (describe (rig.got), (std::vector<std::string> { "4 3 0.30 0.40", "9 3 0.60 0.70" }));
    EXPECT_EQ (rig.bridge.trackedTouchCount(), 0u);
    rig.got.clear();
    // The first disconnect emptied the record, so a second one must not cancel the same touches
    // again.
    rig.bridge.handleDisconnect();
    EXPECT_TRUE (rig.got.empty());
}

TEST (FenoxPhoneBridge, TouchTrackingIsBoundedAgainstAFloodOfNewIds)
{
    BridgeRig rig;
    std::string batch = "[[";
    // Ids 0 to 9999 go down in order, so the lowest ids fill the record and the later ones are
    // passed on without being tracked. With the final move that makes 10001 gestures.
    for (int id = 0; id < 10000; ++id)
        batch += std::to_string (id) + ",0,0.5,0.5,";
    batch += "0,1,0.25,0.75]]"; // a tracked touch still moves
    rig.batch (batch.c_str());
    EXPECT_EQ (rig.got.size(), 10001u); // every gesture is delivered all the same
    EXPECT_EQ (rig.bridge.trackedTouchCount(), PairingBridge::maxTrackedTouches);

    rig.got.clear();
    rig.bridge.handleDisconnect();
    ASSERT_EQ (rig.got.size(), PairingBridge::maxTrackedTouches);
    // Touch 0 is cancelled at its moved position, which shows that a full record still updates the
    // touches it holds.
    EXPECT_EQ (describe (rig.got.front()), "0 3 0.25 0.75");
    EXPECT_EQ (rig.got.back().id, PairingBridge::maxTrackedTouches - 1);
}

TEST (FenoxPhoneBridge, ABatchStopsWhenItsSessionThreadIsAskedToExit)
{
    struct SessionThread : juce::Thread
    {
        SessionThread() : juce::Thread ("marvane-pairing-session") {}
        void run() override
        {
            // The batch waits until the exit request is in place; otherwise it could be delivered
            // in full before the request arrives.
            while (! asked.load())
                juce::Thread::sleep (1);
            rig.batch ("[[1, 0, 0.5, 0.5, 1, 1, 0.6, 0.5, 1, 2, 0.7, 0.5]]");
        }
        std::atomic<bool> asked { false };
        BridgeRig rig;
    } thread;
    // startThread clears the exit flag, so the request has to come after it, and the flag that
    // lets the batch run comes last.
    thread.startThread();
    thread.signalThreadShouldExit();
    thread.asked = true;
    ASSERT_TRUE (thread.waitForThreadToExit (2000));
    EXPECT_TRUE (thread.rig.got.empty());
}

TEST (FenoxPhoneBridge, GestureAndPanicAnswerTrueThroughTheSharedBridge)
{
    BridgeRig rig;
    int panics = 0;
    rig.bridge.panicCallback = [&] { ++panics; };
    std::vector<std::string> sent;
    rig.bridge.shared().send = [&] (const std::string& text) { sent.push_back (text); };
    rig.bridge.shared().handleSocketText (invokeFrame ("gesture", "[[7, 0, 0.5, 0.5]]", 1));
    rig.bridge.shared().handleSocketText (invokeFrame ("panic", "[]", 2));
    EXPECT_EQ (describe (rig.got), std::vector<std::string> { "7 0 0.50 0.50" });
    EXPECT_EQ (panics, 1);
    // Checked before the loop, which would pass without testing anything if no answer had been
    // sent.
    ASSERT_EQ (sent.size(), 2u);
    for (auto& frame : sent)
        EXPECT_EQ ((bool) marvane::test::payloadOf (frame).getProperty ("result", false), true) << frame;
}

// A phone on loopback plays the pad: its hello declares FENOX's controls and functions, its
// touches reach the phone ring and sound in the next block, and leaving ends them.
TEST (FenoxPairing, APhonePlaysThePadAndLeavingEndsItsTouches)
{
    Rig rig;
    auto& host = rig.processor.getPairingHost();
    // Port and addresses are set before prepareToPlay, since that call sets off the pairing start
    // which uses them. The empty LAN list keeps the machine's own network out of the test.
    host.firstPort = marvane::test::findFreePortBlock (1);
    host.listenAddress = "127.0.0.1";
    host.lanAddresses = [] { return juce::StringArray(); };
    rig.processor.prepareToPlay (48000.0, 480); // posts the pairing start
    ASSERT_TRUE (marvane::test::pumpUntil ([&] { return host.getServer().getPort() != 0; }));
    rig.run();

    marvane::test::WsClient phone;
    ASSERT_TRUE (phone.connect ((int) host.getServer().getPort()));
    const auto hello = phone.nextText();
    ASSERT_TRUE (hello.has_value());
    const auto init = marvane::test::parseJson (*hello)["init"];
    // Joins a JSON list with commas; a value that is not an array gives an empty string.
    auto texts = [] (const juce::var& list)
    {
        juce::StringArray out;
        if (auto* a = list.getArray())
            for (auto& v : *a)
                out.add (v.toString());
        return out.joinIntoString (",").toStdString();
    };
    EXPECT_EQ (texts (init["__juce__sliders"]), "baseNote,span,snapAmount,yMin,yMax");
    EXPECT_EQ (texts (init["__juce__toggles"]), "whiteKeys,sendPort");
    EXPECT_EQ (texts (init["__juce__comboBoxes"]), "yAxis");
    const auto functions = texts (init["__juce__functions"]);
    EXPECT_NE (functions.find ("gesture"), std::string::npos);
    EXPECT_NE (functions.find ("panic"), std::string::npos);
    EXPECT_EQ (texts (init["pluginName"]), "FENOX");

    ASSERT_TRUE (phone.sendText (invokeFrame ("gesture", "[[11, 0, 0.5, 0.5]]", 1)));
    // The touch arrives through the socket at its own pace, so the block may run only once the
    // ring holds it.
    ASSERT_TRUE (marvane::test::pumpUntil ([&] { return rig.processor.getPhoneGestures().size() == 1; }));
    // With the lowest note 48 and a range of 24, x = 0.5 gives 48 + 12 = 60, hex 3C, on channel 2.
    // The centred bend and the CC74 value go out before the note-on, so the note starts with them
    // already set.
    EXPECT_EQ (rig.play ({}), (Lines { "E1 00 40", "B1 4A 40", "91 3C 40" }));
    rig.takeEvents();

    phone.close();
    // The block above emptied the ring, so the one gesture now in it comes from the disconnect.
    ASSERT_TRUE (marvane::test::pumpUntil ([&] { return rig.processor.getPhoneGestures().size() == 1; }));
    EXPECT_EQ (rig.play ({}), (Lines { "81 3C 40" }));
    EXPECT_EQ (rig.takeReleaseCauses(), std::vector<int> { 8 });
}
