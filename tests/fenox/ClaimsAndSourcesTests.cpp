#include "FenoxTestRig.h"

#include "shared/engine/ReleaseCause.h"

#include <functional>

using namespace marvane::fenox_plugin;
using namespace marvane::fenox_plugin::test;

namespace
{
std::vector<std::string> portMessages (Rig& rig)
{
    juce::MidiBuffer drained;
    rig.processor.getPerformancePort().drainInto (drained, 0.0);
    std::vector<std::string> out;
    for (const auto m : drained)
        out.push_back (toHex (m.data, m.numBytes));
    return out;
}
} // namespace

// Every way of releasing everything keeps the channel of a host note that still sounds: no touch
// takes it and bends the host's note.
TEST (FenoxAudioBlock, ReleaseAllKeepsTheChannelsOfSoundingHostNotes)
{
    struct Case
    {
        const char* what;
        std::function<void (Rig&)> releaseAll;
    };
    const Case cases[] = {
        { "all notes off on another channel", [] (Rig& r) { r.run ({ { 0, cc (3, 123, 0) } }); } },
        { "all sound off on another channel", [] (Rig& r) { r.run ({ { 0, cc (3, 120, 0) } }); } },
        { "panic", [] (Rig& r) { r.processor.reset(); r.run(); } },
        { "gestures ended", [] (Rig& r) { r.processor.requestEndGestures(); r.run(); } },
        { "bypass parameter", [] (Rig& r) { r.setParam (params::bypass, 1); r.run(); r.setParam (params::bypass, 0); r.run(); } },
        { "host bypass", [] (Rig& r) { r.run ({}, true); r.run(); } },
        { "stall", [] (Rig& r) { r.nowMs += 700.0; r.run(); } },
        { "state load",
          [] (Rig& r)
          {
              juce::MemoryBlock state;
              r.processor.getStateInformation (state);
              r.processor.setStateInformation (state.getData(), (int) state.getSize());
              r.run();
          } },
        { "prepare", [] (Rig& r) { r.processor.prepareToPlay (48000.0, 480); r.run(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        rig.run ({ { 0, noteOn (5, 60, 100) } });
        c.releaseAll (rig);
        for (uint32_t id = 1; id <= 16; ++id)
            for (auto& line : rig.play ({ down (id, 0.05f * (float) id) }))
                ASSERT_NE (line[1], '4') << "channel 5 is the host's: " << line;
        EXPECT_EQ (rig.snapshot().held, 14u) << "fourteen channels serve the touches";
    }
}

// The page and a phone number their pointers apart: the same id from both is two touches, and
// neither ends or moves the other's voice.
TEST (FenoxGestureVoices, EditorAndPhoneTouchesWithOneIdStayApart)
{
    Rig rig;
    rig.run();
    rig.processor.pushEditorGesture (down (1, 0.2f));
    rig.processor.pushPhoneGesture (down (1, 0.8f));
    auto out = Rig::withoutBurst (rig.run());
    EXPECT_EQ (std::count_if (out.begin(), out.end(), [] (auto& l) { return l[0] == '9'; }), 2);
    EXPECT_EQ (std::count_if (out.begin(), out.end(), [] (auto& l) { return l[0] == '8'; }), 0);

    rig.processor.pushPhoneGesture (up (1));
    out = Rig::withoutBurst (rig.run());
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0].substr (0, 2), "82") << "the phone's voice, on channel 3";

    rig.processor.pushEditorGesture (move (1, 0.3f));
    out = Rig::withoutBurst (rig.run());
    ASSERT_FALSE (out.empty());
    EXPECT_EQ (out[0].substr (0, 2), "E1") << "the editor's touch still moves its voice";
    EXPECT_EQ (rig.snapshot().held, 1u);
}

// The port hears only whole notes, whenever "Record This Instance" changes.
TEST (FenoxAudioBlock, PerformancePortHearsWholeNotesAcrossRecordingSwitches)
{
    for (const bool recordingAtStart : { true, false })
    {
        SCOPED_TRACE (recordingAtStart ? "switched off mid-note" : "switched on mid-note");
        Rig rig;
        rig.setParam (params::sendPort, recordingAtStart ? 1.0f : 0.0f);
        rig.run();
        rig.play ({ down (1, 0.5f) });
        rig.setParam (params::sendPort, recordingAtStart ? 0.0f : 1.0f);
        rig.play ({ up (1) });
        const auto port = portMessages (rig);
        const auto offs = std::count_if (port.begin(), port.end(), [] (auto& l) { return l[0] == '8'; });
        const auto ons = std::count_if (port.begin(), port.end(), [] (auto& l) { return l[0] == '9'; });
        EXPECT_EQ (ons, recordingAtStart ? 1 : 0);
        EXPECT_EQ (offs, ons);
    }
}

// A note-off (or a note-on of velocity 0) of a key nothing here holds goes through unchanged,
// on the master or a member channel, with a touch sounding and the pedal up or down, and after a
// release-all: the synthesiser may hold the key from a time the instrument did not see.
TEST (FenoxAudioBlock, NoteOffOfAnUnheldKeyPassesUnchanged)
{
    for (const bool pedal : { false, true })
        for (const auto& off : { noteOff (1, 72), noteOn (1, 72, 0), noteOff (6, 48) })
        {
            SCOPED_TRACE (toHex (off.data(), 3) + (pedal ? ", pedal down" : ""));
            Rig rig;
            rig.play ({ down (1, 0.4f) });
            if (pedal)
                rig.run ({ { 0, cc (1, 64, 127) } });
            EXPECT_EQ (rig.play ({}, { { 9, off } }), (std::vector<std::string> { toHex (off.data(), 3) }));
            EXPECT_EQ (rig.snapshot().voiceCount, 1u) << "the touch plays on";
        }

    Rig rig;
    rig.run ({ { 0, noteOn (5, 60, 100) } });
    rig.run ({ { 0, cc (1, 123, 0) } });
    EXPECT_EQ (rig.play ({}, { { 0, noteOff (5, 60) } }), (std::vector<std::string> { "84 3C 00" }));
}

// A host note arriving on a member channel a touch's voice uses keeps that channel. The voice
// there ends first, as a stolen voice, also when only the pedal holds it: no two notes share the
// channel's bend, and the host note's release cannot end the touch's note (with the same note
// number). The recording hears the touch's note whole and never the host's.
TEST (FenoxAudioBlock, HostNoteOnATouchsChannelEndsThatVoiceFirst)
{
    auto notes = [] (const std::vector<std::string>& lines)
    {
        Lines out;
        for (auto& l : lines)
            if (l[0] == '8' || l[0] == '9')
                out.push_back (l);
        return out;
    };
    for (const int note : { 60, 72 }) // the voice's note, and another
        for (const bool pedal : { false, true })
        {
            SCOPED_TRACE (std::to_string (note) + (pedal ? ", held by the pedal" : ", finger down"));
            Rig rig;
            rig.run();
            ASSERT_EQ (notes (rig.play ({ down (1, 0.5f) })), (Lines { "91 3C 40" }));
            if (pedal)
            {
                rig.run ({ { 0, cc (1, 64, 127) } });
                rig.play ({ up (1) });
            }
            portMessages (rig);
            rig.takeEvents();

            const auto hostNote = toHex (noteOn (2, note, 90).data(), 3);
            const auto hostNoteOff = toHex (noteOff (2, note).data(), 3);
            EXPECT_EQ (notes (Rig::withoutBurst (rig.run ({ { 7, noteOn (2, note, 90) } }))), (Lines { "81 3C 40", hostNote }));
            EXPECT_EQ (rig.takeReleaseCauses(), (std::vector<int> { (int) marvane::toCode (marvane::ReleaseCause::voiceStolen) }));
            EXPECT_EQ (rig.snapshot().held, 0u);

            EXPECT_EQ (notes (Rig::withoutBurst (rig.run ({ { 0, noteOff (2, note) } }))), (Lines { hostNoteOff }));
            EXPECT_TRUE (notes (rig.play ({ up (1) }, { { 0, cc (1, 64, 0) } })).empty()) << "nothing ends twice";
            EXPECT_EQ (notes (portMessages (rig)), (Lines { "81 3C 40" }));
        }
}

// Touches queued before a block act at its first sample, before the host's events of the block: a
// touch cannot take the channel of a host note that still sounds at that sample, and so the host
// note's release later in the block cannot end the touch's note.
TEST (FenoxAudioBlock, TouchesActBeforeTheHostEventsOfTheirBlock)
{
    Rig rig;
    rig.run ({ { 0, noteOn (2, 60, 90) } });
    rig.processor.pushEditorGesture (down (1, 0.5f));
    const auto out = rig.run ({ { 200, noteOff (2, 60) } });
    std::vector<std::string> notes;
    for (auto& e : out)
        if (e.hex[0] == '8' || e.hex[0] == '9')
            notes.push_back (std::to_string (e.sample) + ": " + e.hex);
    EXPECT_EQ (notes, (Lines { "0: 92 3C 40", "200: 81 3C 00" })) << "the touch's voice on channel 3";
    EXPECT_EQ (rig.snapshot().held, 1u);
}
