/*
 * Feeds JSON gesture batches to the phone bridge and compares the gestures that reach its
 * callback. A batch is a list holding one flat list of numbers, read in groups of four: id, phase,
 * x and y. The bridge also remembers touches that are down, so that a disconnect can cancel them.
 */
#include "dravlen/DravlenAudioProcessor.h"
#include "tests/pairing-bridge/PairingTestSupport.h"

#include <string>
#include <vector>

using namespace marvane::dravlen;
using marvane::test::LogCapture;

namespace
{
/** The phone bridge on its own, its gestures collected. */
struct BridgeRig
{
    BridgeRig()
    {
        // The callback keeps this rig's address, so the rig must stay where it was built; a copy
        // would still collect into the original.
        bridge.gestureCallback = [this] (const Gesture& g)
        {
            got.push_back (g);
            return true;
        };
    }

    void batch (const char* json) { bridge.handleGestureBatch (juce::JSON::parse (json)); }

    PairingBridge bridge;
    std::vector<Gesture> got;
};

std::vector<std::string> describe (const std::vector<Gesture>& gestures)
{
    std::vector<std::string> out;
    for (auto& g : gestures)
        out.push_back (std::to_string (g.id) + " " + std::to_string (g.phase) + " " + juce::String (g.x, 2).toStdString()
                       + " " + juce::String (g.y, 2).toStdString());
    return out;
}
} // namespace

TEST (DravlenPhoneBridge, GestureBatchesAreReadGroupByGroupInGridUnits)
{
    struct Case
    {
        const char* what;
        const char* args;
        std::vector<std::string> gestures;
    };
    // Phases 0 to 3 are accepted, and a bad group does not shift the ones after it. Seven numbers
    // hold one whole group, so the last three are dropped. 4294967302 is 2^32 + 6, hence id 6.
    const Case cases[] = {
        { "seven numbers are one group", "[[1, 0, 2.5, 1.5, 2, 0, 3]]", { "1 0 2.50 1.50" } },
        { "bad phases skip only their group", "[[1, 4, 0, 0, 2, -1, 0, 0, 3, 7, 0, 0, 4, 2, -3.25, 6]]", { "4 2 -3.25 6.00" } },
        { "clamped to the grid range", "[[5, 1, 5000, -5000, 6, 0, -1e300, 1e300]]",
          { "5 1 1000.00 -1000.00", "6 0 -1000.00 1000.00" } },
        { "null is 0, a number text reads as its number", "[[7, 3, null, \"4.5\"]]", { "7 3 0.00 4.50" } },
        { "ids keep their low 32 bits", "[[4294967302, 0, 1, 1]]", { "6 0 1.00 1.00" } },
        { "a phase that is no integer skips the group", "[[1, 1e30, 0, 0, 2, 0, 1, 1]]", { "2 0 1.00 1.00" } },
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

TEST (DravlenPhoneBridge, DownsUpsAndCancelsAreLoggedMovesAreNot)
{
    LogCapture log;
    BridgeRig rig;
    rig.batch ("[[3, 0, 1.25, 9, 3, 1, 2, 9, 3, 2, 2.5, 9, 8, 3, -4, 0]]");
    EXPECT_EQ (log.startingWith ("[pair] gesture"),
               (std::vector<std::string> { "[pair] gesture 3 down u=1.25", "[pair] gesture 3 up u=2.50",
                                           "[pair] gesture 8 cancel u=-4.00" }));
    EXPECT_EQ (rig.got.size(), 4u); // an end for a touch never seen is delivered all the same
    EXPECT_EQ (rig.bridge.trackedTouchCount(), 0u);
}

TEST (DravlenPhoneBridge, ADisconnectCancelsTheTouchesStillDownAtTheirLastPositions)
{
    BridgeRig rig;
    // Touch 9 goes down and moves to 6, 7, touch 4 goes down, and touch 5 goes down and up. That
    // leaves 4 and 9, which are cancelled in id order although 9 came first.
    rig.batch ("[[9, 0, 1, 2, 4, 0, 3, 4, 9, 1, 6, 7, 5, 0, 5, 5, 5, 2, 5, 5]]");
    rig.got.clear();
    rig.bridge.shared().onDisconnect();
    EXPECT_EQ (describe (rig.got), (std::vector<std::string> { "4 3 3.00 4.00", "9 3 6.00 7.00" }));
    EXPECT_EQ (rig.bridge.trackedTouchCount(), 0u);
    rig.got.clear();
    // The first disconnect emptied the list of touches, so a second one sends no further cancels.
    rig.bridge.handleDisconnect();
    EXPECT_TRUE (rig.got.empty());
}
