// Host automation of a parameter that a phone's relay shows, in each instrument: the audio
// thread allocates nothing, with pairing started and with a phone live, and the phone still
// receives the value the host left.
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

/** Blocks on a thread of their own, as a host's audio thread runs them, automating the
    parameter every block while this (message) thread keeps dispatching; the allocations the
    audio thread made after a warm-up. */
size_t automate (juce::AudioProcessor& processor, juce::RangedAudioParameter& parameter, float endValue)
{
    std::atomic<bool> done { false };
    size_t allocations = 0;
    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> buffer (2, 512);
                           juce::MidiBuffer midi;
                           midi.ensureSize (8192);
                           const auto block = [&] (int i)
                           {
                               parameter.setValueNotifyingHost (static_cast<float> (i % 97) / 97.0f);
                               midi.clear();
                               processor.processBlock (buffer, midi);
                           };
                           for (int i = 0; i < 8; ++i)
                               block (i);
                           {
                               AllocationCounter counter;
                               for (int i = 8; i < 600; ++i)
                               {
                                   block (i);
                                   if (i % 8 == 0)
                                       std::this_thread::yield(); // let the message thread run in between
                               }
                               parameter.setValueNotifyingHost (endValue);
                               allocations = counter.allocations();
                           }
                           done = true;
                       });
    pumpUntil ([&] { return done.load(); }, 20000);
    audio.join();
    return allocations;
}

template <typename Processor>
void automationCase (const Automation& a)
{
    SCOPED_TRACE (a.parameterId);
    Processor processor;
    auto& host = processor.getPairingHost();
    host.firstPort = findFreePortBlock (1);
    host.lanAddresses = [] { return juce::StringArray(); };
    processor.prepareToPlay (48000.0, 512);
    pumpPending();
    const int port = static_cast<int> (host.getServer().getPort());
    ASSERT_NE (port, 0);
    auto* parameter = processor.getParameterState().getParameter (a.parameterId);
    ASSERT_NE (parameter, nullptr);

    EXPECT_EQ (automate (processor, *parameter, 0.25f), 0u) << "pairing started, no phone";

    WsClient phone;
    ASSERT_TRUE (phone.connect (port));
    ASSERT_TRUE (phone.nextText().has_value());
    EXPECT_EQ (automate (processor, *parameter, 0.75f), 0u) << "a phone live";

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

TEST (RelayAutomation, AutomatingARelayedParameterAllocatesNothingAndReachesThePhone)
{
    automationCase<marvane::zirra::ZirraAudioProcessor> ({ "A4HZ", "a4Hz" });
    automationCase<marvane::dravlen::DravlenAudioProcessor> ({ "SPREAD", "spread" });
    automationCase<marvane::fenox_plugin::FenoxAudioProcessor> ({ "SNAPAMT", "snapAmount" });
}
