/*
 * Checks how snapshots and events travel from the writing side to the editor and phone sinks. A
 * test writes to the slot or the ring, moves a hand-driven clock and calls tick() itself; the
 * converters turn each item into a juce::var, and recording sinks note what arrives. A tick
 * handles the snapshot first and then a limited batch of events. When writes to the slot stop for
 * more than 400 ms the publisher counts as stalled, and events then stay in the ring until a new
 * write.
 */
#include "shared/engine/ViewPublisher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marvane
{
namespace
{
// held is the number that shownCount passes to the silence message; marker tells one snapshot from
// another.
struct FakeSnapshot
{
    int held = 0;
    int marker = -1;
};

struct FakeEvent
{
    int id = 0;
};

using Publisher = ViewPublisher<FakeSnapshot, FakeEvent, 1024>;

struct CapturingLogger : juce::Logger
{
    void logMessage (const juce::String& message) override { lines.push_back (message.toStdString()); }
    std::vector<std::string> lines;
};

// object serves to compare identity and is not dereferenced, since the payload may be gone once
// the sink has returned.
struct Delivery
{
    std::string sink;
    std::string id;
    bool latest;
    int seq;    // snapshots
    int marker; // snapshot marker or event id
    bool stalled;
    const juce::DynamicObject* object;
};

class ViewPublisherTest : public ::testing::Test
{
protected:
    // The clock reads now through this, so a test moves time by changing the member and has no
    // need to sleep.
    void SetUp() override
    {
        juce::Logger::setCurrentLogger (&logger);
        publisher.setClock ([this] { return now; });
    }

    // The current logger is process-wide and logger is a member of the fixture, which is destroyed
    // after TearDown(). Without this line JUCE would keep a pointer to a dead object.
    void TearDown() override { juce::Logger::setCurrentLogger (nullptr); }

    void installConverters()
    {
        publisher.snapshotToVar = [] (const FakeSnapshot& s, uint32_t seq)
        {
            // The var takes a counted reference to the new object and frees it with the last copy,
            // so no delete is needed here or in the other converters.
            auto* o = new juce::DynamicObject();
            o->setProperty ("seq", (int) seq);
            o->setProperty ("marker", s.marker);
            return juce::var (o);
        };
        publisher.stalledToVar = [] (uint32_t seq)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("seq", (int) seq);
            o->setProperty ("stalled", true);
            return juce::var (o);
        };
        publisher.eventToVar = [] (const FakeEvent& e)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("id", e.id);
            return juce::var (o);
        };
        publisher.shownCount = [] (const FakeSnapshot& s) { return s.held; };
    }

    Publisher::Sink recorder (std::string name)
    {
        // One lambda records both kinds of payload. Events get seq -1, and a stalled snapshot,
        // which carries no marker, gets marker -1.
        return [this, name] (const juce::String& id, const juce::var& payload, bool latest)
        {
            const bool isSnapshot = id == "snapshot";
            deliveries.push_back ({ name, id.toStdString(), latest, isSnapshot ? (int) payload["seq"] : -1,
                                    isSnapshot ? (int) payload.getProperty ("marker", -1) : (int) payload["id"],
                                    (bool) payload.getProperty ("stalled", false), payload.getDynamicObject() });
        };
    }

    void write (int marker, int held = 0) { slot.publish ({ held, marker }); }

    std::vector<Delivery> take()
    {
        // A moved-from vector is valid but its content is unspecified, so clear() makes the empty
        // start certain for the next round.
        auto result = std::move (deliveries);
        deliveries.clear();
        return result;
    }

    uint32_t now = 1000;
    CapturingLogger logger;
    // slot and ring come before publisher because it keeps using them after construction; members
    // are destroyed in reverse order, so both outlive it.
    SnapshotSlot<FakeSnapshot> slot;
    EventRing<FakeEvent, 1024> ring;
    Publisher publisher { slot, ring };
    std::vector<Delivery> deliveries;
};

TEST_F (ViewPublisherTest, TimerRunsWhileAnySinkListensAndEveryChangeIsLogged)
{
    EXPECT_FALSE (publisher.isPublishing());
    // The paired word in the log follows the phone sink, and an empty sink means that nobody
    // listens on that side. Publishing stops when the second of the two goes, not the first.
    publisher.setEditorSink (recorder ("editor"));
    EXPECT_TRUE (publisher.isPublishing());
    publisher.setPhoneSink (recorder ("phone"));
    publisher.setEditorSink ({}); // closing the editor keeps the phone served
    EXPECT_TRUE (publisher.isPublishing());
    publisher.setPhoneSink ({});
    EXPECT_FALSE (publisher.isPublishing());

    EXPECT_EQ (logger.lines, (std::vector<std::string> {
                                 "[view] editor=on paired=off publishing=yes",
                                 "[view] editor=on paired=on publishing=yes",
                                 "[view] editor=off paired=on publishing=yes",
                                 "[view] editor=off paired=off publishing=no",
                             }));
}

TEST_F (ViewPublisherTest, EditorGetsEachPayloadBeforeThePhoneSnapshotsLatestEventsInOrder)
{
    installConverters();
    publisher.setEditorSink (recorder ("editor"));
    publisher.setPhoneSink (recorder ("phone"));
    write (7);
    ring.push ({ 1 });
    ring.push ({ 2 });

    publisher.tick();
    const auto got = take();
    ASSERT_EQ (got.size(), 6u);
    // Sinks alternate within one item, and the second event starts after both sinks have the
    // first. Even indices are therefore the editor's deliveries and odd ones the phone's.
    const char* expected[][2] = { { "editor", "snapshot" }, { "phone", "snapshot" }, { "editor", "simEvent" },
                                  { "phone", "simEvent" },  { "editor", "simEvent" }, { "phone", "simEvent" } };
    for (size_t i = 0; i < got.size(); ++i)
    {
        EXPECT_EQ (got[i].sink, expected[i][0]) << i;
        EXPECT_EQ (got[i].id, expected[i][1]) << i;
        EXPECT_EQ (got[i].latest, got[i].id == "snapshot") << i;
    }
    EXPECT_EQ (got[0].marker, 7);
    EXPECT_EQ (got[0].seq, 0);
    EXPECT_EQ (got[2].marker, 1);
    EXPECT_EQ (got[4].marker, 2);
    // Equal pointers show that the converter ran once per item and not once per sink.
    for (size_t i = 0; i < got.size(); i += 2)
        EXPECT_EQ (got[i].object, got[i + 1].object) << "both sinks share one payload";

    // A snapshot goes out on every tick while the audio thread runs, new or not.
    now += 16;
    publisher.tick();
    const auto again = take();
    ASSERT_EQ (again.size(), 2u);
    EXPECT_EQ (again[0].seq, 1);
    EXPECT_EQ (again[0].marker, 7);
}

TEST_F (ViewPublisherTest, SilenceOver400MsSendsOneStalledSnapshotAndWaitsForTheNextWrite)
{
    installConverters();
    publisher.unitWord = "notes held";
    publisher.setPhoneSink (recorder ("phone"));
    write (1, 3);
    publisher.tick(); // first tick: seq 0
    // The clock goes from 1000 to 1400, a silence of exactly 400 ms. The limit itself still counts
    // as running; 1401 does not.
    now += 400;
    publisher.tick(); // exactly 400 ms: still running, seq 1
    // Pushed before the stalled tick, so the ring check below shows that a stalled tick leaves
    // events alone.
    ring.push ({ 9 });
    now += 1;
    publisher.tick(); // 401 ms: stalled, seq 2
    now += 1000;
    publisher.tick(); // quiet while stalled
    EXPECT_TRUE (publisher.isStalled());

    auto got = take();
    ASSERT_EQ (got.size(), 3u);
    EXPECT_EQ (got[0].seq, 0);
    EXPECT_EQ (got[1].seq, 1);
    EXPECT_TRUE (got[2].stalled);
    // The stalled snapshot is sent with latest false, unlike a normal one, but takes its number
    // from the same sequence: 0, 1, then 2, and 3 after the return.
    EXPECT_FALSE (got[2].latest);
    EXPECT_EQ (got[2].seq, 2);
    EXPECT_EQ (logger.lines.back(), "[bridge] audio thread went silent with 3 notes held shown - clearing the view");
    EXPECT_EQ (ring.size(), 1u); // events wait for the audio thread to return

    // A single write ends the stall. The tick then sends the snapshot first and the event that
    // waited, id 9, behind it.
    write (2, 0);
    now += 16;
    publisher.tick();
    got = take();
    EXPECT_FALSE (publisher.isStalled());
    ASSERT_EQ (got.size(), 2u);
    EXPECT_EQ (got[0].seq, 3);
    EXPECT_EQ (got[0].marker, 2);
    EXPECT_FALSE (got[0].stalled);
    EXPECT_EQ (got[1].marker, 9);

    // The next silence reports what the latest snapshot showed, once.
    now += 500;
    // Taken before the two ticks, so the comparison shows that they add one line together and that
    // the second stays silent.
    const auto logged = logger.lines.size();
    publisher.tick();
    publisher.tick();
    EXPECT_EQ (logger.lines.size(), logged + 1);
    EXPECT_EQ (logger.lines.back(), "[bridge] audio thread went silent with 0 notes held shown - clearing the view");
}

TEST_F (ViewPublisherTest, SilenceTimeSurvivesTheMillisecondCounterWrapping)
{
    installConverters();
    publisher.setEditorSink (recorder ("editor"));
    // 0xFFFFFF00 is 256 below the wrap, so adding 300 gives 44. Unsigned subtraction still yields
    // 300, which is under the limit; 200 more make 500 and stall the view. A plain comparison of
    // the two times would fail here.
    now = 0xFFFFFF00u;
    write (1);
    publisher.tick();
    now += 300; // wraps past zero
    publisher.tick();
    EXPECT_FALSE (publisher.isStalled());
    now += 200;
    publisher.tick();
    EXPECT_TRUE (publisher.isStalled());
}

TEST_F (ViewPublisherTest, CounterHeldOddSkipsTheSnapshotForThatTickOnly)
{
    installConverters();
    publisher.setEditorSink (recorder ("editor"));
    write (1);
    publisher.tick();
    take();

    // beginWrite() without endWrite() leaves a write half done, as when a tick falls in the middle
    // of one. The reader cannot get a consistent copy and must not send a mixture of old and new
    // fields.
    slot.beginWrite();
    slot.writable() = { 0, 2 };
    ring.push ({ 5 });
    now += 16;
    publisher.tick();
    auto got = take();
    ASSERT_EQ (got.size(), 1u); // the event still goes
    EXPECT_EQ (got[0].id, "simEvent");

    // Finishing the write makes the new content readable, so marker 2 arrives one tick late and is
    // not lost.
    slot.endWrite();
    now += 16;
    publisher.tick();
    got = take();
    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (got[0].marker, 2);
    EXPECT_EQ (got[0].seq, 1); // the skipped tick used no number
}

TEST_F (ViewPublisherTest, ABacklogOf1000EventsLeavesInOrder64PerTick)
{
    installConverters();
    publisher.setEditorSink (recorder ("editor"));
    // 1000 events fit into the ring of 1024, so a refused push would be an error of the setup and
    // ends the test at once.
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE (ring.push ({ i }));

    std::vector<int> perTick;
    int next = 0;
    for (int tick = 0; tick < 17; ++tick)
    {
        write (tick);
        now += 16;
        publisher.tick();
        int events = 0;
        // The snapshot of the same tick is recorded too, so deliveries are filtered by id. next
        // runs on across ticks, which checks the order over the whole backlog and not just within
        // one batch.
        for (const auto& d : take())
            if (d.id == "simEvent")
            {
                EXPECT_EQ (d.marker, next++);
                ++events;
            }
        perTick.push_back (events);
    }
    // 15 x 64 = 960 leaves 40 for the sixteenth tick and nothing for the seventeenth.
    std::vector<int> expected (15, 64);
    expected.push_back (40);
    expected.push_back (0);
    EXPECT_EQ (perTick, expected);
}

TEST_F (ViewPublisherTest, MissingConvertersSilenceTheirHalf)
{
    publisher.setEditorSink (recorder ("editor"));
    write (1);
    ring.push ({ 1 });
    publisher.tick();
    EXPECT_TRUE (take().empty());
    EXPECT_EQ (ring.size(), 1u); // events stay in the ring

    // This payload is a bare number without an id property, so the test checks how many deliveries
    // arrive and not what they hold. Snapshots still have no converter, which leaves the event as
    // the one delivery.
    publisher.eventToVar = [] (const FakeEvent& e) { return juce::var (e.id); };
    now += 16;
    publisher.tick();
    EXPECT_EQ (take().size(), 1u);
    EXPECT_TRUE (ring.isEmpty());

    // A silence without a stalled converter logs but sends nothing.
    now += 401;
    publisher.tick();
    EXPECT_TRUE (publisher.isStalled());
    EXPECT_TRUE (take().empty());
}

TEST_F (ViewPublisherTest, OverflowIsReportedOncePerChangeOfTheTotal)
{
    uint32_t dropped = 0;
    // No sink is set in this test: the overflow report depends on tick() alone. A total of 0 logs
    // nothing, 5 logs once over two ticks, and 7 is reported as the new total, not as 2 more.
    publisher.overflowCount = [&] { return dropped; };
    publisher.tick();
    dropped = 5;
    publisher.tick();
    publisher.tick();
    dropped = 7;
    publisher.tick();

    std::vector<std::string> overflowLines;
    // rfind() with start position 0 can match at the beginning only, so this picks the lines that
    // start with the tag.
    for (const auto& line : logger.lines)
        if (line.rfind ("[gesture]", 0) == 0)
            overflowLines.push_back (line);
    EXPECT_EQ (overflowLines, (std::vector<std::string> { "[gesture] queue overflowed, 5 dropped in total",
                                                          "[gesture] queue overflowed, 7 dropped in total" }));
}

TEST (ViewPublisher, DestructionReleasesSinksBeforeConverters)
{
    CapturingLogger logger;
    juce::Logger::setCurrentLogger (&logger);
    std::vector<std::string> order;
    // Writes its name when it is destroyed. Held in a lambda's capture, it shows when the
    // publisher lets go of that callback. It has to be copyable, because std::function accepts
    // only copyable targets.
    struct Witness
    {
        std::vector<std::string>* order;
        std::string name;
        bool armed = true;
        Witness (std::vector<std::string>* o, std::string n) : order (o), name (std::move (n)) {}
        // Moving hands over the duty to report, so a callback passed along by moves is written
        // down once, by its last holder. A copy stays armed and reports for itself.
        Witness (Witness&& other) noexcept : order (other.order), name (other.name) { other.armed = false; }
        Witness (const Witness& other) : order (other.order), name (other.name) {}
        ~Witness()
        {
            if (armed)
                order->push_back (name);
        }
    };

    {
        SnapshotSlot<FakeSnapshot> slot;
        EventRing<FakeEvent, 1024> ring;
        Publisher publisher { slot, ring };
        publisher.snapshotToVar = [w = Witness (&order, "snapshotToVar")] (const FakeSnapshot&, uint32_t) { return juce::var(); };
        publisher.stalledToVar = [w = Witness (&order, "stalledToVar")] (uint32_t) { return juce::var(); };
        publisher.eventToVar = [w = Witness (&order, "eventToVar")] (const FakeEvent&) { return juce::var(); };
        publisher.shownCount = [w = Witness (&order, "shownCount")] (const FakeSnapshot&) { return 0; };
        publisher.overflowCount = [w = Witness (&order, "overflowCount")] { return 0u; };
        publisher.setEditorSink ([w = Witness (&order, "editorSink")] (const juce::String&, const juce::var&, bool) {});
        publisher.setPhoneSink ([w = Witness (&order, "phoneSink")] (const juce::String&, const juce::var&, bool) {});
        // From here on the names come from the callbacks the publisher holds, which are released
        // when this scope closes.
        order.clear(); // temporaries of the assignments
    }
    // Unset after the scope, so the logger is still in place while the publisher is destroyed, and
    // before logger itself goes away.
    juce::Logger::setCurrentLogger (nullptr);
    // The sequence is the exact reverse of the assignments above: both sinks go first, while the
    // converters still exist.
    EXPECT_EQ (order, (std::vector<std::string> { "phoneSink", "editorSink", "overflowCount", "shownCount",
                                                  "eventToVar", "stalledToVar", "snapshotToVar" }));
}
} // namespace
} // namespace marvane
