/*
 * Checks the juce::var records handed to a view: snapshots of the instrument's state, and events.
 * The first tests fill Snapshot and Event structs by hand and convert them, so key names, key
 * order and value types are checked without audio. The later ones drive a Rig: messages go in
 * through run(), and the result is read back through snapshot(), takeEvents() or the publisher's
 * sink. Rig state carries over from one run() to the next, so the order of blocks within a test
 * matters.
 */
#include "DravlenTestRig.h"

using namespace marvane::dravlen;
using namespace marvane::dravlen::test;

namespace
{
// Joins the names in the order the object stores them, so a comparison fails on a reordered key as
// well as on a missing or extra one. A var that holds no object gives an empty string.
juce::String keysOf (const juce::var& v)
{
    juce::StringArray keys;
    if (auto* o = v.getDynamicObject())
        for (auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys.joinIntoString (",");
}

// Live and stalled records are both held to this list, so a reader finds the same keys in either
// state. A key added to the conversion must be added here at the same position.
const char* snapshotKeys = "seq,ppq,bpm,playing,held,rxch,sus,lay,om,ar,ac,rt,q,nc,vc,lat,sd,gl,mv,bn,b,pn,p,enc";
} // namespace

TEST (DravlenViewRecords, SnapshotJson)
{
    Snapshot s;
    s.playing = 1;
    s.sustain = 1;
    s.activeRow = 2;
    s.qualityId = -1;
    s.glideProgress = 0.25f;
    s.stringLevels[4] = 255;
    // The trail is flat, four floats to an entry, so its 40 values make the 10 entries reported as
    // pn. Within an entry, index 0 is the row, 1 the column and 2 the age.
    s.trail[0] = 2.0f;
    s.trail[2] = 1.5f;
    SnapshotScratch scratch;
    auto v = snapshotToVar (s, 9, scratch);
    EXPECT_EQ (keysOf (v), snapshotKeys);
    EXPECT_EQ ((int) v["seq"], 9);
    // The struct's int 1 has to arrive as a real boolean, not as a number that merely converts to
    // true.
    EXPECT_TRUE (v["playing"].isBool());
    EXPECT_TRUE ((bool) v["sus"]);
    EXPECT_EQ ((int) v["q"], -1);
    EXPECT_DOUBLE_EQ ((double) v["gl"], 0.25);
    EXPECT_EQ ((int) v["bn"], 5);
    ASSERT_EQ (v["b"].getArray()->size(), 5);
    EXPECT_EQ ((int) (*v["b"].getArray())[4], 255);
    EXPECT_EQ ((int) v["pn"], 10);
    ASSERT_EQ (v["p"].getArray()->size(), 40);
    EXPECT_DOUBLE_EQ ((double) (*v["p"].getArray())[2], 1.5);
    EXPECT_EQ (v["enc"].toString(), "json");

    // The arrays are copies: the next conversion reusing the scratch leaves this one alone.
    s.stringLevels[4] = 7;
    auto w = snapshotToVar (s, 10, scratch);
    EXPECT_EQ ((int) (*v["b"].getArray())[4], 255);
    EXPECT_EQ ((int) (*w["b"].getArray())[4], 7);
}

TEST (DravlenViewRecords, StalledSnapshotShowsNothing)
{
    auto v = stalledSnapshotToVar (3);
    EXPECT_EQ (keysOf (v), snapshotKeys);
    EXPECT_EQ ((double) v["bpm"], 120.0);
    // Row, column, pitch class and quality can all validly be 0, so -1 is what says there is none.
    EXPECT_EQ ((int) v["ar"], -1);
    EXPECT_EQ ((int) v["ac"], -1);
    EXPECT_EQ ((int) v["rt"], -1);
    EXPECT_EQ ((int) v["q"], -1);
    EXPECT_EQ ((int) v["nc"], 0);
    EXPECT_DOUBLE_EQ ((double) v["gl"], 1.0);
    // The counts drop to 0 together with the arrays; a live record reports 5 and 10 here.
    EXPECT_EQ ((int) v["bn"], 0);
    EXPECT_EQ ((int) v["pn"], 0);
    EXPECT_EQ (v["b"].getArray()->size(), 0);
    EXPECT_EQ (v["p"].getArray()->size(), 0);
}

TEST (DravlenViewRecords, EventJsonByKind)
{
    struct Case
    {
        Event event;
        const char* keys;
        const char* cause;
    };
    Event on;
    on.type = eventNoteOn;
    on.velocity = 96;
    Event off;
    off.type = eventNoteOff;
    Event chord;
    chord.type = eventChordChanged;
    chord.qualityId = -1;
    chord.rootPc = 11;
    Event latch;
    latch.type = eventLatchChanged;
    latch.latched = 1;
    Event other;
    other.type = 9;
    // Each Case copies its event, so the changes made to off further down do not reach this table.
    // A type without a conversion of its own, such as 9, leaves just ppq.
    const Case cases[] = {
        { on, "ppq,t,note,channel,velocity", nullptr },
        { off, "ppq,t,note,channel,cause", "hostNoteOff" },
        { chord, "ppq,t,row,col,rootPc,qualityId,noteCount,added,removed,movement", nullptr },
        { latch, "ppq,t,latched", nullptr },
        { other, "ppq", nullptr },
    };
    for (const auto& c : cases)
        EXPECT_EQ (keysOf (eventToVar (c.event)), c.keys) << (int) c.event.type;
    EXPECT_EQ ((int) eventToVar (chord)["qualityId"], -1);
    EXPECT_TRUE ((bool) eventToVar (latch)["latched"]);

    // Cause words; anything the instrument does not name is a host note-off.
    const std::pair<int, const char*> causes[] = {
        { 0, "hostNoteOff" },  { 1, "hostNoteOff" },    { 2, "hostAllNotesOff" }, { 3, "panic" },
        { 4, "transportStop" }, { 5, "bypass" },        { 6, "sustainReleased" }, { 7, "voiceStolen" },
        { 8, "gestureEnded" }, { 9, "latchReleased" }, { 10, "voiceDropped" },   { 11, "hostNoteOff" },
        { 200, "hostNoteOff" },
    };
    // Codes 2 to 10 have words of their own, while 0, 1, 11 and 200 come out as hostNoteOff, so an
    // unknown code still yields a usable word.
    for (auto [code, word] : causes)
    {
        off.cause = (uint8_t) code;
        EXPECT_EQ (eventToVar (off)["cause"].toString(), word) << code;
    }
}

TEST (DravlenViewRecords, StringLevelsClampAtTheEnds)
{
    // The values fit 128 + 128 * x, held to 0..255: 0.5 gives 192, while 3.0 would give 512 and
    // stops at 255.
    EXPECT_EQ (stringLevel (0.0), 128);
    EXPECT_EQ (stringLevel (0.5), 192);
    EXPECT_EQ (stringLevel (-0.5), 64);
    EXPECT_EQ (stringLevel (3.0), 255);
    EXPECT_EQ (stringLevel (-3.0), 0);
    // NaN fails every ordered comparison, so a plain clamp cannot be relied on to catch it; it has
    // to land on the rest level.
    EXPECT_EQ (stringLevel (std::nan ("")), 128);
}

TEST (DravlenViewRecords, SnapshotFromTheBlock)
{
    Rig rig;
    auto idle = rig.snapshot();
    rig.run();
    idle = rig.snapshot();
    // With nothing played, 128 is the level of a string at rest, and a trail row of -1 marks an
    // empty entry.
    EXPECT_EQ (idle.activeRow, -1);
    EXPECT_EQ (idle.rootPc, -1);
    EXPECT_EQ (idle.qualityId, -1);
    EXPECT_EQ (idle.noteCount, 0);
    EXPECT_FLOAT_EQ (idle.glideProgress, 1.0f);
    EXPECT_EQ (idle.stringLevels[0], 128);
    EXPECT_EQ (idle.trail[0], -1.0f);

    FakePlayHead head;
    head.ppq = 8.0;
    head.playing = true;
    head.bpm = 96.0;
    rig.processor.setPlayHead (&head);
    rig.setParam ("SCALEDEGREES", 0);
    // Note 72 lies in octave 72 / 12 = 6, which selects row 8 - 6 = 2, and 72 % 12 = 0 is the
    // root. Controller 64 is the sustain pedal.
    rig.run ({ { 0, ccBytes (1, 64, 127) }, { 0, noteOnBytes (5, 72, 100) } });
    const auto s = rig.snapshot();
    EXPECT_DOUBLE_EQ (s.ppq, 8.0);
    EXPECT_DOUBLE_EQ (s.bpm, 96.0);
    EXPECT_EQ (s.playing, 1);
    // Bit n stands for channel n + 1, so the note on channel 5 sets bit 4. The pedal message on
    // channel 1 leaves bit 0 clear.
    EXPECT_EQ (s.rxch, 1 << 4);
    EXPECT_EQ (s.sustain, 1);
    EXPECT_EQ (s.layoutId, 0);
    EXPECT_EQ (s.activeRow, 2);
    EXPECT_EQ (s.rootPc, 0);
    // The expected quality is looked up at the column the processor chose, so this holds whichever
    // C column wins. The check after it rules out a match of -1 with -1.
    EXPECT_EQ (s.qualityId, chordAt (builtInChordMap (0), 2, s.activeColumn).qualityId);
    EXPECT_GE (s.qualityId, 0);
    EXPECT_EQ (s.noteCount, 3);
    EXPECT_EQ (s.voiceCount, 3);
    EXPECT_FLOAT_EQ (s.movement, 0.35f);
    EXPECT_EQ (s.trail[0], 2.0f);
    EXPECT_EQ (s.trail[1], (float) s.activeColumn);
    EXPECT_GT (s.trail[2], 0.0f); // aged by the block
    for (const auto& e : rig.takeEvents())
        EXPECT_DOUBLE_EQ (e.ppq, 8.0);

    // head is destroyed before rig, so the processor must let go of the pointer here. The blocks
    // below run without a play head.
    rig.processor.setPlayHead (nullptr);

    // A cell with its own quality: no table index, but its root and note count.
    ChordMap edited = builtInChordMap (0);
    edited.rows[2].qualityIndex = kCustomQuality;
    edited.rows[2].custom.count = 4;
    // Only the first count intervals belong to the chord; the last 0 is filler.
    edited.rows[2].custom.intervals = { 0, 3, 7, 10, 0 };
    rig.processor.setLayoutPreview (edited);
    rig.run ({ { 0, noteOffBytes (5, 72) } });
    rig.run ({ { 0, noteOnBytes (1, 72, 100) } });
    const auto custom = rig.snapshot();
    EXPECT_EQ (custom.qualityId, -1);
    EXPECT_EQ (custom.rootPc, 0);
    EXPECT_EQ (custom.noteCount, 4);
}

TEST (DravlenViewRecords, PublisherSendsTheProcessorsRecords)
{
    Rig rig;
    std::vector<std::pair<juce::String, juce::var>> sent;
    auto& publisher = rig.processor.getViewPublisher();
    uint32_t clock = 0;
    // Captured by reference, so the test moves time on by assigning to clock.
    publisher.setClock ([&] { return clock; });
    publisher.setEditorSink ([&] (const juce::String& id, const juce::var& v, bool) { sent.push_back ({ id, v }); });
    rig.run ({ { 0, noteOnBytes (1, 72, 100) } });
    publisher.tick();
    ASSERT_FALSE (sent.empty());
    EXPECT_EQ (sent[0].first, "snapshot");
    EXPECT_EQ ((int) sent[0].second["held"], 3);
    EXPECT_EQ (sent.size(), 1u + 4u); // three noteOn and one chordChanged event
    EXPECT_EQ (sent.back().second["t"].toString(), "chordChanged");

    // Quiet audio thread: one stalled snapshot.
    sent.clear();
    // No block has run since the last tick, so only time has passed.
    clock = 1000;
    publisher.tick();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ ((int) sent[0].second["bn"], 0);
    // The sink refers to sent, which is destroyed before the publisher inside rig.
    publisher.setEditorSink (nullptr);
}
