#include "ZirraTestRig.h"

#include "tests/common/NoteBalance.h"
#include "zirra/ZirraParameters.h"

#include <random>
#include <set>

using namespace marvane::zirra;
using namespace marvane::zirra::test;
using marvane::test::NoteBalance;

namespace
{
/** A bounded random performance: channel-1 keys and MPE input, pedal, controllers 120, 121 and
    123, bends, harp strikes (with bursts of a full request ring), bass notes, auditions, setting
    changes, recording switched, transport, re-prepares, panics, stalls and both bypass paths. */
struct Script
{
    explicit Script (uint32_t seed) : rng (seed) { rig.processor.setPlayHead (&head); }

    int pick (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); }
    bool chance (int percent) { return pick (0, 99) < percent; }

    /** calm: only playing, none of the release-alls that would mend a hang before the end. */
    void block (bool calm = false)
    {
        Input input;
        int pos = 0; // in time order, so that the script's record of held keys holds
        for (int i = pick (0, 4); i > 0; --i)
        {
            pos = pick (pos, rig.blockSize - 1);
            const int r = pick (0, 19);
            if (r < 6)
            {
                const int ch = chance (60) ? 1 : pick (2, 16), key = pick (24, 100);
                if (held.insert ({ ch, key }).second)
                    input.push_back ({ pos, noteOnBytes (ch, key, pick (1, 127)) });
            }
            else if (r < 11 && ! held.empty())
                lift (input, pos, std::next (held.begin(), pick (0, (int) held.size() - 1)));
            else if (r < 14)
                input.push_back ({ pos, ccBytes (1, 64, chance (50) ? 127 : 0) });
            else if (r < 15)
                input.push_back ({ pos, ccBytes (1, 121, 0) });
            else if (r < 16)
                input.push_back ({ pos, ccBytes (pick (1, 16), chance (50) ? 123 : 120, 0) });
            else
                input.push_back ({ pos, { (uint8_t) (0xE0 | pick (0, 15)), (uint8_t) pick (0, 127), (uint8_t) pick (0, 127) } });
        }
        if (chance (2)) // a burst of keys: struck and let go within one block
            for (int i = 0; i < 40; ++i)
            {
                const int ch = chance (50) ? 1 : pick (2, 16), key = pick (24, 100);
                if (held.count ({ ch, key }) != 0)
                    continue;
                input.push_back ({ rig.blockSize - 2, noteOnBytes (ch, key, 100) });
                input.push_back ({ rig.blockSize - 1, noteOffBytes (ch, key) });
            }

        requests();
        if (! calm)
            settings();
        head.ppq += 0.25;
        if (! calm && chance (2))
            head.playing = ! head.playing;

        const bool hostBypass = hostBypassBlocks > 0;
        if (hostBypassBlocks > 0)
            --hostBypassBlocks;
        rig.run (input, hostBypass);
        hear();
    }

    void lift (Input& input, int pos, std::set<std::pair<int, int>>::iterator it)
    {
        input.push_back ({ pos, chance (50) ? noteOffBytes (it->first, it->second) : noteOnBytes (it->first, it->second, 0) });
        held.erase (it);
    }

    void requests()
    {
        auto& p = rig.processor;
        if (chance (20))
            p.pushHarpStrike ({ pick (0, 60), (uint8_t) pick (1, 127) });
        if (chance (1))
            for (int i = 0; i < 256; ++i) // the whole request ring in one block
                p.pushHarpStrike ({ pick (0, 48), 100 });
        if (chance (8))
            p.pushBassRequest ({ pick (-1, 6), pick (1, 127) });
        if (chance (5))
            p.pushAuditionRequest ({ chance (25) ? -1.0 : pick (0, 12700) * 1.0, (uint8_t) pick (1, 127) });
    }

    void settings()
    {
        if (chance (6))
        {
            static const char* ids[] = { params::tonic,      params::scale,     params::blackKeys, params::a4Hz,
                                         params::harpOctaves, params::harpBase, params::harpLength, params::bassOctave,
                                         params::sendPort };
            auto* param = rig.processor.getParameterState().getParameter (ids[pick (0, 8)]);
            param->setValueNotifyingHost ((float) pick (0, 100) / 100.0f);
        }
        if (chance (2))
            bypass = ! bypass;
        rig.setParam (params::bypass, bypass ? 1.0f : 0.0f);
        if (chance (2))
            hostBypassBlocks = pick (1, 3);
        if (chance (1))
            rig.processor.prepareToPlay (rig.sampleRate, rig.blockSize);
        if (chance (1))
            rig.processor.reset();
        if (chance (1))
            rig.nowMs += 700.0; // the host stalled
    }

    void hear()
    {
        output.hear (rig.midi);
        marvane::test::hearPort (rig.processor.getPerformancePort(), port);
        rig.takeEvents();
    }

    /** Ends as a player does: every key let go, the pedal up, the bass and the audition released,
        and the harp strings left to ring out. No panic. */
    void finish()
    {
        bypass = false;
        rig.setParam (params::bypass, 0.0f);
        hostBypassBlocks = 0;
        Input input;
        while (! held.empty())
            lift (input, 0, held.begin());
        input.push_back ({ 1, ccBytes (1, 64, 0) });
        rig.processor.pushBassRequest ({ -1, 100 });
        rig.processor.pushAuditionRequest ({ -1.0, 100 });
        rig.run (input);
        hear();
        for (int i = 0; i < 400; ++i) // longer than the longest harp note
        {
            rig.run();
            hear();
        }
    }

    std::mt19937 rng;
    Rig rig;
    FakePlayHead head;
    NoteBalance output, port;
    std::set<std::pair<int, int>> held; // (channel, key) the player holds down
    bool bypass = false;
    int hostBypassBlocks = 0;
};
} // namespace

// Whatever the player, the page and the host do, once the player lets go of everything the
// synthesiser and the performance port hold no note: every note-on had exactly one note-off.
TEST (ZirraNoteBalance, EveryNoteOnEndsOnceWhenThePlayerLetsGo)
{
    for (uint32_t seed = 1; seed <= 16; ++seed)
    {
        SCOPED_TRACE (seed);
        Script script (seed);
        script.rig.run();
        for (int i = 0; i < 500; ++i)
            script.block();
        script.bypass = false;
        script.rig.setParam (params::bypass, 0.0f);
        for (int i = 0; i < 100; ++i)
            script.block (true);
        script.finish();

        EXPECT_EQ (script.output.openCount(), 0) << script.output.openList();
        EXPECT_EQ (script.port.openCount(), 0) << script.port.openList();
        EXPECT_EQ (script.port.strays, 0) << "the port heard a note-off without its note-on";
        EXPECT_EQ (script.rig.snapshot().held, 0u);
        EXPECT_GT (script.output.noteOns, 500) << "the script must play";
        EXPECT_GT (script.port.noteOns, 10) << "and record";
    }
}
