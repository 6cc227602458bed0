/*
 * Builds raw MIDI bytes and touch gestures, feeds them through a real processor block by block and
 * hands the output back as hex text for exact comparison. Gestures are queued in the processor's
 * editor ring before a block runs, while host MIDI travels in the block's own buffer. After each
 * block the rig moves its clock on by the block's length, so the next block sees the later time.
 * View events stay queued between blocks until a test takes them, so a test empties that queue
 * before the step whose events it checks.
 */
#pragma once

#include "fenox/FenoxAudioProcessor.h"
#include "tests/common/BlockRig.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace marvane::fenox_plugin::test
{
/** One output MIDI event: sample offset and the bytes as upper-case hex ("E1 00 40"). */
struct OutEvent
{
    int sample = 0;
    std::string hex;

    bool operator== (const OutEvent&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OutEvent; without it a failed comparison would print raw bytes.
inline void PrintTo (const OutEvent& e, std::ostream* os) { *os << e.sample << ": " << e.hex; }

using marvane::test::toHex;

using Input = std::vector<std::pair<int, std::vector<uint8_t>>>;

// Channels count from 1 here and from 0 in the status byte: noteOn (5, 60, 100) gives 94 3C 64.
// Nothing masks the channel, so it must be 1 to 16.
inline std::vector<uint8_t> noteOn (int ch, int key, int vel) { return { (uint8_t) (0x90 | (ch - 1)), (uint8_t) key, (uint8_t) vel }; }
inline std::vector<uint8_t> noteOff (int ch, int key) { return { (uint8_t) (0x80 | (ch - 1)), (uint8_t) key, 0 }; }
inline std::vector<uint8_t> cc (int ch, int number, int v) { return { (uint8_t) (0xB0 | (ch - 1)), (uint8_t) number, (uint8_t) v }; }

inline Gesture down (uint32_t id, float x, float y = 0.5f) { return { id, x, y, phaseDown }; }
inline Gesture move (uint32_t id, float x, float y = 0.5f) { return { id, x, y, phaseMove }; }
inline Gesture up (uint32_t id, float x = 0.5f, float y = 0.5f) { return { id, x, y, phaseUp }; }

class FakeHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setPpqPosition (ppq);
        info.setBpm (bpm);
        info.setIsPlaying (playing);
        return info;
    }
    double ppq = 0.0, bpm = 120.0;
    bool playing = true;
};

/** Drives a real processor block by block on a test clock (no sleeping). */
struct Rig
{
    explicit Rig (double rate = 48000.0, int size = 480) : sampleRate (rate), blockSize (size)
    {
        // The lambda keeps a pointer to this rig, so the rig must stay at its address. It is
        // installed before prepareToPlay, so preparing already runs on the test clock.
        processor.setClockForTesting ([this] { return nowMs; });
        processor.prepareToPlay (sampleRate, blockSize);
        midi.ensureSize (8192);
    }

    // A failed ASSERT returns from this function alone, which must therefore be void; the calling
    // test carries on.
    void setParam (const char* id, float plainValue)
    {
        auto* p = processor.getParameterState().getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    /** Runs one block with the given input events; returns its output. */
    std::vector<OutEvent> run (const Input& input = {}, bool hostBypass = false)
    {
        // The buffer still holds the previous block's output, which would otherwise come back as
        // input.
        midi.clear();
        for (auto& [sample, bytes] : input)
            midi.addEvent (bytes.data(), (int) bytes.size(), sample);
        audio.setSize (2, blockSize, false, false, true);
        if (hostBypass)
            processor.processBlockBypassed (audio, midi);
        else
            processor.processBlock (audio, midi);
        std::vector<OutEvent> out;
        for (const auto m : midi)
            out.push_back ({ m.samplePosition, toHex (m.data, m.numBytes) });
        // Advanced after processing, so a test can add to nowMs before run to imitate a stall. 480
        // samples at 48000 Hz add 10 ms; a rate of 0 counts as 44100 Hz.
        nowMs += blockSize * 1000.0 / (sampleRate > 0.0 ? sampleRate : 44100.0);
        return out;
    }

    /** Pushes the gestures into the editor ring and runs one block; output without the burst. */
    std::vector<std::string> play (std::initializer_list<Gesture> gestures, const Input& input = {})
    {
        for (auto& g : gestures)
            processor.pushEditorGesture (g);
        return withoutBurst (run (input));
    }

    /** The MPE configuration burst is the 101 controllers 101/100/6/38 sent after a prepare. */
    static bool isBurst (const std::string& hex)
    {
        if (hex.size() != 8 || hex[0] != 'B')
            return false;
        // Characters 3 and 4 are the controller number, so "B0 65 00" matches on any channel and
        // with any value, while "B1 4A 40" does not.
        const auto c = hex.substr (3, 2);
        return c == "65" || c == "64" || c == "06" || c == "26";
    }

    static std::vector<std::string> withoutBurst (const std::vector<OutEvent>& events)
    {
        std::vector<std::string> out;
        for (auto& e : events)
            if (! isBurst (e.hex))
                out.push_back (e.hex);
        return out;
    }

    static int burstCount (const std::vector<OutEvent>& events)
    {
        int n = 0;
        for (auto& e : events)
            n += isBurst (e.hex) ? 1 : 0;
        return n;
    }

    /** Events queued for the view since the last call. */
    std::vector<Event> takeEvents()
    {
        std::vector<Event> out;
        Event e;
        while (processor.getEventRing().pop (e))
            out.push_back (e);
        return out;
    }

    /** The release causes of the note-off events queued since the last call. */
    std::vector<int> takeReleaseCauses()
    {
        // This empties the whole queue, note-ons included, so a test that needs other fields too
        // must call takeEvents once instead.
        std::vector<int> out;
        for (auto& e : takeEvents())
            if (e.kind == eventNoteOff)
                out.push_back (e.cause);
        return out;
    }

    Snapshot snapshot() const
    {
        Snapshot s;
        processor.getSnapshotSlot().read (s);
        return s;
    }

    double sampleRate;
    int blockSize;
    double nowMs = 1000.0;
    // Declared after nowMs, which its clock reads, so it is destroyed first.
    FenoxAudioProcessor processor;
    juce::AudioBuffer<float> audio { 2, 480 };
    juce::MidiBuffer midi;
};

using Lines = std::vector<std::string>;
} // namespace marvane::fenox_plugin::test
