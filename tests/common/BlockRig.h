/*
 * Runs an audio processor in a test as a host would, one block at a time, and turns its MIDI
 * output into hex text that is easy to compare. The constructor installs the clock and prepares
 * the processor; each run then feeds events in, collects what is left in the MIDI buffer and moves
 * the clock on by one block. Events and snapshots meant for the view are fetched separately,
 * between runs.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace marvane::test
{
/** One output MIDI event: block, sample offset and the bytes as upper-case hex ("E1 00 40"). */
struct OutEvent
{
    int block = 0;
    int sample = 0;
    std::string hex;
};

inline std::string toHex (const uint8_t* data, int size)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < size; ++i)
    {
        if (i > 0)
            s += ' ';
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

// The fields are read on each getPosition call, so a test can change tempo, position or play state
// between blocks. Nothing advances ppq by itself.
class FakePlayHead : public juce::AudioPlayHead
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
    bool playing = false;
};

/** Drives a real instrument processor block by block with a test clock (no sleeping). The
    processor offers setClockForTesting, getEventRing and getSnapshotSlot. */
template <typename Processor, typename Event, typename Snapshot>
struct BlockRig
{
    explicit BlockRig (double rate = 48000.0, int blockSize = 512) : sampleRate (rate), blockSize (blockSize)
    {
        // Set before prepareToPlay, so that preparation already sees the test time. The lambda
        // holds this, so the rig has to stay at its address while the processor uses the clock.
        processor.setClockForTesting ([this] { return nowMs; });
        processor.prepareToPlay (sampleRate, blockSize);
        midi.ensureSize (8192);
    }

    void setParam (const char* id, float plainValue)
    {
        auto* p = processor.getParameterState().getParameter (id);
        // A failed ASSERT leaves only this function, which must therefore return void; the calling
        // test goes on with the parameter unchanged.
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    /** Runs one block with the given input events (sample, bytes); returns its output. */
    std::vector<OutEvent> run (std::vector<std::pair<int, std::vector<uint8_t>>> input = {}, bool hostBypass = false)
    {
        midi.clear();
        for (auto& [sample, bytes] : input)
            midi.addEvent (bytes.data(), (int) bytes.size(), sample);
        // Follows the current blockSize on each run; the last argument keeps the existing storage
        // when it is large enough.
        audio.setSize (2, blockSize, false, false, true);
        if (hostBypass)
            processor.processBlockBypassed (audio, midi);
        else
            processor.processBlock (audio, midi);
        // Input and output share one buffer, so an input event that the processor leaves in place
        // shows up here as output.
        std::vector<OutEvent> out;
        for (const auto m : midi)
            out.push_back ({ blockIndex, m.samplePosition, toHex (m.data, m.numBytes) });
        ++blockIndex;
        // Advances after processing, so the first block sees 1000 ms; with 512 samples at 48000 Hz
        // the second sees about 1010.67.
        nowMs += blockSize * 1000.0 / sampleRate;
        return out;
    }

    /** Output of a block without the MPE configuration burst (controllers 101/100/6/38). */
    static std::vector<std::string> withoutBurst (const std::vector<OutEvent>& events)
    {
        std::vector<std::string> out;
        for (auto& e : events)
        {
            // Three bytes make 8 characters, as in "B0 65 00", with the controller number at
            // positions 3 and 4. Hex 65, 64, 06 and 26 are controllers 101, 100, 6 and 38, dropped
            // on any channel, including those a test sent itself.
            const bool rpn = e.hex.size() == 8 && e.hex[0] == 'B'
                             && (e.hex.substr (3, 2) == "65" || e.hex.substr (3, 2) == "64" || e.hex.substr (3, 2) == "06"
                                 || e.hex.substr (3, 2) == "26");
            if (! rpn)
                out.push_back (e.hex);
        }
        return out;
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

    Snapshot snapshot() const
    {
        Snapshot s;
        processor.getSnapshotSlot().read (s);
        return s;
    }

    double sampleRate;
    int blockSize;
    double nowMs = 1000.0;
    int blockIndex = 0;
    Processor processor;
    juce::AudioBuffer<float> audio { 2, 512 };
    juce::MidiBuffer midi;
};

// Channels count from 1 here and from 0 in the status byte, so a note-on for channel 10 starts
// with 0x99. Values are not masked: keep channels within 1 to 16 and data within 0 to 127.
inline std::vector<uint8_t> noteOnBytes (int ch, int key, int vel) { return { (uint8_t) (0x90 | (ch - 1)), (uint8_t) key, (uint8_t) vel }; }
inline std::vector<uint8_t> noteOffBytes (int ch, int key) { return { (uint8_t) (0x80 | (ch - 1)), (uint8_t) key, 0 }; }
inline std::vector<uint8_t> ccBytes (int ch, int cc, int v) { return { (uint8_t) (0xB0 | (ch - 1)), (uint8_t) cc, (uint8_t) v }; }
} // namespace marvane::test
