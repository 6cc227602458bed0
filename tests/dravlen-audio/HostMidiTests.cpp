#include "DravlenTestRig.h"

#include <algorithm>

using namespace marvane::dravlen;
using namespace marvane::dravlen::test;
using marvane::ReleaseCause;

namespace
{
constexpr int row = 2, colC = 3;

std::vector<int> noteOnChannels (const std::vector<OutEvent>& events)
{
    std::vector<int> channels;
    for (auto& e : events)
        if (isNoteOn (e.hex))
            channels.push_back (channelOf (e.hex));
    return channels;
}
} // namespace

TEST (DravlenHostMidi, WhatIsTakenAndWhatIsPassedOn)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        bool passed;
    };
    const Case cases[] = {
        { "trigger note", noteOnBytes (1, 60, 100), false },
        { "note below the trigger range", noteOnBytes (1, 5, 100), true },
        { "note above the trigger range", noteOnBytes (1, 110, 100), true },
        { "volume", ccBytes (1, 7, 99), true },
        { "sustain pedal", ccBytes (1, 64, 127), false },
        { "reset controllers", ccBytes (1, 121, 0), true },
        { "slide", ccBytes (1, 74, 20), false },
        { "pitch bend", { 0xE0, 0x00, 0x50 }, false },
        { "program change", { 0xC0, 0x05 }, true },
    };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.run();
        auto out = rig.run ({ { 7, c.bytes } });
        const auto want = toHex (c.bytes.data(), (int) c.bytes.size());
        const auto all = hexes (out);
        EXPECT_EQ (std::count (all.begin(), all.end(), want), c.passed ? 1 : 0) << c.what;
    }

    // With the trigger input off every note passes and none plays a chord.
    Rig rig;
    rig.setParam ("TRIGGERIN", 0);
    auto out = rig.run ({ { 3, noteOnBytes (1, 60, 100) } });
    EXPECT_EQ (Rig::withoutBurst (out), (std::vector<std::string> { "90 3C 64" }));
    EXPECT_EQ (rig.snapshot().held, 0);
    EXPECT_EQ (rig.snapshot().rxch, 1);
}

TEST (DravlenHostMidi, AllNotesOffEndsTheChordAndIsPassedOn)
{
    for (int cc : { 120, 123 })
    {
        Rig rig;
        rig.run ({ { 0, noteOnBytes (1, 72, 100) } });
        rig.takeEvents();
        auto out = rig.run ({ { 20, ccBytes (1, cc, 0) } });
        EXPECT_EQ (only (out, isNoteOff).size(), 3u);
        EXPECT_EQ (countType (rig.takeEvents(), eventNoteOff, causeCode (ReleaseCause::hostAllNotesOff)), 3);
        EXPECT_EQ (out.back().hex, toHex (ccBytes (1, cc, 0).data(), 3)) << "after the note-offs";
        EXPECT_EQ (rig.snapshot().held, 0);
    }
}

TEST (DravlenHostMidi, SlidePressureAndModulationFollowTheHost)
{
    Rig rig;
    rig.run ({ { 0, noteOnBytes (1, 72, 100) } });
    auto out = rig.run ({ { 5, ccBytes (1, 74, 20) }, { 6, { 0xD0, 90 } } });
    // Each change refreshes every voice's expression: three voices, two changes.
    EXPECT_EQ (only (out, [] (const std::string& h) { return h.substr (0, 1) == "B" && h.substr (3, 2) == "4A"; }).size(), 6u);
    auto hex = hexes (out);
    EXPECT_NE (std::find (hex.begin(), hex.end(), "D3 5A"), hex.end());
    EXPECT_NE (std::find (hex.begin(), hex.end(), "B3 4A 14"), hex.end());
}

TEST (DravlenHostMidi, HostBendMovesAHeldTriggerAfterThreeQuarters)
{
    Rig rig;
    rig.run ({ { 0, noteOnBytes (1, 60, 100) } });
    const int column = rig.snapshot().activeColumn;
    // +0.5 semitone: nothing; +2 semitones on channel 1 (range 2): trigger 62.
    rig.run ({ { 0, { 0xE0, 0x00, 0x50 } } });
    EXPECT_EQ (rig.snapshot().activeColumn, column);
    rig.run ({ { 0, { 0xE0, 0x7F, 0x7F } } });
    EXPECT_EQ (rig.snapshot().rootPc, 2);
    EXPECT_EQ (rig.snapshot().activeRow, 3);
}

TEST (DravlenHostMidi, HostNotesOnMemberChannelsKeepThemFromTheChord)
{
    Rig rig;
    rig.setParam ("TRIGGERIN", 0);
    // The master channel's notes reserve nothing.
    rig.run ({ { 0, noteOnBytes (3, 60, 100) }, { 0, noteOnBytes (1, 62, 100) } });
    rig.touch (1, 0, row, colC);
    auto out = rig.run();
    EXPECT_EQ (noteOnChannels (out), (std::vector<int> { 2, 4, 5 }));

    // A release of everything keeps the host note's channel reserved.
    rig.processor.reset();
    rig.run();
    rig.touch (2, 0, row, colC);
    EXPECT_EQ (noteOnChannels (rig.run()), (std::vector<int> { 2, 4, 5 }));

    // So does a re-prepare.
    rig.processor.prepareToPlay (44100.0, 512);
    rig.run();
    rig.touch (4, 0, row, colC);
    EXPECT_EQ (noteOnChannels (rig.run()), (std::vector<int> { 2, 4, 5 }));

    // Free again once the host lets go.
    rig.processor.reset();
    rig.run ({ { 0, noteOffBytes (3, 60) } });
    rig.touch (3, 0, row, colC);
    EXPECT_EQ (noteOnChannels (rig.run()), (std::vector<int> { 2, 3, 4 }));
}

TEST (DravlenHostMidi, NoteOffsGoWhereTheirNoteOnsWent)
{
    // Passed through, then the trigger input switched on: the note-off still passes.
    {
        Rig rig;
        rig.setParam ("TRIGGERIN", 0);
        rig.run ({ { 0, noteOnBytes (1, 60, 100) } });
        rig.setParam ("TRIGGERIN", 1);
        auto out = rig.run ({ { 0, noteOffBytes (1, 60) } });
        EXPECT_EQ (Rig::withoutBurst (out), (std::vector<std::string> { "80 3C 00" }));
        EXPECT_EQ (rig.snapshot().held, 0);
    }
    // Taken as a trigger, then the trigger input switched off: the note-off ends the chord.
    {
        Rig rig;
        rig.run ({ { 0, noteOnBytes (1, 60, 100) } });
        rig.setParam ("TRIGGERIN", 0);
        auto out = rig.run ({ { 0, noteOffBytes (1, 60) } });
        for (auto& e : out)
            EXPECT_NE (e.hex, "80 3C 00") << "never passed on";
        EXPECT_EQ (rig.snapshot().held, 0);
        EXPECT_EQ (countType (rig.takeEvents(), eventNoteOff, causeCode (ReleaseCause::gestureEnded)), 4);
    }
}

TEST (DravlenBlock, StallReleasesAndResendsTheConfigurationButNotOffline)
{
    for (bool offline : { false, true })
    {
        Rig rig;
        rig.processor.setNonRealtime (offline);
        rig.run ({ { 0, noteOnBytes (1, 72, 100) } });
        rig.touch (9, 0, row, colC + 1);
        rig.takeEvents();
        rig.nowMs += 600.0;
        auto out = rig.run();
        const auto events = rig.takeEvents();
        const auto all = hexes (out);
        const bool burst = std::find (all.begin(), all.end(), "BF 64 7F") != all.end();
        EXPECT_EQ (burst, ! offline);
        EXPECT_EQ (countType (events, eventNoteOff, causeCode (ReleaseCause::bypass)), offline ? 0 : 3);
        // Queued touches are dropped with the stall.
        EXPECT_EQ (rig.snapshot().activeColumn, offline ? colC + 1 : -1) << offline;
    }
}

TEST (DravlenBlock, BypassReleasesOnceThenPassesMidiUnchanged)
{
    for (bool hostBypass : { true, false })
    {
        Rig rig;
        rig.run ({ { 0, noteOnBytes (1, 72, 100) } });
        rig.takeEvents();
        if (! hostBypass)
            rig.setParam ("BYPASS", 1);
        auto first = rig.run ({ { 4, noteOnBytes (1, 60, 100) }, { 5, ccBytes (1, 123, 0) } }, hostBypass);
        EXPECT_EQ (hexes (first), (std::vector<std::string> { "81 24 00", "82 40 00", "83 43 00", "90 3C 64", "B0 7B 00" }));
        EXPECT_EQ (countType (rig.takeEvents(), eventNoteOff, causeCode (ReleaseCause::bypass)), 3);

        auto later = rig.run ({ { 9, noteOffBytes (1, 60) } }, hostBypass);
        EXPECT_EQ (hexes (later), (std::vector<std::string> { "80 3C 00" }));
        EXPECT_TRUE (rig.takeEvents().empty());
    }
}

TEST (DravlenBlock, StateLoadAndRePrepareEndSoundingNotesOnce)
{
    for (bool rePrepare : { false, true })
    {
        Rig rig;
        rig.setParam ("PORTMODE", 1);
        rig.run ({});
        rig.touch (1, 0, row, colC);
        rig.run();
        rig.takeEvents();
        rig.takePort();
        if (rePrepare)
        {
            rig.processor.prepareToPlay (44100.0, 512);
        }
        else
        {
            juce::MemoryBlock state;
            rig.processor.getStateInformation (state);
            rig.processor.setStateInformation (state.getData(), (int) state.getSize());
        }
        auto out = rig.run();
        auto offs = only (out, isNoteOff);
        std::sort (offs.begin(), offs.end());
        EXPECT_EQ (offs, (std::vector<std::string> { "81 24 00", "82 40 00", "83 43 00" })) << rePrepare;
        EXPECT_EQ (countType (rig.takeEvents(), eventNoteOff, causeCode (ReleaseCause::panic)), 3);
        auto port = rig.takePort();
        EXPECT_EQ (std::count_if (port.begin(), port.end(), isNoteOff), 3) << "the recording ends them too";
        EXPECT_TRUE (only (rig.run(), isNoteOff).empty());
        EXPECT_EQ (rig.snapshot().held, 0);
    }
}

TEST (DravlenBlock, EditorClosingEndsTheTouchedChord)
{
    Rig rig;
    rig.touch (1, 0, row, colC);
    rig.run();
    rig.takeEvents();
    std::unique_ptr<juce::AudioProcessorEditor> (rig.processor.createEditor()).reset();
    rig.run();
    EXPECT_EQ (countType (rig.takeEvents(), eventNoteOff, causeCode (ReleaseCause::gestureEnded)), 3);
    // The finger's later lift does nothing more.
    rig.touch (1, 2, row, colC);
    EXPECT_TRUE (only (rig.run(), isNoteOff).empty());
}

namespace
{
std::vector<std::string> noteMessages (const std::vector<OutEvent>& events)
{
    std::vector<std::string> out;
    for (auto& e : events)
        if (isNoteOn (e.hex) || isNoteOff (e.hex))
            out.push_back (e.hex);
    std::sort (out.begin(), out.end());
    return out;
}
} // namespace

// Controller 121 lifts the pedal: a trigger chord only the pedal held ends there, not with the
// next chord or a panic.
TEST (DravlenHostMidi, ResetControllersEndsTheChordThePedalHeld)
{
    Rig rig;
    rig.run ({ { 0, noteOnBytes (1, 72, 100) }, { 1, ccBytes (1, 64, 127) } });
    rig.run ({ { 0, noteOffBytes (1, 72) } });
    rig.run();
    ASSERT_EQ (rig.snapshot().held, 3) << "the pedal holds the chord";
    rig.takeEvents();

    auto out = rig.run ({ { 5, ccBytes (1, 121, 0) } });
    EXPECT_EQ (noteMessages (out), (std::vector<std::string> { "81 24 00", "82 40 00", "83 43 00" }));
    EXPECT_EQ (countType (rig.takeEvents(), eventNoteOff, causeCode (ReleaseCause::sustainReleased)), 3);
    EXPECT_EQ (out.back().hex, "B0 79 00") << "passed on after the note-offs";
    EXPECT_TRUE (noteMessages (rig.run ({ { 0, ccBytes (1, 64, 0) } })).empty());
    EXPECT_EQ (rig.snapshot().held, 0);
}

// Single-channel output: a host note passed through and a chord voice on the same key are two
// owners of one key at the synthesiser. It is struck once and let go when the last owner lets go.
TEST (DravlenHostMidi, HostNoteAndChordVoiceShareOneKey)
{
    using Lines = std::vector<std::string>;
    for (const bool hostFirst : { true, false })
    {
        SCOPED_TRACE (hostFirst ? "host note first" : "chord first");
        Rig rig;
        rig.setParam ("OUTPUTMODE", 1);
        rig.setParam ("TRIGGERIN", 0);
        rig.run();
        const Input hostOn { { 0, noteOnBytes (1, 64, 100) } }, hostOff { { 0, noteOffBytes (1, 64) } };
        if (hostFirst)
        {
            EXPECT_EQ (noteMessages (rig.run (hostOn)), (Lines { "90 40 64" }));
            rig.touch (1, 0, row, colC);
            EXPECT_EQ (noteMessages (rig.run()), (Lines { "90 24 60", "90 43 60" }));
            EXPECT_TRUE (noteMessages (rig.run (hostOff)).empty()) << "the chord still sounds the key";
            rig.touch (1, 2, row, colC);
            EXPECT_EQ (noteMessages (rig.run()), (Lines { "80 24 00", "80 40 00", "80 43 00" }));
        }
        else
        {
            rig.touch (1, 0, row, colC);
            EXPECT_EQ (noteMessages (rig.run()), (Lines { "90 24 60", "90 40 60", "90 43 60" }));
            EXPECT_TRUE (noteMessages (rig.run (hostOn)).empty());
            rig.touch (1, 2, row, colC);
            EXPECT_EQ (noteMessages (rig.run()), (Lines { "80 24 00", "80 43 00" })) << "the host still holds 64";
            EXPECT_EQ (noteMessages (rig.run (hostOff)), (Lines { "80 40 00" }));
        }
        EXPECT_EQ (rig.snapshot().held, 0);
    }
}

// MPE output: a host note arriving on a member channel a chord voice uses keeps that channel. The
// chord voice there ends first, as a stolen voice: no two notes share the channel's bend, and the
// host note's release cannot end the chord's note (with the same note number) nor stay unheard.
// The recording hears the chord's notes whole and never the host's.
TEST (DravlenHostMidi, HostNoteOnAChordVoicesChannelEndsThatVoiceFirst)
{
    using Lines = std::vector<std::string>;
    auto inOrder = [] (const Lines& hex)
    {
        Lines notes;
        for (auto& h : hex)
            if (isNoteOn (h) || isNoteOff (h))
                notes.push_back (h);
        return notes;
    };
    for (const int note : { 64, 110 }) // the chord voice's note on channel 3, and another
    {
        SCOPED_TRACE (note);
        Rig rig;
        rig.setParam ("PORTMODE", 1); // voiced chords are recorded; every host note passes
        rig.run();
        rig.touch (1, 0, row, colC);
        ASSERT_EQ (inOrder (hexes (rig.run())), (Lines { "91 24 60", "92 40 60", "93 43 60" }));
        rig.takeEvents();
        rig.takePort();

        const auto hostNote = toHex (noteOnBytes (3, note, 90).data(), 3);
        const auto hostNoteOff = toHex (noteOffBytes (3, note).data(), 3);
        EXPECT_EQ (inOrder (hexes (rig.run ({ { 9, noteOnBytes (3, note, 90) } }))), (Lines { "82 40 00", hostNote }));
        const auto events = rig.takeEvents();
        EXPECT_EQ (countType (events, eventNoteOff), 1);
        EXPECT_EQ (countType (events, eventNoteOff, causeCode (ReleaseCause::voiceStolen)), 1);
        EXPECT_EQ (rig.snapshot().held, 2);

        EXPECT_EQ (inOrder (hexes (rig.run ({ { 0, noteOffBytes (3, note) } }))), (Lines { hostNoteOff }));
        rig.touch (1, 2, row, colC);
        EXPECT_EQ (inOrder (hexes (rig.run())), (Lines { "81 24 00", "83 43 00" }));
        EXPECT_EQ (rig.snapshot().held, 0);
        EXPECT_EQ (inOrder (rig.takePort()), (Lines { "82 40 00", "81 24 00", "83 43 00" }));
    }
}

// A note-off (or a note-on of velocity 0) of a key nothing here holds goes through unchanged,
// also in the trigger range and while another trigger holds its chord.
TEST (DravlenHostMidi, NoteOffOfAnUnheldKeyPassesUnchanged)
{
    for (const bool chordHeld : { false, true })
        for (const auto& off : { noteOffBytes (1, 72), noteOnBytes (1, 72, 0), noteOffBytes (3, 5) })
        {
            Rig rig;
            rig.run();
            if (chordHeld)
                rig.run ({ { 0, noteOnBytes (1, 60, 100) } });
            const auto held = rig.snapshot().held;
            ASSERT_EQ (held > 0, chordHeld);
            auto out = rig.run ({ { 9, off } });
            EXPECT_EQ (noteMessages (out), (std::vector<std::string> { toHex (off.data(), 3) })) << chordHeld;
            EXPECT_EQ (rig.snapshot().held, held);
        }
}

// The audio input passes through; only the channels above it are silent.
TEST (DravlenBlock, AudioInputPassesThrough)
{
    const auto previous = juce::PluginHostType::jucePlugInClientCurrentWrapperType;
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_VST3;
    DravlenAudioProcessor processor;
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = previous;
    processor.setClockForTesting ([] { return 1000.0; });
    processor.prepareToPlay (44100.0, 256);
    ASSERT_EQ (processor.getTotalNumInputChannels(), 2);

    juce::AudioBuffer<float> audio (3, 256);
    for (int ch = 0; ch < 3; ++ch)
        juce::FloatVectorOperations::fill (audio.getWritePointer (ch), 0.25f, 256);
    juce::MidiBuffer midi;
    processor.processBlock (audio, midi);
    EXPECT_EQ (audio.getMagnitude (0, 0, 256), 0.25f);
    EXPECT_EQ (audio.getMagnitude (1, 0, 256), 0.25f);
    EXPECT_EQ (audio.getMagnitude (2, 0, 256), 0.0f);
}
