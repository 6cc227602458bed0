/*
 * Checks the JSON that the processor hands to its page: live snapshots, the form sent when audio
 * stalls, and note events. The first two tests call the converters directly and compare the order
 * of the keys as well as the values. The last one goes through the view publisher, with a clock
 * and a sink owned by the test, so records written while the rig plays come out at the sink on a
 * tick.
 */
#include "FenoxTestRig.h"

using namespace marvane;
using namespace marvane::fenox_plugin;
using namespace marvane::fenox_plugin::test;

namespace
{
// Names are joined in the order they were added, so a comparison fixes the order as well as the
// set of keys. Anything that is not an object gives an empty string.
std::string keysOf (const juce::var& v)
{
    juce::StringArray keys;
    if (auto* o = v.getDynamicObject())
        for (auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys.joinIntoString (",").toStdString();
}
} // namespace

TEST (FenoxView, SnapshotJsonFollowsChannelOrderAndFlagsHeldTouches)
{
    Rig rig;
    auto json = [&] { return rig.processor.snapshotToVar (rig.snapshot(), 5); };
    auto empty = json();
    EXPECT_EQ (keysOf (empty), "seq,ppq,bpm,playing,held,rxch,sus,en,e,enc");
    EXPECT_EQ ((int) empty["en"], 0);
    ASSERT_NE (empty["e"].getArray(), nullptr);
    EXPECT_TRUE (empty["e"].getArray()->isEmpty());
    EXPECT_EQ (empty["enc"].toString(), "json");

    // Fill every channel, free channel 2 and touch again: the allocator wraps round, so the
    // newest voice comes first.
    for (uint32_t id = 1; id <= 15; ++id)
        rig.processor.pushEditorGesture (down (id, 0.5f, 0.0f));
    rig.run ({ { 0, cc (1, 64, 127) } });
    // The pedal is lifted in the block that ends touch 1, so its voice ends too. With the pedal
    // still down, channel 2 would stay taken and touch 16 would have no free channel.
    rig.play ({ up (1) }, { { 0, cc (1, 64, 0) } });
    rig.play ({ down (16, 0.5f, 0.0f) }, { { 0, cc (1, 64, 127) } });
    rig.play ({ up (2) }); // channel 3 held by the pedal only

    const auto v = json();
    EXPECT_EQ ((int) v["seq"], 5);
    EXPECT_EQ ((int) v["held"], 15);
    EXPECT_TRUE ((bool) v["sus"]);
    EXPECT_EQ ((int) v["en"], 15);
    auto* e = v["e"].getArray();
    ASSERT_NE (e, nullptr);
    // Voices are packed flat with 7 numbers each, so 15 voices give 15 * 7 = 105 and the second
    // voice starts at index 7.
    ASSERT_EQ (e->size(), 105);
    EXPECT_EQ ((double) (*e)[0], 16.0);            // startNumber of the voice on channel 2
    EXPECT_EQ ((double) (*e)[7], 2.0);             // then channel 3's voice, started second
    EXPECT_EQ ((double) (*e)[5], 2.0 + 32.0);      // touch down
    EXPECT_EQ ((double) (*e)[7 + 5], 3.0);         // pedal only
    EXPECT_DOUBLE_EQ ((double) (*e)[3], 60.0);     // pitch
    EXPECT_DOUBLE_EQ ((double) (*e)[4], 1.0);      // Y value
    EXPECT_DOUBLE_EQ ((double) (*e)[6], 1.0);      // level after two 10 ms blocks
}

TEST (FenoxView, StalledSnapshotAndEventShapes)
{
    const auto stalled = FenoxAudioProcessor::stalledSnapshotToVar (9);
    EXPECT_EQ (keysOf (stalled), "seq,ppq,bpm,playing,held,rxch,sus,en,e,bn,b,enc");
    EXPECT_EQ ((double) stalled["bpm"], 120.0);
    EXPECT_EQ ((int) stalled["seq"], 9);

    Event on { 4.5, eventNoteOn, 60, 100, 2, 0 };
    const auto onJson = FenoxAudioProcessor::eventToVar (on);
    EXPECT_EQ (keysOf (onJson), "t,ppq,note,channel,velocity");
    EXPECT_EQ (onJson["t"].toString(), "noteOn");
    EXPECT_EQ ((int) onJson["velocity"], 100);
    EXPECT_EQ ((double) onJson["ppq"], 4.5);

    struct CauseCase
    {
        uint8_t code;
        const char* word;
    };
    // An unlisted code, here 0, 9 or 200, falls back to hostNoteOff, so the page gets a cause word
    // even then.
    for (auto c : { CauseCase { 1, "hostNoteOff" }, CauseCase { 2, "hostAllNotesOff" }, CauseCase { 3, "panic" },
                    CauseCase { 4, "hostNoteOff" }, CauseCase { 5, "bypass" }, CauseCase { 6, "sustainReleased" },
                    CauseCase { 7, "voiceStolen" }, CauseCase { 8, "gestureEnded" }, CauseCase { 0, "hostNoteOff" },
                    CauseCase { 9, "hostNoteOff" }, CauseCase { 200, "hostNoteOff" } })
    {
        const auto off = FenoxAudioProcessor::eventToVar ({ 0.0, eventNoteOff, 60, 0, 16, c.code });
        EXPECT_EQ (keysOf (off), "t,ppq,note,channel,cause");
        EXPECT_EQ (off["cause"].toString(), c.word) << (int) c.code;
    }
}

// The converters prepareToPlay installs carry the audio thread's records to a listening page.
TEST (FenoxView, PublisherDeliversFenoxSnapshotsAndEvents)
{
    Rig rig;
    uint32_t now = 0;
    auto& publisher = rig.processor.getViewPublisher();
    publisher.setClock ([&] { return now; });
    std::vector<std::pair<juce::String, juce::var>> got;
    publisher.setEditorSink ([&] (const juce::String& id, const juce::var& payload, bool) { got.push_back ({ id, payload }); });

    rig.play ({ down (1, 0.5f) });
    publisher.tick();
    ASSERT_EQ (got.size(), 2u);
    EXPECT_EQ (got[0].first, "snapshot");
    EXPECT_EQ ((int) got[0].second["en"], 1);
    EXPECT_EQ (got[1].first, "simEvent");
    EXPECT_EQ (got[1].second["t"].toString(), "noteOn");

    got.clear();
    now += 1000; // the audio thread wrote nothing since
    publisher.tick();
    ASSERT_FALSE (got.empty());
    // The bn key marks the stalled form; the live snapshot in the first test has no such key.
    EXPECT_TRUE (got[0].second.hasProperty ("bn"));
    // The list of received items is declared after the rig and destroyed before it, so the
    // callback that refers to it is removed first.
    publisher.setEditorSink ({});
}
