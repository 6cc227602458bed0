/*
 * Runs a peer program as real child processes and checks that one process can read what another
 * published on the same bus file. The processes meet through files in a sync folder: a published
 * file says a port is ready, and the leave file lets the publishers go. Each check starts a
 * short-lived listener and compares its printed line, so a test waits for the published file
 * before it listens.
 */
#include "tests/tuning-bus/BusTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace marvane::zirra;

namespace
{
bool waitForFile (const juce::File& file, int timeoutMs = 10000)
{
    for (int waited = 0; ! file.exists(); waited += 2)
    {
        // Counts the 2 ms sleeps and not the clock, so the real wait can be longer than timeoutMs.
        if (waited > timeoutMs)
            return false;
        juce::Thread::sleep (2);
    }
    return true;
}

class TwoProcesses : public ::testing::Test
{
protected:
    std::unique_ptr<juce::ChildProcess> startPublisher (int port, int tonic)
    {
        auto child = std::make_unique<juce::ChildProcess>();
        const juce::StringArray args { MARVANE_BUS_PEER, "publish", path, sync.getFullPathName(),
                                       juce::String (port), juce::String (tonic) };
        // Stream flags 0 leave the publisher's output uncaptured; its results are the sync files
        // and the exit code.
        EXPECT_TRUE (child->start (args, 0));
        return child;
    }

    juce::String listen (int port)
    {
        juce::ChildProcess child;
        if (! child.start (juce::StringArray { MARVANE_BUS_PEER, "listen", path, juce::String (port) }))
            return "not started";
        // Reads until the listener closes its output. A peer that cannot share the bus exits with
        // 2, so its text gets the failed prefix and matches no expected line.
        auto out = child.readAllProcessOutput().trim();
        return child.getExitCode() == 0 ? out : "failed: " + out;
    }

    // Declared first because path and sync are initialised from it.
    bustest::TempLocalAppData appData;
    juce::String path = appData.busPath();
    juce::File sync = appData.root().getChildFile ("sync");

    void SetUp() override { sync.createDirectory(); }
};
} // namespace

TEST_F (TwoProcesses, AListenerInAnotherProcessFollowsThePublisher)
{
    auto publisher = startPublisher (2, 4);
    ASSERT_TRUE (waitForFile (sync.getChildFile ("published-2")));

    // tonic, count, period, offset, subscribers, degrees
    EXPECT_EQ (listen (2), "4 7 2394 -25 1 0 326 742 1046 1382 1739 2108");
    // Port 3 was never joined, so publishing on port 2 must leave it without tuning and
    // subscribers.
    EXPECT_EQ (listen (3), "none 0");

    sync.getChildFile ("leave").create();
    ASSERT_TRUE (publisher->waitForProcessToFinish (10000));
    EXPECT_EQ (publisher->getExitCode(), 0u);
    EXPECT_EQ (listen (2), "none 0") << "the last subscriber resets the port when it leaves";
}

TEST_F (TwoProcesses, ProcessesStartingTogetherShareOneFile)
{
    auto first = startPublisher (0, 1);
    auto second = startPublisher (1, 2);
    ASSERT_TRUE (waitForFile (sync.getChildFile ("published-0")));
    ASSERT_TRUE (waitForFile (sync.getChildFile ("published-1")));

    EXPECT_TRUE (listen (0).startsWith ("1 7 2394"));
    EXPECT_TRUE (listen (1).startsWith ("2 7 2394"));

    sync.getChildFile ("leave").create();
    EXPECT_TRUE (first->waitForProcessToFinish (10000));
    EXPECT_TRUE (second->waitForProcessToFinish (10000));
}

TEST_F (TwoProcesses, APublisherThatDiedIsSweptByTheNextProcess)
{
    auto publisher = startPublisher (6, 5);
    ASSERT_TRUE (waitForFile (sync.getChildFile ("published-6")));
    ASSERT_TRUE (publisher->kill());
    ASSERT_TRUE (publisher->waitForProcessToFinish (10000));   // reaped: its id is free now

    EXPECT_TRUE (listen (6).startsWith ("5 7 2394 -25 1")) << "a crash leaves its id and its tuning";

    // This process joins no port, so the one subscriber that sweep can remove from port 6 is the
    // killed publisher, and the tuning goes with it.
    TuningBus bus (path.toStdString());
    ASSERT_TRUE (bus.isShared());
    bus.sweep();
    EXPECT_EQ (listen (6), "none 0");
}
