/*
 * Checks what the view is told: how snapshots and events turn into JSON, what the processor writes
 * into them block by block, and how the publisher passes them on. The first tests convert
 * hand-filled records and need no processor. The later ones play notes through a processor, then
 * read the snapshot or drain the event ring, so events left over from setup have to be taken out
 * before a test counts its own. The publisher tests replace its clock and editor sink, which lets
 * them step time by hand and see what is sent on a tick.
 */
#include "ZirraTestRig.h"

#include <thread>

namespace juce::detail
{
// Declared by hand to let a test pump JUCE's message queue itself. The signature has to match
// JUCE's own definition, or the test no longer links.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

using namespace marvane::zirra;
using namespace marvane::zirra::test;

namespace
{
// JUCE objects keep their properties in insertion order, so comparing the joined names pins the
// order of the keys as well as the set. Anything that is not an object gives an empty list.
juce::StringArray keysOf (const juce::var& v)
{
    juce::StringArray keys;
    if (auto* o = v.getDynamicObject())
        for (auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}
} // namespace

TEST (ZirraViewRecords, SnapshotJsonKeysAndTheRArray)
{
    Snapshot s;
    s.degreeCount = 7;
    // The top bit is the edge case: the mask goes out as a signed 32-bit int, so bit 31 alone
    // reads back as the smallest int32_t.
    s.heldMask = 1u << 31;
    s.stringDisplacement[1] = 0.25f;
    s.blends[1] = 0.5f;
    s.stringLevel[1] = 1.0f;
    s.degreeCents[1] = 200.0f;
    s.gapDisplacement[1] = -0.125f;
    juce::Array<juce::var> scratch;
    auto v = snapshotToVar (s, 42, scratch);
    EXPECT_EQ (keysOf (v).joinIntoString (","),
               "seq,ppq,bpm,playing,held,rxch,tonic,scale,ref,span,deg,gap,hm,gm,clamped,busDriven,busConflict,"
               "hs,hb,hl,ht,rn,r,enc");
    EXPECT_EQ ((int) v["seq"], 42);
    EXPECT_EQ ((int) v["hm"], std::numeric_limits<int32_t>::min());
    EXPECT_EQ (v["enc"].toString(), "json");
    auto* r = v["r"].getArray();
    ASSERT_NE (r, nullptr);
    ASSERT_EQ (r->size(), 35);
    // The array holds five values per degree, in this order, so 7 degrees give 35 entries and
    // degree 1 fills entries 5 to 9. The fractions are exact in binary, which lets floats widened
    // to double compare equal.
    const double second[] = { 0.25, 0.5, 1.0, 200.0, -0.125 };
    for (int i = 0; i < 5; ++i)
        EXPECT_DOUBLE_EQ ((double) (*r)[5 + i], second[i]);

    // The count is capped at 32 degrees: 32 * 5 = 160 entries, not 200.
    s.degreeCount = 40;   // more than the view holds
    EXPECT_EQ (snapshotToVar (s, 43, scratch)["r"].getArray()->size(), 160);
}

TEST (ZirraViewRecords, StalledSnapshotHasExactlyItsTenKeys)
{
    auto v = stalledSnapshotToVar (7);
    EXPECT_EQ (keysOf (v).joinIntoString (","), "seq,ppq,bpm,playing,held,rxch,stalled,rn,r,enc");
    EXPECT_EQ ((double) v["bpm"], 120.0);
    EXPECT_TRUE ((bool) v["stalled"]);
}

TEST (ZirraViewRecords, EventJsonByType)
{
    Event on;
    on.type = eventNoteOn;
    on.note = 61;
    on.velocity = 100;
    on.channel = 2;
    on.cents = 6106.0;
    on.degree = -1;
    on.gap = 0;
    EXPECT_EQ (keysOf (eventToVar (on)).joinIntoString (","), "t,ppq,note,channel,degree,gap,string,velocity,cents");

    Event off;
    off.type = eventNoteOff;
    struct CauseCase { uint8_t code; const char* word; };
    // Code 200 has no word of its own and must fall back to the same word as code 9.
    for (auto c : { CauseCase { 0, "expired" }, CauseCase { 5, "bypass" }, CauseCase { 7, "voiceStolen" },
                    CauseCase { 9, "hostNoteOff" }, CauseCase { 200, "hostNoteOff" } })
    {
        off.cause = c.code;
        auto v = eventToVar (off);
        EXPECT_EQ (keysOf (v).joinIntoString (","), "t,ppq,note,channel,degree,gap,string,cause");
        EXPECT_EQ (v["cause"].toString(), c.word);
    }

    Event changed;
    changed.type = eventScaleChanged;
    // Only type is set, so the channel 1 and degree -1 read below are the defaults of Event.
    auto v = eventToVar (changed);
    EXPECT_EQ (keysOf (v).joinIntoString (","), "t,ppq,note,channel,degree,gap,string");
    EXPECT_EQ (v["t"].toString(), "scaleChanged");
    EXPECT_EQ ((int) v["channel"], 1);
    EXPECT_EQ ((int) v["degree"], -1);
}

TEST (ZirraViewRecords, BlocksWriteTheSnapshotAndEvents)
{
    Rig rig;
    FakePlayHead head;
    head.ppq = 12.5;
    head.bpm = 97.0;
    head.playing = true;
    rig.processor.setPlayHead (&head);
    rig.setParam ("SCALE", 21);   // Hirajoshi, 5 degrees
    rig.run();                    // announces the scale (and forgets the last degree)
    ASSERT_EQ (rig.takeEvents().back().type, eventScaleChanged);
    // Both notes share a sample position, so their order in this list decides which one counts as
    // the last started and which event comes first.
    rig.run ({ { 0, noteOnBytes (1, 62, 100) }, { 0, noteOnBytes (4, 63, 90) } });
    auto s = rig.snapshot();
    EXPECT_DOUBLE_EQ (s.ppq, 12.5);
    EXPECT_DOUBLE_EQ (s.bpm, 97.0);
    EXPECT_TRUE (s.playing);
    EXPECT_EQ (s.held, 2u);
    // Input channel n sets bit n - 1: channels 1 and 4 give bits 0 and 3.
    EXPECT_EQ (s.rxch, (1u << 0) | (1u << 3));
    EXPECT_EQ (s.scale, 21);
    EXPECT_EQ (s.degreeCount, 5u);
    EXPECT_EQ (s.deg, -1);   // the last note started (key 63) sounded in gap 1
    EXPECT_EQ (s.gap, 1);
    // Key 62 is on degree 1 and key 63 falls in gap 1. Each sets a bit in its own mask, while held
    // counts both.
    EXPECT_EQ (s.heldMask, 1u << 1);
    EXPECT_EQ (s.gapMask, 1u << 1);
    EXPECT_EQ (s.harpStrings, 28);
    EXPECT_EQ (s.harpLowestNote, 36);
    // Works out as (35 - 21) % 5 = 4.
    EXPECT_EQ (s.harpTonicString, (7 * 5 - 7 * 3) % 5);

    auto events = rig.takeEvents();
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].type, eventNoteOn);
    EXPECT_EQ (events[0].degree, 1);
    EXPECT_EQ (events[1].type, eventNoteOn);
    EXPECT_EQ (events[1].gap, 1);
    for (auto& e : events)
        EXPECT_DOUBLE_EQ (e.ppq, 12.5);

    // Without a host position the last one stays and the tempo is 120.
    rig.processor.setPlayHead (nullptr);
    rig.run();
    EXPECT_DOUBLE_EQ (rig.snapshot().ppq, 12.5);
    EXPECT_DOUBLE_EQ (rig.snapshot().bpm, 120.0);
}

TEST (ZirraViewRecords, BypassClearsTheMasksOfNotesItEnded)
{
    // Each pass uses one bypass path alone, so neither can hide a failure of the other.
    for (const bool hostBypass : { false, true })
    {
        SCOPED_TRACE (hostBypass ? "host bypass" : "bypass parameter");
        Rig rig;
        rig.setParam ("SCALE", 21);   // Hirajoshi: key 63 sounds in gap 1
        rig.run();
        rig.run ({ { 0, noteOnBytes (1, 63, 100) } });
        ASSERT_EQ (rig.snapshot().gapMask, 1u << 1);
        if (! hostBypass)
            rig.setParam ("BYPASS", 1);
        rig.run ({}, hostBypass);
        EXPECT_EQ (rig.snapshot().held, 0u);
        EXPECT_EQ (rig.snapshot().gapMask, 0u);
    }
}

TEST (ZirraViewRecords, FullEventRingDropsAndCounts)
{
    Rig rig;
    rig.run();
    rig.takeEvents();
    // The first block writes one event and the other 512 write two each: 1 + 2 * 512 = 1025, one
    // more than the ring takes.
    for (int i = 0; i < 513; ++i)
        rig.run ({ { 0, noteOnBytes (1, 60, 100) } });   // each block: note-off of the last, note-on
    EXPECT_EQ (rig.processor.getEventRing().size(), 1024u);
    EXPECT_EQ (rig.processor.getEventRing().overflowCount(), 1u);   // 1025 events were written
    Event first;
    ASSERT_TRUE (rig.processor.getEventRing().pop (first));
    // A note-on at the front shows that the newest event was dropped. Had the oldest been
    // overwritten, the first note-off would be in front.
    EXPECT_EQ (first.type, eventNoteOn);
}

namespace
{
// Installs itself as JUCE's process-wide logger for its lifetime. JUCE keeps only the raw pointer,
// so the destructor has to clear it.
struct CapturingLogger : juce::Logger
{
    CapturingLogger() { juce::Logger::setCurrentLogger (this); }
    ~CapturingLogger() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& m) override { lines.add (m); }
    juce::StringArray lines;
};
} // namespace

TEST (ZirraViewRecords, PublisherCarriesZirraRecordsAndReportsHeldNotesOnSilence)
{
    // Declared before the rig so that it is destroyed after it and can still take lines logged
    // during the rig's teardown.
    CapturingLogger log;
    Rig rig;
    uint32_t now = 5000;
    auto& publisher = rig.processor.getViewPublisher();
    publisher.setClock ([&now] { return now; });
    std::vector<std::pair<juce::String, juce::var>> received;
    publisher.setEditorSink ([&] (const juce::String& id, const juce::var& payload, bool) { received.push_back ({ id, payload }); });

    rig.run ({ { 0, noteOnBytes (1, 60, 100) }, { 0, noteOnBytes (1, 62, 100) }, { 0, noteOnBytes (1, 64, 100) } });
    publisher.tick();
    ASSERT_FALSE (received.empty());
    EXPECT_EQ (received[0].first, "snapshot");
    EXPECT_EQ ((int) received[0].second["held"], 3);
    int noteOns = 0;
    for (auto& [id, payload] : received)
        if (id == "simEvent" && payload["t"].toString() == "noteOn")
            ++noteOns;
    EXPECT_EQ (noteOns, 3);

    // The host stops calling: one stalled snapshot after 400 ms, with the held count in the log.
    now += 401;
    publisher.tick();
    EXPECT_TRUE (log.lines.contains ("[bridge] audio thread went silent with 3 notes held shown - clearing the view"));
    EXPECT_TRUE ((bool) received.back().second["stalled"]);
    // The sink writes to received, which is destroyed before the rig that owns the publisher, so
    // it is detached while the vector still exists.
    publisher.setEditorSink ({});
}

TEST (ZirraViewRecords, APrepareOnAHostThreadInstallsTheConvertersOnTheMessageThread)
{
    ZirraAudioProcessor processor;
    auto& publisher = processor.getViewPublisher();
    publisher.setClock ([] { return 1000u; });
    int snapshots = 0;
    publisher.setEditorSink ([&] (const juce::String& id, const juce::var&, bool) { snapshots += id == "snapshot" ? 1 : 0; });

    // The publisher's ticks run on the message thread; nothing they call may change under them.
    std::thread host ([&] { processor.prepareToPlay (48000.0, 512); });
    // Joining first means the prepare has finished, so the checks below show that its converters
    // wait for the message thread.
    host.join();
    EXPECT_EQ (publisher.unitWord, "voices");
    publisher.tick();
    EXPECT_EQ (snapshots, 0);

    // Passing true makes the call return false once the queue is empty instead of waiting, which
    // ends the loop after the posted work has run.
    while (juce::detail::dispatchNextMessageOnSystemQueue (true))
    {
    }
    EXPECT_EQ (publisher.unitWord, "notes held");
    publisher.tick();
    EXPECT_GE (snapshots, 1);
    publisher.setEditorSink ({});
}

TEST (ZirraViewRecords, StringsFollowTheDegreeCountOfAnEditedUserScale)
{
    Rig rig;
    auto scale = scaleFromPreset (30);   // Major, 7 degrees
    const int index = rig.processor.addUserScale ("Seven", scale, {});
    ASSERT_GE (index, 46);
    rig.processor.selectUserScale (index);
    rig.run();
    rig.takeEvents();
    EXPECT_EQ (rig.snapshot().degreeCount, 7u);

    // The index stays selected and only its definition changes. That alone has to announce a scale
    // change and shrink the strings from 7 to 5, giving 5 * 5 = 25 array entries.
    rig.processor.setUserScaleDefinition (index, scaleFromPreset (21));   // Hirajoshi, 5 degrees
    rig.run();
    const auto events = rig.takeEvents();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].type, eventScaleChanged);
    auto json = rig.processor.snapshotToVar (rig.snapshot(), 0);
    EXPECT_EQ ((int) json["rn"], 5);
    EXPECT_EQ (json["r"].getArray()->size(), 25);
}
