/*
 * Tests the port record and the in-process bus, with no file involved. makeBusPortState() turns a
 * tuning frame into a record, publish() stores it under a port, read() copies it out, and
 * busTuningFromState() either refuses it or yields the scale, tonic and offset a listener plays.
 * The first tests cover this conversion in both directions, including damaged values. The later
 * ones cover the sequence counter, which is even while a record is whole, and the subscriber
 * slots, which reset a port once the last one is given up.
 */
#include "tests/tuning-bus/BusTestSupport.h"

#include "shared/platform/SharedMemoryFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using namespace marvane::zirra;
using bustest::frameOf;

namespace
{
// Gathers the outputs of busTuningFromState(). The tonic starts at -1, which is no valid tonic, so
// an output left unset shows up in a comparison.
struct Listened
{
    bool accepted = false;
    Scale scale;
    int32_t tonic = -1;
    double offset = 0.0;
};

Listened listen (const BusPortState& state)
{
    Listened result;
    result.accepted = busTuningFromState (state, result.scale, result.tonic, result.offset);
    return result;
}
} // namespace

TEST (BusPort, PublishedRecordCarriesTheFrame)
{
    const auto state = makeBusPortState (bustest::majorFrame (2, 31.5), 0xABCDu, 7.5);
    EXPECT_EQ (state.format, 4u);
    EXPECT_EQ (state.writer, 0xABCDu);
    EXPECT_EQ (state.tonic, 2);
    ASSERT_EQ (state.count, 7);
    const int16_t major[] = { 0, 200, 400, 500, 700, 900, 1100 };
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ (state.degrees[k], major[k]) << k;
    for (int k = 7; k < bus::maxPublishedDegrees; ++k)
        EXPECT_EQ (state.degrees[k], 0) << k;
    EXPECT_FLOAT_EQ (state.referenceOffset, 31.5f);
    EXPECT_FLOAT_EQ (state.minusOne, -1.0f);
    EXPECT_FLOAT_EQ (state.period, 1200.0f);
    EXPECT_DOUBLE_EQ (state.playPosition, 7.5);
    EXPECT_FLOAT_EQ (state.tempo, 120.0f);
    EXPECT_EQ (state.zero146, 0);
    EXPECT_EQ (state.zero176, 0);

    // Degrees are clamped to the int16 range the record can carry, then truncated.
    const auto wide = makeBusPortState (frameOf ({ 0, 40000, -40000, 123.9, -0.7 }, 1200.0), 1, 0.0);
    // The limits of 32000 lie just inside the int16 range. Truncation goes towards zero: 123.9
    // gives 123 and -0.7 gives 0, where rounding down would give -1.
    EXPECT_EQ (wide.degrees[1], 32000);
    EXPECT_EQ (wide.degrees[2], -32000);
    EXPECT_EQ (wide.degrees[3], 123);
    EXPECT_EQ (wide.degrees[4], 0);
}

TEST (BusPort, ListenerTakesDegreesTonicOffsetAndPeriod)
{
    struct Case
    {
        const char* name;
        TuningFrame frame;
        // Empty keeps the published period; 0.0f is a real value here and makes a record without
        // one.
        std::optional<float> storedPeriod;   // replaces what the publisher wrote
        double expectedSpan;
    };
    // Without a usable period the span is the last degree plus 1, but at least 1200: 700 gives
    // 1200 and 1300 gives 1301. The frames' own periods of 1400 and 2000 are overwritten in the
    // record and must not come back. The 1207.851 case expects the float widened to double,
    // because the record stores a float and the span is compared almost exactly.
    const Case cases[] = {
        { "major", bustest::majorFrame (5, -12.0), {}, 1200.0 },
        { "period beyond the last degree", bustest::boliviaFrame (9), {}, 2394.0 },
        { "period just above an octave", frameOf ({ 0, 265.746, 496.077, 712.416, 1017.596 }, 1207.851), {},
          static_cast<double> (1207.851f) },
        // Records without a period (an older writer) fall back to the last degree.
        { "no period, last degree below 1200", frameOf ({ 0, 200, 700 }, 1200.0), 0.0f, 1200.0 },
        { "no period, last degree 1300", frameOf ({ 0, 200, 1300 }, 1400.0), 0.0f, 1301.0 },
        { "NaN period", frameOf ({ 0, 700, 1500 }, 2000.0), std::numeric_limits<float>::quiet_NaN(), 1501.0 },
        { "negative period", frameOf ({ 0, 700, 1500 }, 2000.0), -5.0f, 1501.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto state = makeBusPortState (c.frame, 42, 0.0);
        if (c.storedPeriod)
            state.period = *c.storedPeriod;
        const auto got = listen (state);
        ASSERT_TRUE (got.accepted);
        EXPECT_EQ (got.tonic, c.frame.params.tonic);
        EXPECT_NEAR (got.offset, c.frame.params.referenceOffset, 1e-4);
        ASSERT_EQ (got.scale.count, c.frame.scale.count);
        for (uint64_t k = 0; k < got.scale.count; ++k)
        {
            // The record holds whole numbers, so 265.746 comes back as 265. The blend is checked
            // against a fixed 0.5, not against the published frame.
            EXPECT_EQ (got.scale.degrees[k], std::trunc (c.frame.scale.degrees[k])) << k;
            EXPECT_EQ (got.scale.blends[k], 0.5f) << k;
        }
        EXPECT_DOUBLE_EQ (got.scale.span, c.expectedSpan);
    }
}

TEST (BusPort, ListenerRefusesOrBoundsWhatTheFileHolds)
{
    const auto good = makeBusPortState (bustest::majorFrame (3, 10.0), 42, 0.0);
    struct Case
    {
        const char* name;
        void (*change) (BusPortState&);
        bool accepted;
        int tonic;
        double offset;
        uint64_t count;
    };
    // Values that give no usable tuning refuse the whole record; others are pulled to the nearest
    // limit. As a signed byte 200 is -56 and 255 is -1, both refused, while 20 stays positive and
    // becomes 11. Counts of 64 and 250 are cut to 32, so the zeros after the seven major degrees
    // are taken in too. Tonic, offset and count are not compared in refused rows.
    const Case cases[] = {
        { "unchanged", [] (BusPortState&) {}, true, 3, 10.0, 7 },
        { "no writer", [] (BusPortState& s) { s.writer = 0; }, false, 0, 0, 0 },
        { "other format", [] (BusPortState& s) { s.format = 3; }, false, 0, 0, 0 },
        { "no tonic", [] (BusPortState& s) { s.tonic = 255; }, false, 0, 0, 0 },
        { "tonic negative as a signed byte", [] (BusPortState& s) { s.tonic = 200; }, false, 0, 0, 0 },
        { "tonic above 11", [] (BusPortState& s) { s.tonic = 20; }, true, 11, 10.0, 7 },
        { "no degrees", [] (BusPortState& s) { s.count = 0; }, false, 0, 0, 0 },
        { "64 degrees", [] (BusPortState& s) { s.count = 64; }, true, 3, 10.0, 32 },
        { "count beyond the array", [] (BusPortState& s) { s.count = 250; }, true, 3, 10.0, 32 },
        { "NaN offset", [] (BusPortState& s) { s.referenceOffset = std::nanf (""); }, false, 0, 0, 0 },
        { "infinite offset", [] (BusPortState& s) { s.referenceOffset = -std::numeric_limits<float>::infinity(); },
          false, 0, 0, 0 },
        { "offset above 600", [] (BusPortState& s) { s.referenceOffset = 900.0f; }, true, 3, 600.0, 7 },
        { "offset below -600", [] (BusPortState& s) { s.referenceOffset = -1.0e9f; }, true, 3, -600.0, 7 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto state = good;
        c.change (state);
        const auto got = listen (state);
        EXPECT_EQ (got.accepted, c.accepted);
        if (! c.accepted || ! got.accepted)
            continue;
        EXPECT_EQ (got.tonic, c.tonic);
        EXPECT_DOUBLE_EQ (got.offset, c.offset);
        EXPECT_EQ (got.scale.count, c.count);
    }
}

TEST (BusPort, PortsAreSeparateAndResetToEmpty)
{
    TuningBus bus;
    EXPECT_FALSE (bus.isShared());
    for (int p = 0; p < bus::numPorts; ++p)
    {
        BusPortState state;
        ASSERT_TRUE (bus.read (p, state));
        // An empty port reads successfully and is refused only when interpreted: its format is
        // right, but 255 stands for no tonic.
        EXPECT_FALSE (listen (state).accepted) << p;
        EXPECT_EQ (state.format, 4u);
        EXPECT_EQ (state.tonic, 255);
        EXPECT_FLOAT_EQ (state.minusOne, -1.0f);
    }

    bus.publish (2, makeBusPortState (bustest::majorFrame (4), 7, 1.0));
    BusPortState state;
    ASSERT_TRUE (bus.read (2, state));
    EXPECT_TRUE (listen (state).accepted);
    ASSERT_TRUE (bus.read (3, state));
    EXPECT_FALSE (listen (state).accepted);
    // One complete write adds two to the counter. The reset below is a write as well and takes it
    // from 2 to 4, so a reader can notice it like a publish.
    EXPECT_EQ (bus.payload().ports[2].sequence, 2u);

    bus.resetPort (2);
    ASSERT_TRUE (bus.read (2, state));
    EXPECT_EQ (state.writer, 0u);
    EXPECT_EQ (state.tonic, 255);
    EXPECT_EQ (state.count, 0);
    EXPECT_FLOAT_EQ (state.tempo, 0.0f);
    EXPECT_EQ (bus.payload().ports[2].sequence, 4u);

    // Out-of-range ports are clamped, as the group parameter is.
    bus.publish (99, makeBusPortState (bustest::majorFrame(), 7, 0.0));
    ASSERT_TRUE (bus.read (7, state));
    EXPECT_TRUE (listen (state).accepted);
}

TEST (BusPort, ReaderGivesUpOnAStuckWriterAndTheNextWriterRecovers)
{
    TuningBus bus;
    bus.publish (1, makeBusPortState (bustest::majorFrame (6), 7, 0.0));
    // A reference into the live block: it follows the counter through later calls and lets the
    // test imitate an interrupted writer.
    auto& counter = bus.payload().ports[1].sequence;

    // A writer that died mid-record leaves the counter odd: readers keep their own tuning.
    counter += 1;
    BusPortState state;
    state.tonic = 99;
    EXPECT_FALSE (bus.read (1, state));
    EXPECT_EQ (state.tonic, 99) << "a failed read leaves the caller's copy alone";

    // The next publisher ends on an even counter again, so the port works once more.
    bus.publish (1, makeBusPortState (bustest::majorFrame (8), 7, 0.0));
    // The publish started from 3, so it cannot simply add two: that would end on 5 and leave the
    // port unreadable.
    EXPECT_EQ (counter % 2, 0u);
    ASSERT_TRUE (bus.read (1, state));
    EXPECT_EQ (state.tonic, 8);

    counter += 1;
    bus.resetPort (1);
    EXPECT_EQ (counter % 2, 0u);
}

TEST (BusPort, SubscribersJoinLeaveAndTheLastOneResetsThePort)
{
    TuningBus bus;
    const auto self = static_cast<uint32_t> (marvane::platform::currentProcessId());

    // Each join() stores the process id in a slot of its own, so two joins by one process make two
    // equal entries.
    auto first = bus.join (2);
    auto second = bus.join (2);   // two publishing instances of one process register twice
    EXPECT_TRUE (first.joined);
    EXPECT_EQ (first.port, 2);
    EXPECT_EQ (bus.countSubscribers (2), 2);
    EXPECT_EQ (bus.payload().ports[2].subscribers[0], self);
    EXPECT_EQ (bus.payload().ports[2].subscribers[1], self);
    EXPECT_EQ (bus.countSubscribers (3), 0);

    bus.publish (2, makeBusPortState (bustest::majorFrame(), 7, 0.0));
    // Both entries hold the same id, and leaving must remove just one of them.
    bus.leave (first);
    EXPECT_FALSE (first.joined);
    EXPECT_EQ (bus.countSubscribers (2), 1);
    BusPortState state;
    ASSERT_TRUE (bus.read (2, state));
    EXPECT_EQ (state.writer, 7u) << "a port with a subscriber left keeps its tuning";

    bus.leave (first);   // not joined any more: nothing happens
    EXPECT_EQ (bus.countSubscribers (2), 1);

    bus.leave (second);
    EXPECT_EQ (bus.countSubscribers (2), 0);
    ASSERT_TRUE (bus.read (2, state));
    EXPECT_EQ (state.writer, 0u);

    // A full port refuses further ids silently; the membership still counts as joined.
    BusMembership members[9];
    // Nine joins meet eight slots. All carry the same process id, so the nine leaves below have
    // only eight entries to remove, and the count must end at exactly 0.
    for (auto& m : members)
        m = bus.join (5);
    EXPECT_EQ (bus.countSubscribers (5), 8);
    EXPECT_TRUE (members[8].joined);
    for (auto& m : members)
        bus.leave (m);
    EXPECT_EQ (bus.countSubscribers (5), 0);
}
