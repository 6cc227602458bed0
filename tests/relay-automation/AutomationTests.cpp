// Host automation of a parameter that a phone's relay shows, in each instrument: the audio
// thread allocates, locks and calls the system for nothing, with pairing started and with a
// phone live, and the phone still receives the value the host left.
#include "dravlen/DravlenAudioProcessor.h"
#include "fenox/FenoxAudioProcessor.h"
#include "tests/common/AllocationCounter.h"
#include "tests/pairing-bridge/PairingTestSupport.h"
#include "zirra/ZirraAudioProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace marvane::test;

namespace
{
struct Automation
{
    const char* parameterId;
    const char* relayName;
};

/** What the audio thread did: in processBlock, and in the host's own setValueNotifyingHost. */
struct AudioThreadCounts
{
    size_t allocations = 0, locks = 0, systemCalls = 0;
    size_t notifyAllocations = 0, notifyLocks = 0, notifyCalls = 0, notifications = 0;
};

/** Blocks on a thread of their own, as a host's audio thread runs them, automating the
    parameter every block while this (message) thread keeps dispatching; what the audio thread
    did after a warm-up. processBlock is ours and must do nothing of the kind. The host's
    setValueNotifyingHost takes JUCE's listener lock: it is counted apart, so that a listener of
    ours doing more than a comparison there shows too. */
AudioThreadCounts automate (juce::AudioProcessor& processor, juce::RangedAudioParameter& parameter, float endValue)
{
    std::atomic<bool> done { false };
    AudioThreadCounts counts;
    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> buffer (2, 512);
                           juce::MidiBuffer midi;
                           midi.ensureSize (8192);
                           const auto notify = [&] (float value, bool count)
                           {
                               AllocationCounter counter;
                               parameter.setValueNotifyingHost (value);
                               if (! count)
                                   return;
                               counts.notifyAllocations += counter.allocations();
                               counts.notifyLocks += counter.locks();
                               counts.notifyCalls += counter.systemCalls();
                               ++counts.notifications;
                           };
                           const auto block = [&] (int i, bool count)
                           {
                               notify (static_cast<float> (i % 97) / 97.0f, count);
                               midi.clear();
                               AllocationCounter counter;
                               processor.processBlock (buffer, midi);
                               if (! count)
                                   return;
                               counts.allocations += counter.allocations();
                               counts.locks += counter.locks();
                               counts.systemCalls += counter.systemCalls();
                           };
                           for (int i = 0; i < 8; ++i)
                               block (i, false);
                           for (int i = 8; i < 600; ++i)
                           {
                               block (i, true);
                               if (i % 8 == 0)
                                   std::this_thread::yield(); // let the message thread run in between
                           }
                           notify (endValue, true);
                           done = true;
                       });
    pumpUntil ([&] { return done.load(); }, 20000);
    audio.join();
    return counts;
}

/** The locks one setValueNotifyingHost takes with only JUCE's own listeners on the parameter. */
size_t hostNotifyLocks (juce::RangedAudioParameter& parameter)
{
    const float value = parameter.getValue();
    AllocationCounter counter;
    parameter.setValueNotifyingHost (value);
    return counter.locks();
}

void expectQuiet (const AudioThreadCounts& c, size_t locksPerNotify, const char* phase)
{
    SCOPED_TRACE (phase);
    EXPECT_EQ (c.allocations, 0u) << "processBlock allocated";
    EXPECT_EQ (c.locks, 0u) << "processBlock locked";
    EXPECT_EQ (c.systemCalls, 0u) << "processBlock called the system";
    EXPECT_EQ (c.notifyAllocations, 0u) << "a listener allocated on the audio thread";
    EXPECT_EQ (c.notifyCalls, 0u) << "a listener called the system on the audio thread";
    EXPECT_EQ (c.notifyLocks, c.notifications * locksPerNotify) << "a listener locked on the audio thread";
}

template <typename Processor>
void automationCase (const Automation& a)
{
    SCOPED_TRACE (a.parameterId);
    Processor processor;
    auto* parameter = processor.getParameterState().getParameter (a.parameterId);
    ASSERT_NE (parameter, nullptr);
    // Before pairing starts no relay listens to the parameter: what JUCE itself locks.
    const auto locksPerNotify = hostNotifyLocks (*parameter);
    auto& host = processor.getPairingHost();
    host.firstPort = findFreePortBlock (1);
    host.lanAddresses = [] { return juce::StringArray(); };
    processor.prepareToPlay (48000.0, 512);
    pumpPending();
    const int port = static_cast<int> (host.getServer().getPort());
    ASSERT_NE (port, 0);

    expectQuiet (automate (processor, *parameter, 0.25f), locksPerNotify, "pairing started, no phone");

    WsClient phone;
    ASSERT_TRUE (phone.connect (port));
    ASSERT_TRUE (phone.nextText().has_value());
    expectQuiet (automate (processor, *parameter, 0.75f), locksPerNotify, "a phone live");

    // The value the host left reaches the phone as its relay's valueChanged.
    const auto expected = parameter->convertFrom0to1 (0.75f);
    const std::string eventId = std::string ("\"__juce__slider") + a.relayName + "\"";
    bool received = false;
    for (int frames = 0; frames < 400 && ! received; ++frames)
    {
        const auto frame = phone.nextTextContaining (eventId);
        if (! frame)
            break;
        const auto payload = payloadOf (*frame);
        received = payload["eventType"].toString() == "valueChanged"
                   && std::abs (static_cast<double> (payload["value"]) - expected) < 1e-3;
    }
    EXPECT_TRUE (received) << "the phone never saw " << expected;
}
} // namespace

TEST (RelayAutomation, AutomatingARelayedParameterLeavesTheAudioThreadQuietAndReachesThePhone)
{
    automationCase<marvane::zirra::ZirraAudioProcessor> ({ "A4HZ", "a4Hz" });
    automationCase<marvane::dravlen::DravlenAudioProcessor> ({ "SPREAD", "spread" });
    automationCase<marvane::fenox_plugin::FenoxAudioProcessor> ({ "SNAPAMT", "snapAmount" });
}
