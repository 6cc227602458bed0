/*
 * Checks the timed queue in front of the MIDI output: messages are pushed with a time in
 * milliseconds and drained into a juce::MidiBuffer, where the position is the rounded number of
 * milliseconds after the given now. Filling, draining and block stamping are tested on a port that
 * was not opened. The last test opens one and accepts either outcome, since virtual outputs depend
 * on the machine.
 */
#include "shared/engine/PerformancePort.h"
#include "tests/common/AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

namespace marvane::midi
{
namespace
{
// Holds a copy of the bytes, because the metadata of a juce::MidiBuffer points into the buffer and
// would not outlive a clear().
struct Drained
{
    int position;
    std::vector<uint8_t> bytes;

    bool operator== (const Drained&) const = default;
};

std::vector<Drained> contents (const juce::MidiBuffer& buffer)
{
    std::vector<Drained> result;
    for (const auto metadata : buffer)
        result.push_back ({ metadata.samplePosition, { metadata.data, metadata.data + metadata.numBytes } });
    return result;
}

TEST (PerformancePort, ClosedPortKeepsTheFirst2048AndCountsTheRest)
{
    PerformancePort port;
    EXPECT_FALSE (port.isOpen());

    const uint8_t note[3] = { 0x90, 60, 100 };
    // Created after the port, so storage set up by the constructor is not counted.
    test::AllocationCounter counter;
    for (int i = 0; i < 3000; ++i)
        port.push (i * 1.0, note, 3);
    EXPECT_EQ (counter.allocations(), 0u);

    EXPECT_EQ (port.pendingCount(), 2048u);
    EXPECT_EQ (port.droppedCount(), 952u);

    // The newest were refused: the oldest entry is still the first pushed.
    juce::MidiBuffer out;
    port.drainInto (out, 0.0);
    EXPECT_EQ (contents (out).front().position, 0);
}

TEST (PerformancePort, DrainKeepsOrderPlacesPastMessagesAtZeroAndStopsAt512)
{
    PerformancePort port;
    const double now = 1000.0;
    const uint8_t pressure[2] = { 0xD1, 77 };
    const uint8_t on[3] = { 0x92, 64, 90 };
    const uint8_t off[3] = { 0x82, 64, 0 };
    port.push (now - 40.0, on, 3);       // already past
    port.push (now + 2.4, pressure, 2);  // rounds to 2
    port.push (now + 2.6, off, 3);       // rounds to 3
    // With the three above, 603 messages wait: the first drain takes 512, the second the other 91,
    // and the third finds nothing.
    for (int i = 0; i < 600; ++i)
        port.push (now + 10.0, on, 3);

    juce::MidiBuffer out;
    EXPECT_EQ (port.drainInto (out, now), PerformancePort::maxDrainPerTick);
    const auto drained = contents (out);
    ASSERT_EQ (drained.size(), 512u);
    EXPECT_EQ (drained[0], (Drained { 0, { 0x92, 64, 90 } }));
    EXPECT_EQ (drained[1], (Drained { 2, { 0xD1, 77 } })); // stored with data2 0, sent as two bytes
    EXPECT_EQ (drained[2], (Drained { 3, { 0x82, 64, 0 } }));
    EXPECT_EQ (drained[3].position, 10);
    EXPECT_EQ (port.pendingCount(), 603u - 512u);

    out.clear();
    EXPECT_EQ (port.drainInto (out, now), 91);
    EXPECT_EQ (port.drainInto (out, now), 0);
}

TEST (PerformancePort, PushBlockStampsEachMessageByItsOffset)
{
    PerformancePort port;
    juce::MidiBuffer block;
    block.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    block.addEvent (juce::MidiMessage::noteOff (1, 60), 441);
    block.addEvent (juce::MidiMessage::createSysExMessage ("\x01\x02\x03", 3), 10); // too long: skipped
    block.addEvent (juce::MidiMessage::channelPressureChange (1, 20), 882);

    // An offset becomes milliseconds as samples / rate x 1000: 441 / 44100 gives 10 and 882 /
    // 44100 gives 20. The SysEx message is skipped without ending the loop, so three messages per
    // block remain.
    port.pushBlock (block, 500.0, 44100.0);
    port.pushBlock (block, 700.0, 0.0); // no sample rate: every message at the block start
    EXPECT_EQ (port.pendingCount(), 6u);

    juce::MidiBuffer out;
    port.drainInto (out, 500.0);
    std::vector<int> positions;
    for (const auto& d : contents (out))
        positions.push_back (d.position);
    // The drain's now is 500, so the block stamped 700 without a sample rate lands at 200 three
    // times.
    EXPECT_EQ (positions, (std::vector<int> { 0, 10, 20, 200, 200, 200 }));
}

TEST (PerformancePort, OpensOnlyWhereVirtualOutputsExist)
{
    PerformancePort port;
    port.open ("MARVANE-TEST");
    const auto state = port.state();
    if (state.supported)
    {
        EXPECT_TRUE (state.open);
        EXPECT_EQ (state.name, "MARVANE-TEST");
    }
    else
    {
        // Headless machine: no sequencer, the port stays closed and the instrument runs on.
        EXPECT_FALSE (state.open);
        EXPECT_EQ (state.name, "");
    }

    // answer holds the reference that keeps the object alive while the raw pointer is in use. A
    // NamedValueSet keeps insertion order, so the names checked below also fix the order in which
    // stateToVar() sets them.
    const auto answer = port.stateToVar();
    auto* object = answer.getDynamicObject();
    ASSERT_NE (object, nullptr);
    const auto& properties = object->getProperties();
    ASSERT_EQ (properties.size(), 3);
    EXPECT_EQ (properties.getName (0).toString(), "open");
    EXPECT_EQ (properties.getName (1).toString(), "supported");
    EXPECT_EQ (properties.getName (2).toString(), "name");
    EXPECT_EQ ((bool) answer["open"], state.open);
    EXPECT_EQ ((bool) answer["supported"], state.supported);

    port.close();
    EXPECT_FALSE (port.isOpen());
    EXPECT_EQ (port.state().name, "");
}
} // namespace
} // namespace marvane::midi
