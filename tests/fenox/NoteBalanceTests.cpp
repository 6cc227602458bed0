#include "FenoxTestRig.h"

#include "tests/common/AllocationCounter.h"
#include "tests/common/NoteBalance.h"

#include <map>
#include <random>
#include <set>

using namespace marvane;
using namespace marvane::fenox_plugin;
using namespace marvane::fenox_plugin::test;

namespace
{
/** What a synthesiser sounds: a note-off (or a note-on of velocity 0) ends the note, an
    all-notes-off ends its channel. */
struct Synth
{
    void hear (const juce::MidiBuffer& midi)
    {
        for (const auto m : midi)
        {
            if (m.numBytes < 3)
                continue;
            const int kind = m.data[0] & 0xF0, ch = (m.data[0] & 15) + 1, d1 = m.data[1], d2 = m.data[2];
            if (kind == 0x90 && d2 > 0)
                ++sounding[{ ch, d1 }];
            else if (kind == 0x80 || kind == 0x90)
                sounding.erase ({ ch, d1 });
            else if (kind == 0xB0 && (d1 == 120 || d1 == 123))
                std::erase_if (sounding, [ch] (auto& entry) { return entry.first.first == ch; });
        }
    }
    std::map<std::pair<int, int>, int> sounding;
};

/** The instrument's own notes as its events tell them: each start ended exactly once, and one
    voice at a time on each member channel. */
struct EventLedger
{
    void take (Rig& rig)
    {
        for (auto& e : rig.takeEvents())
        {
            const std::pair<int, int> key { e.channel, e.note };
            if (e.kind == eventNoteOn)
            {
                for (auto& sounding : on)
                    if (sounding.first == key.first)
                        ADD_FAILURE() << "two voices on channel " << key.first;
                if (! on.insert (key).second)
                    ADD_FAILURE() << "second note-on without a note-off: " << key.first << "/" << key.second;
            }
            else if (on.erase (key) == 0)
            {
                ADD_FAILURE() << "note-off without a note-on: " << key.first << "/" << key.second << " cause "
                              << (int) e.cause;
            }
        }
    }
    std::set<std::pair<int, int>> on;
};

/** A bounded random performance: touches from both rings, host notes and controllers, pedal,
    parameter changes, requests, re-prepares, state loads, stalls and both bypass paths. */
struct Script
{
    explicit Script (uint32_t seed) : random (seed) {}

    int pick (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (random); }
    bool chance (double p) { return std::bernoulli_distribution (p) (random); }
    float position() { return chance (0.05) ? (float) pick (-1, 2) * 0.9f : std::uniform_real_distribution<float> (0.0f, 1.0f) (random); }

    /** Pushes a touch step and keeps the record of the fingers that are down. */
    void touch (Rig& rig, const Gesture& g, bool phone)
    {
        if (! (phone ? rig.processor.pushPhoneGesture (g) : rig.processor.pushEditorGesture (g)))
            return;
        if (g.phase == phaseDown)
            fingers.insert ({ phone, g.id });
        else if (g.phase == phaseUp || g.phase == phaseCancel)
            fingers.erase ({ phone, g.id });
    }

    /** calm: only playing, none of the release-alls that would mend a hang before the end. */
    void block (Rig& rig, const juce::MemoryBlock& chunk, bool calm = false)
    {
        const int touches = chance (0.01) ? 160 : pick (0, 6); // now and then more than a block takes
        for (int i = touches; i > 0; --i)
        {
            const int r = pick (0, 9);
            const uint8_t phase = r < 3 ? phaseDown : r < 7 ? phaseMove : r < 9 ? phaseUp : phaseCancel;
            const Gesture g { (uint32_t) pick (1, 20), position(), position(), chance (0.02) ? (uint8_t) 5 : phase };
            touch (rig, g, chance (0.5));
        }

        Input input;
        int pos = 0; // in time order, so that the script's own record of host notes holds
        for (int i = pick (0, 3); i > 0; --i)
        {
            pos = pick (pos, rig.blockSize - 1);
            const int r = pick (0, 19);
            if (r < 6)
            {
                const int ch = pick (1, 16), note = pick (30, 90);
                if (hostHeld.insert ({ ch, note }).second) // a held key is not struck again
                    input.push_back ({ pos, noteOn (ch, note, pick (1, 127)) });
            }
            else if (r < 10 && ! hostHeld.empty())
            {
                auto it = std::next (hostHeld.begin(), pick (0, (int) hostHeld.size() - 1));
                input.push_back ({ pos, chance (0.5) ? noteOff (it->first, it->second) : noteOn (it->first, it->second, 0) });
                hostHeld.erase (it);
            }
            else if (r < 15)
                input.push_back ({ pos, cc (pick (1, 2), 64, chance (0.5) ? 127 : 0) });
            else if (r < 16)
                input.push_back ({ pos, cc (1, 121, 0) });
            else if (r < 17)
                input.push_back ({ pos, cc (pick (1, 16), chance (0.5) ? 123 : 120, 0) });
            else
                input.push_back ({ pos, { (uint8_t) (0xE0 | pick (0, 15)), (uint8_t) pick (0, 127), (uint8_t) pick (0, 127) } });
        }

        if (calm)
        {
            rig.run (input);
            return;
        }
        if (chance (0.1))
        {
            static const char* ids[] = { params::span, params::baseNote, params::snapAmount, params::whiteKeys,
                                         params::yAxis, params::yMin, params::yMax, params::sendPort };
            const char* id = ids[pick (0, 7)];
            auto* p = rig.processor.getParameterState().getParameter (id);
            p->setValueNotifyingHost ((float) pick (0, 100) / 100.0f);
        }
        if (chance (0.03))
            rig.setParam (params::bypass, rig.processor.getParameterState().getRawParameterValue (params::bypass)->load() > 0.5f ? 0.0f : 1.0f);
        if (chance (0.02))
            rig.processor.reset();
        if (chance (0.02))
            rig.processor.requestEndGestures();
        if (chance (0.01))
            rig.processor.prepareToPlay (rig.sampleRate, rig.blockSize);
        if (chance (0.01))
            rig.processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
        if (chance (0.02))
            rig.nowMs += 700.0;
        if (chance (0.01))
            rig.processor.setNonRealtime (! rig.processor.isNonRealtime());

        if (chance (0.02)) // a burst of host notes struck and let go within one block
            for (int i = 0; i < 60; ++i)
            {
                const int ch = pick (1, 16), note = pick (30, 90);
                if (hostHeld.count ({ ch, note }) != 0)
                    continue;
                input.push_back ({ rig.blockSize - 2, noteOn (ch, note, 100) });
                input.push_back ({ rig.blockSize - 1, noteOff (ch, note) });
            }

        rig.run (input, chance (0.03));
    }

    std::mt19937 random;
    std::set<std::pair<int, int>> hostHeld;
    std::set<std::pair<bool, uint32_t>> fingers; // (from the phone, id) of the touches down
};
} // namespace

// Whatever happens on the pad, at the host or in the host's calls, every note the instrument
// starts is ended once: when the player lifts every finger, lets go of the host's keys and the
// pedal (no panic), nothing sounds at the synthesiser or in the recording.
TEST (FenoxNoteBalance, EveryNoteOnGetsExactlyOneNoteOff)
{
    juce::MemoryBlock chunk;
    FenoxAudioProcessor().getStateInformation (chunk);

    for (uint32_t seed = 1; seed <= 12; ++seed)
    {
        SCOPED_TRACE (seed);
        Rig rig;
        Synth synth;
        EventLedger ledger;
        marvane::test::NoteBalance output, port;
        Script script (seed);
        int shared = 0;
        auto hear = [&]
        {
            synth.hear (rig.midi);
            output.hear (rig.midi);
            marvane::test::hearPort (rig.processor.getPerformancePort(), port);
            ledger.take (rig);
            // A member channel's bend has one owner: each note of the instrument's own sounds at
            // the synthesiser, struck once, and nothing else sounds on its channel.
            for (auto [ch, note] : ledger.on)
                for (auto& [key, count] : synth.sounding)
                    if (key.first == ch && (key.second != note || count != 1) && shared++ == 0)
                        ADD_FAILURE() << "channel " << ch << ": own note " << note << " and note " << key.second << " x" << count;
            for (auto [ch, note] : ledger.on)
                if (synth.sounding.count ({ ch, note }) == 0 && shared++ == 0)
                    ADD_FAILURE() << "own note " << ch << "/" << note << " silenced at the synthesiser";
        };

        for (int i = 0; i < 400; ++i)
        {
            script.block (rig, chunk);
            hear();
        }
        rig.setParam (params::bypass, 0);
        for (int i = 0; i < 100; ++i)
        {
            script.block (rig, chunk, true);
            hear();
        }

        for (auto [phone, id] : std::set<std::pair<bool, uint32_t>> (script.fingers))
            script.touch (rig, { id, 0.5f, 0.5f, phaseUp }, phone);
        Input offs;
        for (auto [ch, note] : script.hostHeld)
            offs.push_back ({ 0, noteOff (ch, note) });
        offs.push_back ({ 1, cc (1, 64, 0) });
        for (int i = 0; i < 4; ++i) // the touches a block could not take follow
        {
            rig.run (i == 0 ? offs : Input {});
            hear();
        }

        EXPECT_EQ (shared, 0) << "times an own note shared its channel or was silenced";
        EXPECT_TRUE (ledger.on.empty()) << ledger.on.size() << " notes never ended";
        for (auto& [key, count] : synth.sounding)
            ADD_FAILURE() << "still sounding: channel " << key.first << " note " << key.second;
        EXPECT_EQ (output.openCount(), 0) << output.openList();
        EXPECT_EQ (port.openCount(), 0) << port.openList();
        EXPECT_EQ (port.strays, 0) << "the port heard a note-off without its note-on";
        EXPECT_GT (port.noteOns, 10) << "the script must record";
        EXPECT_EQ (rig.snapshot().held, 0u);
    }
}

// The audio thread never allocates: touches, host notes, pedal, controllers, requests and both
// bypass paths, over many blocks after a warm-up.
TEST (FenoxRealTime, SteadyStateAllocatesNothing)
{
    Rig rig;
    FakeHead head;
    rig.processor.setPlayHead (&head);
    juce::AudioBuffer<float> audio (2, 480);
    juce::MidiBuffer midi;
    midi.ensureSize (16384);

    juce::MidiBuffer drained;
    drained.ensureSize (65536);
    auto block = [&] (int i, bool hostBypass)
    {
        midi.clear();
        for (int k = 0; k < 4; ++k)
        {
            midi.addEvent (juce::MidiMessage::noteOn (1 + (k % 4) * 3, 40 + (i + k * 7) % 40, (juce::uint8) 90), k * 50);
            midi.addEvent (juce::MidiMessage::noteOff (1 + (k % 4) * 3, 40 + (i + k * 7 + 13) % 40), k * 50 + 20);
        }
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, (i % 6) < 3 ? 127 : 0), 300);
        midi.addEvent (juce::MidiMessage::pitchWheel (3, (i * 97) % 16384), 310);
        if (i % 40 == 39)
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 400);
        if (i % 25 == 24)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 121, 0), 410);

        for (uint32_t t = 0; t < 5; ++t)
        {
            const auto id = (uint32_t) (i % 20) + t;
            const float x = (float) ((i * 13 + (int) t * 29) % 100) / 100.0f;
            rig.processor.pushEditorGesture ({ id, x, 0.3f, (uint8_t) ((i + (int) t) % 4) });
            rig.processor.pushPhoneGesture ({ id + 40, 1.0f - x, 0.7f, (uint8_t) ((i + (int) t + 1) % 4) });
        }
        if (i % 60 == 59)
            rig.processor.reset();
        if (i % 70 == 69)
            rig.processor.requestEndGestures();
        if (i % 90 == 89)
            rig.nowMs += 800.0; // a stall
        head.ppq += 0.25;

        if (hostBypass)
            rig.processor.processBlockBypassed (audio, midi);
        else
            rig.processor.processBlock (audio, midi);
        rig.nowMs += 10.0;
        Event e;
        while (rig.processor.getEventRing().pop (e)) {}
        drained.clear(); // reserved outside: the counter sees the test's own allocations too
        rig.processor.getPerformancePort().drainInto (drained, 0.0);
    };

    for (int i = 0; i < 16; ++i)
        block (i, false); // warm-up: both swapped buffers reach their working size

    marvane::test::AllocationCounter counter;
    for (int i = 16; i < 2000; ++i)
        block (i, false);
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.locks(), 0u);
    EXPECT_EQ (counter.systemCalls(), 0u);

    rig.setParam (params::bypass, 1);
    counter.reset();
    for (int i = 0; i < 50; ++i)
        block (i, false);
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.locks(), 0u);
    EXPECT_EQ (counter.systemCalls(), 0u);
    rig.setParam (params::bypass, 0);
    counter.reset();
    for (int i = 0; i < 50; ++i)
        block (i, i % 10 == 0);
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.locks(), 0u);
    EXPECT_EQ (counter.systemCalls(), 0u);
}

// The worst blocks, from the first block after prepare: both touch rings full (fifteen fingers
// down, moving and lifted under the pedal), a flood of host controllers passed through and the
// pedal's release of every voice. Nothing allocates, locks or enters the kernel, though the
// host's buffer holds far less than such a block.
TEST (FenoxRealTime, WorstCaseBurstsAllocateLockAndCallNothing)
{
    Rig rig;
    juce::AudioBuffer<float> audio (2, 480);
    auto& midi = rig.midi; // the host's one buffer

    marvane::test::AllocationCounter counter;
    for (int i = 0; i < 6; ++i)
    {
        midi.clear();
        for (int k = 0; k < 64; ++k)
        {
            const auto id = (uint32_t) (k % 15) + 1;
            const auto phase = (uint8_t) (k < 15 ? phaseDown : k < 49 ? phaseMove : phaseUp);
            rig.processor.pushEditorGesture ({ id, (float) ((k * 7 + i) % 100) / 100.0f, 0.4f, phase });
            rig.processor.pushPhoneGesture ({ id + 100, (float) ((k * 3 + i) % 100) / 100.0f, 0.6f, phase });
        }
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);
        for (int s = 1; s < 450; ++s)
            for (int c : { 7, 10 })
                midi.addEvent (juce::MidiMessage::controllerEvent (1 + s % 16, c, s % 128), s);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 475);
        rig.processor.processBlock (audio, midi);
        EXPECT_GT (midi.getNumEvents(), 1000) << "block " << i;
        rig.nowMs += 10.0;
        Event e;
        while (rig.processor.getEventRing().pop (e)) {}
    }
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.locks(), 0u);
    EXPECT_EQ (counter.systemCalls(), 0u);
}
