/*
 * Drives the Dravlen processor block by block for the tests and reads back what it sent. Touches
 * are queued in a gesture ring and take effect in a later run(), whose output events carry their
 * MIDI bytes as spaced hex such as "91 24 60". The free functions pick fields out of that text by
 * fixed character positions, so they depend on the layout toHex produces.
 */
#pragma once

#include "dravlen/DravlenAudioProcessor.h"
#include "tests/common/BlockRig.h"

#include <cmath>
#include <string>
#include <vector>

namespace marvane::dravlen::test
{
using marvane::test::ccBytes;
using marvane::test::FakePlayHead;
using marvane::test::noteOffBytes;
using marvane::test::noteOnBytes;
using marvane::test::OutEvent;
using marvane::test::toHex;

using Input = std::vector<std::pair<int, std::vector<uint8_t>>>;

struct Rig : marvane::test::BlockRig<DravlenAudioProcessor, Event, Snapshot>
{
    explicit Rig (double rate = 44100.0, int block = 512) : BlockRig (rate, block) {}

    /** A touch at the centre of a cell of the map in force. */
    void touch (uint32_t id, uint8_t phase, int row, int col, bool phone = false)
    {
        const auto map = processor.currentChordMap();
        const double w = std::sqrt (3.0);
        Gesture g;
        g.id = id;
        g.phase = phase;
        // Cells are sqrt(3) wide with rows 1.5 apart, and a shifted row sits half a cell to the
        // right: row 1, column 2 gives y = 1.5 and x = 3.46, or 4.33 if shifted.
        g.x = col * w + (map.rows[(size_t) row].shifted != 0 ? w / 2 : 0.0);
        g.y = row * 1.5;
        (phone ? processor.phoneGestureRing() : processor.editorGestureRing()).push (g);
    }

    /** Port messages the block queued, in ring order, as hex. */
    std::vector<std::string> takePort()
    {
        juce::MidiBuffer drained;
        std::vector<std::string> hex;
        while (processor.getPerformancePort().drainInto (drained, 1.0e15) > 0)
        {
            for (const auto m : drained)
                hex.push_back (toHex (m.data, m.numBytes));
            // Without this, the next pass would list the same messages again.
            drained.clear();
        }
        return hex;
    }
};

// The status is tested first because a two-byte message such as "D0 00" has no position 6, where
// substr would throw.
inline bool isNoteOn (const std::string& hex) { return hex[0] == '9' && hex.substr (6, 2) != "00"; }
inline bool isNoteOff (const std::string& hex) { return hex[0] == '8' || (hex[0] == '9' && hex.substr (6, 2) == "00"); }
inline bool isBend (const std::string& hex) { return hex[0] == 'E'; }

inline std::vector<std::string> only (const std::vector<OutEvent>& events, bool (*keep) (const std::string&))
{
    std::vector<std::string> out;
    for (auto& e : events)
        if (keep (e.hex))
            out.push_back (e.hex);
    return out;
}

inline std::vector<std::string> hexes (const std::vector<OutEvent>& events)
{
    std::vector<std::string> out;
    for (auto& e : events)
        out.push_back (e.hex);
    return out;
}

// A negative cause matches every cause.
inline int countType (const std::vector<Event>& events, uint8_t type, int cause = -1)
{
    int n = 0;
    for (auto& e : events)
        if (e.type == type && (cause < 0 || e.cause == cause))
            ++n;
    return n;
}

inline int causeCode (ReleaseCause c) { return (int) toCode (c); }

/** The 14-bit value of a pitch-bend message in hex. */
inline int bendValueOf (const std::string& hex)
{
    // The low seven bits come first: "E1 00 40" gives 0 | (64 << 7) = 8192, the centre.
    return std::stoi (hex.substr (3, 2), nullptr, 16) | (std::stoi (hex.substr (6, 2), nullptr, 16) << 7);
}
inline int channelOf (const std::string& hex) { return std::stoi (hex.substr (1, 1), nullptr, 16) + 1; }
inline int noteOf (const std::string& hex) { return std::stoi (hex.substr (3, 2), nullptr, 16); }
} // namespace marvane::dravlen::test
