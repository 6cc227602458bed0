#include "DravlenTestRig.h"

#include <random>
#include <set>
#include <sstream>

using namespace marvane::dravlen;
using namespace marvane::dravlen::test;

namespace
{
/** Follows the output as a synthesiser would: a note-on opens (channel, note), a note-off closes
    it. A second note-on of an open note, or a note-off of a closed one, is a fault. */
struct NoteLedger
{
    bool open[16][128] {};
    std::vector<std::string> faults;

    void take (const std::vector<OutEvent>& events, const std::string& where)
    {
        for (auto& e : events)
        {
            const int kind = std::stoi (e.hex.substr (0, 1), nullptr, 16);
            if (kind != 8 && kind != 9)
                continue;
            const int ch = channelOf (e.hex), note = noteOf (e.hex);
            bool& isOpen = open[ch - 1][note];
            if (isNoteOn (e.hex))
            {
                if (isOpen)
                    faults.push_back (where + ": second note-on " + e.hex);
                isOpen = true;
            }
            else
            {
                if (! isOpen)
                    faults.push_back (where + ": note-off of a silent note " + e.hex);
                isOpen = false;
            }
        }
    }

    template <typename Counted>
    int openCount (Counted&& counted) const
    {
        int n = 0;
        for (int ch = 1; ch <= 16; ++ch)
            for (int note = 0; note < 128; ++note)
                if (open[ch - 1][note] && counted (ch, note))
                    ++n;
        return n;
    }
};

/** The performance port in ring order: never more note-offs than note-ons of a note. */
struct PortLedger
{
    int balance[16][128] {};
    std::vector<std::string> faults;

    void take (const std::vector<std::string>& port, const std::string& where)
    {
        for (auto& hex : port)
        {
            if (hex[0] != '8' && hex[0] != '9')
                continue;
            int& b = balance[channelOf (hex) - 1][noteOf (hex)];
            b += isNoteOn (hex) ? 1 : -1;
            if (b < 0)
                faults.push_back (where + ": port note-off without note-on " + hex);
        }
    }
};

// Host notes on member channels: outside every voicing range and the trigger range, or, while
// they pass through, also notes a chord voice plays.
const int passNotes[] = { 0, 1, 2, 3, 116, 120, 124, 127 };
const int chordNotes[] = { 48, 52, 55, 60, 64, 67, 72 };

struct Script
{
    explicit Script (uint32_t seed, bool singleChannel) : rng (seed)
    {
        rig.setParam ("OUTPUTMODE", singleChannel ? 1.0f : 0.0f);
        rig.processor.prepareToPlay (44100.0, 512);
        rig.processor.setPlayHead (&head);
    }

    int pick (int n) { return std::uniform_int_distribution<int> (0, n - 1) (rng); }
    bool chance (int percent) { return pick (100) < percent; }
    float param (const char* id) { return rig.processor.getParameterState().getRawParameterValue (id)->load(); }
    bool triggerInput() { return param ("TRIGGERIN") > 0.5f && param ("PORTMODE") < 0.5f; }

    /** calm: only playing, no setting changes, stalls or jumps, whose release-alls would mend a
        hang before the end could show it. */
    void step (int block, bool calm = false)
    {
        touches();
        if (! calm)
            settings();
        rig.setParam ("BYPASS", bypassParamBlocks > 0 ? 1.0f : 0.0f);
        if (bypassParamBlocks > 0)
            --bypassParamBlocks;
        Input input;
        const bool bypassed = hostBypassBlocks > 0 || param ("BYPASS") > 0.5f;
        std::vector<int> positions ((size_t) pick (4));
        for (auto& p : positions)
            p = pick (rig.blockSize);
        std::sort (positions.begin(), positions.end()); // the script acts in time order
        for (const int pos : positions)
        {
            const int what = pick (10);
            if (what < 3 && ! bypassed && triggerInput())
            {
                const int ch = 1 + pick (3), note = 36 + pick (60);
                if (heldHost.count ({ ch, note }) == 0 && heldTriggers.insert ({ ch, note }).second)
                    input.push_back ({ pos, noteOnBytes (ch, note, 100) });
            }
            else if (what < 5 && ! bypassed && ! heldTriggers.empty())
            {
                auto it = std::next (heldTriggers.begin(), pick ((int) heldTriggers.size()));
                input.push_back ({ pos, noteOffBytes (it->first, it->second) });
                heldTriggers.erase (it);
            }
            else if (what < 6)
            {
                const bool passes = bypassed || ! triggerInput();
                const std::pair<int, int> key { 2 + pick (3), passes && chance (50) ? chordNotes[pick (7)] : passNotes[pick (8)] };
                if (heldTriggers.count (key) != 0)
                    continue; // one key, one owner
                if (heldHost.insert (key).second)
                    input.push_back ({ pos, noteOnBytes (key.first, key.second, 90) });
                else
                {
                    input.push_back ({ pos, noteOffBytes (key.first, key.second) });
                    heldHost.erase (key);
                }
            }
            else if (what < 7)
                input.push_back ({ pos, ccBytes (1, 64, chance (50) ? 127 : 0) });
            else if (what < 8)
                input.push_back ({ pos, { 0xE0, (uint8_t) pick (128), (uint8_t) pick (128) } });
            else if (what < 9)
                input.push_back ({ pos, ccBytes (1, chance (50) ? 74 : 1, pick (128)) });
            else if (chance (15))
                input.push_back ({ pos, ccBytes (1, chance (50) ? 123 : 121, 0) });
        }

        if (chance (2) && ! bypassed)
        {
            // A burst: trigger notes struck and let go within the block, and a flood of pressure.
            const bool triggers = triggerInput();
            for (int i = 0; i < 150; ++i)
            {
                const int pos = rig.blockSize - 1 - (150 - i) / 3;
                const int ch = 1 + pick (3), note = 36 + pick (60);
                if (triggers && i % 3 == 0 && ! keyInUse (input, ch, note))
                {
                    input.push_back ({ pos, noteOnBytes (ch, note, 100) });
                    input.push_back ({ pos, noteOffBytes (ch, note) });
                }
                input.push_back ({ pos, { 0xD0, (uint8_t) pick (128) } });
            }
            std::stable_sort (input.begin(), input.end(), [] (auto& a, auto& b) { return a.first < b.first; });
        }

        if (! calm && chance (2))
            rig.nowMs += 600.0; // the host stalled
        if (! calm && chance (3))
            head.ppq += 7.0; // a transport jump
        head.ppq += 0.25;
        head.playing = (block / 40) % 2 == 0;

        const std::string where = "block " + std::to_string (block);
        auto out = rig.run (input, hostBypassBlocks > 0);
        if (hostBypassBlocks > 0)
            --hostBypassBlocks;
        ledger.take (out, where);
        port.take (rig.takePort(), where);
        ownNoteOns += countType (rig.takeEvents(), eventNoteOn);

        const auto s = rig.snapshot();
        const auto own = [this] (int ch, int note) { return heldHost.count ({ ch, note }) == 0; };
        if (s.held != ledger.openCount (own))
            ledger.faults.push_back (where + ": held " + std::to_string (s.held) + " but "
                                     + std::to_string (ledger.openCount (own)) + " sound");
        // A member channel's bend belongs to one owner: a host note or the instrument's own.
        for (int ch = 2; ch <= 16; ++ch)
        {
            bool host = false, mine = false;
            for (int note = 0; note < 128; ++note)
                if (ledger.open[ch - 1][note])
                    (own (ch, note) ? mine : host) = true;
            if (host && mine)
                ledger.faults.push_back (where + ": a host note and a chord voice share channel " + std::to_string (ch));
        }
        // A latched chord may be silent only while the rest of its roll is still to come.
        silentLatchBlocks = s.latched != 0 && s.voiceCount == 0 ? silentLatchBlocks + 1 : 0;
        if (silentLatchBlocks > 60)
            ledger.faults.push_back (where + ": latched with nothing sounding");
    }

    /** Whether a key is held, or struck or let go in this block already: a burst leaves it alone. */
    bool keyInUse (const Input& input, int ch, int note) const
    {
        if (heldTriggers.count ({ ch, note }) != 0 || heldHost.count ({ ch, note }) != 0)
            return true;
        for (auto& [pos, bytes] : input)
            if ((bytes[0] & 0xE0) == 0x80 && (bytes[0] & 0x0F) == ch - 1 && bytes[1] == note)
                return true;
        return false;
    }

    void touches()
    {
        const auto map = rig.processor.currentChordMap();
        for (int k = 0, n = pick (3); k < n; ++k)
        {
            const bool phone = chance (50);
            const uint32_t id = (uint32_t) pick (3);
            const auto key = std::make_pair (phone, id);
            const int row = pick (map.rowCount), col = pick (map.columnCount);
            uint8_t phase = 0;
            if (fingers.count (key) != 0)
                phase = (uint8_t) (chance (50) ? 1 : (chance (80) ? 2 : 3));
            if (phase >= 2)
                fingers.erase (key);
            else
                fingers.insert (key);
            rig.touch (id, phase, row, col, phone);
        }
    }

    void settings()
    {
        if (! chance (12))
            return;
        switch (pick (17))
        {
            case 0: rig.setParam ("OUTPUTMODE", (float) pick (2)); break;
            case 1: rig.setParam ("CHORDMAP", (float) pick (12)); break;
            case 2: rig.setParam ("BASS", (float) pick (2)); break;
            case 3: rig.setParam ("SCALEDEGREES", chance (50) ? 0.0f : (float) pick (17)); break;
            case 4: rig.setParam ("SPREAD", (float) pick (101)); break;
            case 5: rig.setParam ("RIPPLE", (float) pick (101)); break;
            case 6: rig.setParam ("GLIDE", (float) pick (101)); break;
            case 7: rig.setParam ("LATCH", (float) pick (2)); break;
            case 8: rig.setParam ("PORTMODE", (float) pick (2)); break;
            case 9: rig.setParam ("TRIGGERIN", (float) pick (2)); break;
            case 10: rig.setParam ("VOICEMATCH", (float) pick (2)); break;
            case 11: bypassParamBlocks = 1 + pick (4); break;
            case 12: rig.setParam ("ROLLMS", (float) (10 + pick (600))); break;
            case 13: rig.processor.prepareToPlay (44100.0, 512); break;
            case 14: hostBypassBlocks = 1 + pick (3); break;
            case 15: rig.setParam ("SENDPORT", (float) pick (2)); break;
            default:
                switch (pick (3))
                {
                    case 0: rig.processor.requestReleaseLatch(); break;
                    case 1: rig.processor.requestCancelGestures(); break;
                    default: rig.processor.reset(); break;
                }
        }
    }

    /** Ends as a player does, with no panic: every finger lifted, every trigger and host key let
        go, the pedal up and the latch released; then the chord rolls and releases run out. */
    void finish()
    {
        rig.setParam ("BYPASS", 0);
        hostBypassBlocks = 0;
        for (auto [phone, id] : fingers)
            rig.touch (id, 2, 0, 0, phone);
        fingers.clear();
        Input offs;
        for (auto [ch, note] : heldTriggers)
            offs.push_back ({ 0, noteOffBytes (ch, note) });
        for (auto [ch, note] : heldHost)
            offs.push_back ({ 0, noteOffBytes (ch, note) });
        offs.push_back ({ 1, ccBytes (1, 64, 0) });
        ledger.take (rig.run (offs), "finish");
        rig.processor.requestReleaseLatch();
        for (int i = 0; i < 80; ++i)
            ledger.take (rig.run(), "finish");
        port.take (rig.takePort(), "finish");
    }

    std::mt19937 rng;
    Rig rig;
    FakePlayHead head;
    NoteLedger ledger;
    PortLedger port;
    std::set<std::pair<int, int>> heldTriggers;
    std::set<std::pair<int, int>> heldHost;
    std::set<std::pair<bool, uint32_t>> fingers;
    int hostBypassBlocks = 0;
    int bypassParamBlocks = 0;
    int ownNoteOns = 0;
    int silentLatchBlocks = 0; // more than the longest roll the script sets (610 ms)
};

std::string firstFaults (const std::vector<std::string>& faults)
{
    std::ostringstream s;
    for (size_t i = 0; i < faults.size() && i < 5; ++i)
        s << faults[i] << "\n";
    return s.str();
}
} // namespace

// Random host notes, triggers, touches from both pages, pedal and setting changes, recording
// switched on and off, bypass, stalls and re-prepares, in both output modes: every note-on meets
// exactly one later note-off, and the port hears no note-off of a note it did not hear start.
TEST (DravlenNoteBalance, EveryNoteOnEndsExactlyOnce)
{
    for (uint32_t seed = 1; seed <= 40; ++seed)
    {
        Script script (seed, seed % 2 == 0);
        for (int block = 0; block < 600; ++block)
            script.step (block);
        for (int block = 600; block < 700; ++block)
            script.step (block, true);
        script.finish();

        EXPECT_TRUE (script.ledger.faults.empty()) << "seed " << seed << "\n" << firstFaults (script.ledger.faults);
        EXPECT_TRUE (script.port.faults.empty()) << "seed " << seed << "\n" << firstFaults (script.port.faults);
        EXPECT_EQ (script.ledger.openCount ([] (int, int) { return true; }), 0) << "seed " << seed;
        int portOpen = 0;
        for (auto& row : script.port.balance)
            for (int b : row)
                portOpen += b;
        EXPECT_EQ (portOpen, 0) << "seed " << seed;
        EXPECT_EQ (script.rig.snapshot().held, 0);
        EXPECT_GT (script.ownNoteOns, 50) << "seed " << seed << ": the script must play chords";
    }
}
