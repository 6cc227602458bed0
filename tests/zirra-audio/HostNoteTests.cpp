#include "ZirraTestRig.h"

#include "shared/engine/ReleaseCause.h"

#include <functional>

using namespace marvane::zirra;
using namespace marvane::zirra::test;
using marvane::ReleaseCause;

namespace
{
using Lines = std::vector<std::string>;

Lines noteMessages (const std::vector<OutEvent>& events)
{
    Lines out;
    for (auto& e : events)
        if (e.hex[0] == '8' || e.hex[0] == '9')
            out.push_back (e.hex);
    return out;
}

std::vector<int> noteOffCauses (Rig& rig)
{
    std::vector<int> causes;
    for (auto& e : rig.takeEvents())
        if (e.type == eventNoteOff)
            causes.push_back (e.cause);
    return causes;
}
} // namespace

// Host MPE input keeps the member channel it arrives on. A note of the instrument's own there
// ends first, as a stolen voice: no two notes share the channel's bend, and the host note's
// release cannot silence the other (here with the same note number).
TEST (ZirraHostMpe, InputOnAMemberChannelEndsTheOwnNoteThereFirst)
{
    struct Case
    {
        const char* what;
        std::function<void (Rig&)> start; // plays one own note, on channel 2
    };
    const Case cases[] = {
        { "channel-1 key", [] (Rig& r) { r.run ({ { 0, noteOnBytes (1, 60, 100) } }); } },
        { "harp string", [] (Rig& r) { r.processor.pushHarpStrike ({ 0, 100 }); r.run(); } },
        { "bass note", [] (Rig& r) { r.processor.pushBassRequest ({ 0, 100 }); r.run(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        rig.run();
        c.start (rig);
        rig.takeEvents();

        const auto out = noteMessages (rig.run ({ { 4, noteOnBytes (2, 60, 90) } }));
        ASSERT_EQ (out.size(), 2u);
        EXPECT_EQ (out[0].substr (0, 3), "81 ") << "the own note on channel 2 ends first";
        EXPECT_EQ (out[1], "91 3C 5A");
        EXPECT_EQ (noteOffCauses (rig), (std::vector<int> { (int) marvane::toCode (ReleaseCause::voiceStolen) }));

        EXPECT_EQ (noteMessages (rig.run ({ { 0, noteOffBytes (2, 60) } })), (Lines { "81 3C 00" }));
        for (int i = 0; i < 60; ++i) // past the harp note's length: nothing ends twice
            ASSERT_TRUE (noteMessages (rig.run()).empty()) << "block " << i;
        EXPECT_EQ (rig.snapshot().held, 0u);
    }
}

// A host bend moves the notes of its own input channel only, also on a member channel that
// another input channel's note played before.
TEST (ZirraHostMpe, BendMovesOnlyTheNotesOfItsInputChannel)
{
    auto bends = [] (const std::vector<OutEvent>& events)
    {
        Lines out;
        for (auto& e : events)
            if (e.hex[0] == 'E')
                out.push_back (e.hex);
        return out;
    };
    Rig rig;
    rig.run();
    ASSERT_EQ (noteMessages (rig.run ({ { 0, noteOnBytes (1, 60, 100) } })), (Lines { "91 3C 64" }));
    EXPECT_EQ (bends (rig.run ({ { 0, { 0xE0, 0x00, 0x60 } } })), (Lines { "E1 2B 41" }));
    rig.run ({ { 0, noteOffBytes (1, 60) }, { 1, { 0xE0, 0x00, 0x40 } } });
    ASSERT_EQ (noteMessages (rig.run ({ { 0, noteOnBytes (2, 62, 100) } })), (Lines { "91 3E 64" }));

    EXPECT_TRUE (bends (rig.run ({ { 0, { 0xE0, 0x00, 0x60 } } })).empty()) << "channel 1 owns no note now";
    EXPECT_EQ (bends (rig.run ({ { 0, { 0xE1, 0x00, 0x48 } } })), (Lines { "E1 00 48" })); // 600 cents, passed on
    rig.takeEvents();
}

// Two keys of one member channel that sound one output note are two note-ons: a re-prepare owes
// both their note-offs, and the view hears both end.
TEST (ZirraHostMpe, RePrepareOwesANoteOffPerNoteOn)
{
    Rig rig;
    rig.setParam ("A4HZ", 460.0f); // keys 126 and 127 both land on note 127
    rig.run();
    ASSERT_EQ (noteMessages (rig.run ({ { 0, noteOnBytes (2, 126, 100) }, { 1, noteOnBytes (2, 127, 100) } })),
               (Lines { "91 7F 64", "91 7F 64" }));
    rig.takeEvents();

    rig.processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (noteMessages (rig.run()), (Lines { "81 7F 00", "81 7F 00" }));
    EXPECT_EQ (noteOffCauses (rig).size(), 2u);
}

// A note-off (or a note-on of velocity 0) of a key nothing here holds goes through unchanged,
// pedal up or down: the synthesiser may hold it from a time the instrument did not see.
TEST (ZirraAudioBlock, NoteOffOfAnUnheldKeyPassesUnchanged)
{
    for (const bool pedal : { false, true })
        for (const auto& off : { noteOffBytes (1, 72), noteOnBytes (1, 72, 0), noteOffBytes (4, 48) })
        {
            Rig rig;
            rig.run ({ { 0, noteOnBytes (1, 60, 100) } });
            if (pedal)
                rig.run ({ { 0, ccBytes (1, 64, 127) } });
            EXPECT_EQ (noteMessages (rig.run ({ { 9, off } })), (Lines { toHex (off.data(), 3) })) << pedal;
            EXPECT_EQ (rig.snapshot().held, 1u) << "key 60 plays on";
        }

    // After a release-all the key's own note-off finds nothing held either.
    Rig rig;
    rig.run ({ { 0, noteOnBytes (1, 60, 100) } });
    rig.run ({ { 0, ccBytes (1, 123, 0) } });
    EXPECT_EQ (noteMessages (rig.run ({ { 0, noteOffBytes (1, 60) } })), (Lines { "80 3C 00" }));
}
