#include "shared/engine/PolledParameterAttachment.h"
#include "tests/common/AllocationCounter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using marvane::ParameterPoller;
using marvane::PolledParameterAttachment;

// A change on the message thread is reported at once; one from another thread (host automation
// on the audio thread) costs that thread no allocation and is reported by the next poll, once.
TEST (PolledParameterAttachment, OtherThreadsChangesWaitForThePollAndCostThemNothing)
{
    juce::AudioParameterFloat parameter (juce::ParameterID { "GAIN", 1 }, "Gain", juce::NormalisableRange<float> (0.0f, 10.0f), 0.0f);
    std::vector<float> reported;
    PolledParameterAttachment attachment (parameter, [&] (float v) { reported.push_back (v); });
    bool wanted = false;
    ParameterPoller poller ([&] { return wanted; });
    poller.add (attachment);

    parameter.setValueNotifyingHost (0.2f);
    ASSERT_EQ (reported, std::vector<float> { 2.0f });

    size_t allocations = 99;
    std::thread audio ([&]
                       {
                           marvane::test::AllocationCounter counter;
                           for (int i = 1; i <= 1000; ++i)
                               parameter.setValueNotifyingHost (static_cast<float> (i % 10) / 10.0f + 0.05f);
                           allocations = counter.allocations();
                       });
    audio.join();
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (reported.size(), 1u); // nothing yet

    poller.pollNow(); // not wanted (no phone): nothing
    EXPECT_EQ (reported.size(), 1u);
    wanted = true;
    poller.pollNow();
    poller.pollNow();
    ASSERT_EQ (reported.size(), 2u);
    EXPECT_FLOAT_EQ (reported[1], 0.5f);

    attachment.sendInitialUpdate(); // always answers
    EXPECT_EQ (reported.size(), 3u);
    poller.remove (attachment);
    parameter.setValueNotifyingHost (0.9f);
    reported.clear();
    std::thread ([&] { parameter.setValueNotifyingHost (0.3f); }).join();
    poller.pollNow();
    EXPECT_TRUE (reported.empty());
}
