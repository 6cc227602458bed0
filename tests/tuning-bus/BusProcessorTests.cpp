/*
 * Runs whole processors against the process-wide bus. setBus() sets role and group and calls the
 * timer callback, which joins or leaves a port. Building a frame then makes a listener read its
 * port and updates the busDriven and busConflict flags, and publishToBus() writes a publisher's
 * frame. Groups count from 1 and ports from 0, so group 3 is port 2. The tests share that one bus,
 * so each relies on the ports being empty again once the processors of the one before are gone.
 */
#include "tests/tuning-bus/BusTestSupport.h"

#include "zirra/ZirraAudioProcessor.h"
#include "shared/platform/SharedMemoryFile.h"
#include "zirra/ZirraParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace marvane::zirra
{
// The flags are those left by the last frame built or block processed, so a test has to build a
// frame before it looks at them.
struct TuningFrameTestAccess
{
    static bool busDriven (const ZirraAudioProcessor& p) { return p.busDriven; }
    static bool busConflict (const ZirraAudioProcessor& p) { return p.busConflict; }
};
} // namespace marvane::zirra

using namespace marvane::zirra;
using Access = TuningFrameTestAccess;

namespace
{
constexpr int bolivia = 6, gumbeng = 16, major = 30;

void setParameter (ZirraAudioProcessor& p, const char* id, float value)
{
    auto* param = p.getParameterState().getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    // The host interface takes a normalised value from 0 to 1, so the plain value is converted
    // first. With an unknown id the assertion has already left the helper, before the null pointer
    // is used.
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

/** Sets role and group, then lets the processor's timer follow them. */
void setBus (ZirraAudioProcessor& p, int role, int group)
{
    setParameter (p, params::busRole, static_cast<float> (role));
    setParameter (p, params::busGroup, static_cast<float> (group));
    // Called directly, so the join or leave is done when setBus() returns.
    p.timerCallback();
}

BusPortState portState (int port)
{
    BusPortState state;
    // EXPECT, because ASSERT can only be used in a function returning void; after a failed read
    // the caller gets the default record.
    EXPECT_TRUE (activeTuningBus().read (port, state));
    return state;
}

int subscribers (int port) { return activeTuningBus().countSubscribers (port); }

/** One audio block of a publisher: its frame, written to its port. */
TuningFrame publishBlock (ZirraAudioProcessor& p, double playPosition = 0.0)
{
    TuningFrame frame;
    p.buildTuningFrame (frame);
    // Called whatever the role is: publishToBus() itself holds back when the instance is listening
    // or off.
    p.publishToBus (frame, playPosition);
    return frame;
}

// Builds a frame without publishing it. For a listener this is the step that reads the bus.
TuningFrame frameOf (ZirraAudioProcessor& p)
{
    TuningFrame frame;
    p.buildTuningFrame (frame);
    return frame;
}
} // namespace

TEST (ZirraBus, PublisherWritesItsGroupsPortOnlyWhilePublishing)
{
    auto publisher = std::make_unique<ZirraAudioProcessor>();
    setParameter (*publisher, params::scale, major);
    setParameter (*publisher, params::tonic, 2);
    setBus (*publisher, ZirraAudioProcessor::busRolePublish, 3);
    publishBlock (*publisher, 12.25);

    auto state = portState (2);
    // The writer is the address of the publishing instance, which tells two instances in one
    // process apart; the subscriber slots hold process ids, which do not.
    EXPECT_EQ (state.writer, reinterpret_cast<uintptr_t> (publisher.get()));
    EXPECT_EQ (state.tonic, 2);
    ASSERT_EQ (state.count, 7);
    const int16_t degrees[] = { 0, 200, 400, 500, 700, 900, 1100 };
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ (state.degrees[k], degrees[k]) << k;
    EXPECT_FLOAT_EQ (state.period, 1200.0f);
    EXPECT_DOUBLE_EQ (state.playPosition, 12.25);
    EXPECT_EQ (portState (1).writer, 0u);
    EXPECT_EQ (portState (3).writer, 0u);

    // Listening or off, the instance writes nothing (leaving reset the port once).
    for (int role : { 0, ZirraAudioProcessor::busRoleListen })
    {
        setBus (*publisher, role, 3);
        // Taken after setBus(), since leaving resets the port and that moves the counter too.
        const auto sequence = activeTuningBus().payload().ports[2].sequence;
        publishBlock (*publisher);
        EXPECT_EQ (activeTuningBus().payload().ports[2].sequence, sequence) << role;
    }
    EXPECT_EQ (portState (2).writer, 0u);
}

TEST (ZirraBus, ListenerPlaysThePublishedTuningWithItsPeriod)
{
    ZirraAudioProcessor publisher, listener;
    setBus (publisher, ZirraAudioProcessor::busRolePublish, 3);
    setParameter (listener, params::scale, major);
    setParameter (listener, params::a4Hz, 440.0f);
    setBus (listener, ZirraAudioProcessor::busRoleListen, 3);

    for (int scale : { bolivia, gumbeng, major })
    {
        SCOPED_TRACE (scale);
        setParameter (publisher, params::scale, static_cast<float> (scale));
        setParameter (publisher, params::tonic, 7);
        // Differs from the listener's 440 Hz, so the offset check cannot pass on the listener's
        // own setting.
        setParameter (publisher, params::a4Hz, 466.2f);
        const auto published = publishBlock (publisher);

        const auto heard = frameOf (listener);
        EXPECT_TRUE (Access::busDriven (listener));
        EXPECT_EQ (heard.params.tonic, 7);
        EXPECT_NEAR (heard.params.referenceOffset, published.params.referenceOffset, 1e-3);
        ASSERT_EQ (heard.scale.count, published.scale.count);
        for (uint64_t k = 0; k < heard.scale.count; ++k)
        {
            EXPECT_EQ (heard.scale.degrees[k], std::trunc (published.scale.degrees[k])) << k;
            EXPECT_EQ (heard.scale.blends[k], 0.5f) << k;
        }
        EXPECT_NEAR (heard.scale.span, published.scale.span, 1e-3) << "the period travels with the tuning";
        EXPECT_EQ (heard.scaleIndex, major) << "the listener's own selection stays";
    }

    // Another group has no publisher: the listener keeps its own scale.
    setBus (listener, ZirraAudioProcessor::busRoleListen, 4);
    const auto own = frameOf (listener);
    EXPECT_FALSE (Access::busDriven (listener));
    EXPECT_EQ (own.scale.count, 7u);
    EXPECT_EQ (own.scale.degrees[2], 400.0);
    EXPECT_EQ (own.params.tonic, 0);
}

TEST (ZirraBus, AudioBlocksPublishAndTheListenersSnapshotFollows)
{
    // Supplies a position and nothing else, so the 120 expected in the record is not a tempo read
    // from the play head. It is declared before the processors and so outlives the publisher that
    // points to it.
    struct Head : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setPpqPosition (3.5);
            return info;
        }
    } head;

    ZirraAudioProcessor publisher, listener;
    setParameter (publisher, params::scale, bolivia);
    setParameter (publisher, params::tonic, 4);
    setBus (publisher, ZirraAudioProcessor::busRolePublish, 2);
    setBus (listener, ZirraAudioProcessor::busRoleListen, 2);
    publisher.setPlayHead (&head);

    juce::AudioBuffer<float> audio (2, 64);
    juce::MidiBuffer midi;
    // The MIDI buffer is cleared so that nothing left by an earlier block goes in as input. The
    // snapshot is read after the block because processing is what brings it up to date.
    const auto listenerBlock = [&]
    {
        midi.clear();
        listener.processBlock (audio, midi);
        Snapshot snapshot;
        EXPECT_TRUE (listener.getSnapshotSlot().read (snapshot));
        return snapshot;
    };

    publisher.processBlock (audio, midi);
    const auto state = portState (1);
    EXPECT_EQ (state.writer, reinterpret_cast<uintptr_t> (&publisher));
    EXPECT_EQ (state.tonic, 4);
    EXPECT_FLOAT_EQ (state.period, 2394.0f);
    EXPECT_DOUBLE_EQ (state.playPosition, 3.5);
    EXPECT_FLOAT_EQ (state.tempo, 120.0f);

    auto snapshot = listenerBlock();
    EXPECT_TRUE (snapshot.busDriven);
    EXPECT_FALSE (snapshot.busConflict);

    setBus (publisher, 0, 2);   // the last subscriber leaves: the port is reset
    // The snapshot has to be taken again: the listener notices the reset port in its next block.
    snapshot = listenerBlock();
    EXPECT_FALSE (snapshot.busDriven);
    publisher.setPlayHead (nullptr);
}

TEST (ZirraBus, MembershipFollowsRoleAndGroupAndEndsWithTheInstance)
{
    // Held by pointer, so the test can destroy the instance while it is still joined.
    auto publisher = std::make_unique<ZirraAudioProcessor>();
    setBus (*publisher, ZirraAudioProcessor::busRolePublish, 2);
    EXPECT_EQ (subscribers (1), 1);
    publishBlock (*publisher);
    publisher->timerCallback();
    EXPECT_EQ (subscribers (1), 1) << "an unchanged group is not joined again";

    // Moving to group 5 registers on port 4 and leaves port 1, which resets without a subscriber.
    setBus (*publisher, ZirraAudioProcessor::busRolePublish, 5);
    EXPECT_EQ (subscribers (4), 1);
    EXPECT_EQ (subscribers (1), 0);
    EXPECT_EQ (portState (1).writer, 0u);

    // Only publishers register, so changing to listening gives up the slot although the group
    // stays the same.
    setBus (*publisher, ZirraAudioProcessor::busRoleListen, 5);
    EXPECT_EQ (subscribers (4), 0);

    setBus (*publisher, ZirraAudioProcessor::busRolePublish, 5);
    EXPECT_EQ (subscribers (4), 1);
    publisher.reset();
    EXPECT_EQ (subscribers (4), 0) << "a destroyed publisher leaves its port";
}

TEST (ZirraBus, TwoPublishersOnOneGroupShowAConflictEverywhereOnIt)
{
    ZirraAudioProcessor a, b, listener, elsewhere;
    setBus (a, ZirraAudioProcessor::busRolePublish, 3);
    setBus (listener, ZirraAudioProcessor::busRoleListen, 3);
    setBus (elsewhere, ZirraAudioProcessor::busRoleListen, 4);
    publishBlock (a);
    frameOf (listener);
    EXPECT_FALSE (Access::busConflict (listener)) << "one publisher is no conflict";

    setBus (b, ZirraAudioProcessor::busRolePublish, 3);
    EXPECT_EQ (subscribers (2), 2) << "listeners never join";
    // Publisher b has joined but not yet written when a is checked, so a second registration is
    // enough for a conflict. On the listener, publishBlock() writes nothing and just refreshes the
    // flag.
    for (auto* p : { &a, &b, &listener })
    {
        publishBlock (*p);
        EXPECT_TRUE (Access::busConflict (*p));
    }
    frameOf (elsewhere);
    EXPECT_FALSE (Access::busConflict (elsewhere));

    setBus (listener, 0, 3);
    frameOf (listener);
    EXPECT_FALSE (Access::busConflict (listener)) << "an instance off the bus shows no conflict";

    setBus (a, 0, 3);
    setBus (b, 0, 3);
    EXPECT_EQ (subscribers (2), 0);
}

// The only test that maps the process-wide bus: the mapping is made once per process.
TEST (ZirraBus, SharedBusFallsBackInsideTheProcessThenMapsOnce)
{
    // Must come before the first attempt to open the bus, which is to look for its file in this
    // folder.
    bustest::TempLocalAppData appData;
    const juce::File file (appData.busPath());
    file.getParentDirectory().createDirectory();
    const uint32_t otherVersion[4] = { bus::magic, 3, 2816, 0 };
    // Full size, with zeros behind a version 3 header, so the file is refused for its version and
    // not repaired as broken.
    juce::MemoryBlock content (bus::fileSize, true);
    content.copyFrom (otherVersion, 0, sizeof (otherVersion));
    ASSERT_TRUE (file.replaceWithData (content.getData(), content.getSize()));

    ZirraAudioProcessor publisher, listener;
    publisher.prepareToPlay (48000.0, 512);
    EXPECT_FALSE (openSharedBus());
    EXPECT_FALSE (activeTuningBus().isShared());

    // Instances of one process still meet on the in-process bus.
    setParameter (publisher, params::scale, bolivia);
    setParameter (publisher, params::tonic, 10);
    setBus (publisher, ZirraAudioProcessor::busRolePublish, 7);
    setBus (listener, ZirraAudioProcessor::busRoleListen, 7);
    EXPECT_EQ (subscribers (6), 1);
    publishBlock (publisher);
    const auto heard = frameOf (listener);
    EXPECT_TRUE (Access::busDriven (listener));
    EXPECT_EQ (heard.params.tonic, 10);
    EXPECT_DOUBLE_EQ (heard.scale.span, 2394.0);

    // With a usable file the next preparation links it, and the publisher's registration made
    // inside the process is carried into the file, where other processes see it.
    ASSERT_TRUE (file.deleteFile());
    listener.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (activeTuningBus().isShared());
    EXPECT_EQ (file.getSize(), 2832);
    // The count of 1 means that the publisher's entry was moved over and not added a second time,
    // although it was the listener that was prepared.
    EXPECT_EQ (subscribers (6), 1);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    uint32_t firstSlot = 0;
    // The first subscriber slot of port 6 is at 16 + 1344 + 192 = 1552. Copying with memcpy()
    // avoids reading a uint32_t through a char pointer.
    std::memcpy (&firstSlot, static_cast<const char*> (bytes.getData()) + 16 + 224 * 6 + 192, 4);
    EXPECT_EQ (firstSlot, static_cast<uint32_t> (marvane::platform::currentProcessId()));
    publisher.timerCallback();
    EXPECT_EQ (subscribers (6), 1) << "an unchanged group is not joined again";
    publishBlock (publisher);
    frameOf (listener);
    EXPECT_TRUE (Access::busDriven (listener));

    bustest::TempLocalAppData elsewhere;
    // The bus is mapped already, so the call reports success and makes no file in the new folder.
    EXPECT_TRUE (openSharedBus());
    EXPECT_FALSE (juce::File (elsewhere.busPath()).exists());
}
