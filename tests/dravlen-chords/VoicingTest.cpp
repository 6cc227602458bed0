/*
 * Checks how a chord from a map becomes notes in a fixed set of voice slots. VoicingParams sets
 * the ranges and options, voiceChord places the chord against the voicing that sounds now, and the
 * result tells for each slot whether it was held, moved, started or dropped. Tests chain chords by
 * passing a result through sounding() into the next call; an empty PreviousVoicing means nothing
 * sounds yet. With seven scale degrees the parameters count white-key steps instead of semitones,
 * so those tests convert before comparing with notes.
 */
#include "dravlen/ChordTables.h"
#include "dravlen/Voicing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

using namespace marvane::dravlen;

namespace
{
const ChordMap& glasshouse() { return builtInChordMap (0); }

// Chromatic, with bass, no spread and voice matching on; tests that vary one of these call make
// directly.
VoicingParams defaults() { return VoicingParams::make (0, true, 0.0, true); }

PreviousVoicing sounding (const VoicingResult& r)
{
    PreviousVoicing p;
    p.notes = r.notes;
    p.bassVoice = r.bassVoice;
    p.valid = r.valid;
    return p;
}

std::vector<int> upperClasses (const VoicingResult& r, int firstUpper)
{
    std::vector<int> classes;
    // Empty slots hold -1 and are skipped, as they have no pitch class. Passing 1 leaves out the
    // bass in slot 0, and sorting makes the comparison independent of which voice took which tone.
    for (int v = firstUpper; v < kVoiceSlots; ++v)
        if (r.notes[static_cast<size_t> (v)] >= 0)
            classes.push_back (r.notes[static_cast<size_t> (v)] % 12);
    std::sort (classes.begin(), classes.end());
    return classes;
}

using Notes = std::array<int, kVoiceSlots>;
} // namespace

TEST (VoicingParams, RangesPerScaleDegreeCount)
{
    const auto chromatic = VoicingParams::make (0, true, 40.0, true);
    EXPECT_EQ (chromatic.bassLow, 33);
    EXPECT_EQ (chromatic.bassHigh, 50);
    EXPECT_EQ (chromatic.bassCenter, 41);
    EXPECT_EQ (chromatic.chordLow, 55);
    EXPECT_EQ (chromatic.chordHigh, 85);
    EXPECT_DOUBLE_EQ (chromatic.center, 66.0);
    EXPECT_EQ (chromatic.modulus, 12);
    EXPECT_FALSE (chromatic.scaleMode);
    EXPECT_DOUBLE_EQ (chromatic.spread, 0.4);

    // These limits are white-key steps, seven to the octave. Step 20 is 2 * 7 + 6, the seventh
    // white key of its octave, so it maps to 2 * 12 + 11 = 35.
    const auto seven = VoicingParams::make (7, true, 0.0, true);
    EXPECT_EQ (seven.bassLow, 20);
    EXPECT_EQ (seven.bassHigh, 30);
    EXPECT_EQ (seven.bassCenter, 25);
    EXPECT_EQ (seven.chordLow, 31);
    EXPECT_EQ (seven.chordHigh, 49);
    EXPECT_DOUBLE_EQ (seven.center, 38.0);
    EXPECT_TRUE (seven.scaleMode);
    EXPECT_EQ (voicing::stepToNote (20), 35);
    EXPECT_EQ (voicing::stepToNote (30), 52);
    EXPECT_EQ (voicing::stepToNote (31), 53);
    EXPECT_EQ (voicing::stepToNote (49), 84);

    EXPECT_DOUBLE_EQ (VoicingParams::make (0, true, 250.0, true).spread, 1.0);
    EXPECT_DOUBLE_EQ (VoicingParams::make (0, true, -5.0, true).spread, 0.0);
}

TEST (VoicingParams, WhiteKeyLadder)
{
    // A black key takes the step of the white key below it; steps map back to white keys.
    const std::pair<int, int> noteSteps[] = { { 60, 35 }, { 61, 35 }, { 62, 36 }, { 66, 38 }, { 71, 41 }, { 0, 0 }, { 11, 6 } };
    for (const auto& [note, step] : noteSteps)
        EXPECT_EQ (voicing::noteToStep (note), step) << note;
    // Negative steps are included because integer division in C++ truncates toward zero: -1 / 7 is
    // 0, while step -1 belongs to the octave below, at -12 + 11 = -1.
    for (int step = -14; step < 70; ++step)
        EXPECT_EQ (voicing::noteToStep (voicing::stepToNote (step)), step) << step;
    EXPECT_EQ (voicing::stepToNote (-1), -1);
}

TEST (VoicingParams, TargetSpan)
{
    for (const double spread : { 0.0, 0.5, 1.0 })
    {
        const auto p = VoicingParams::make (0, true, spread * 100.0, true);
        // Spread blends from the close span to 30 semitones, the width of the range 55..85. Four
        // voices at 0.5 give 12 + 18 * 0.5 = 21; a single voice starts from 0.
        EXPECT_DOUBLE_EQ (voicing::targetSpan (p, 4), 12.0 + 18.0 * spread);
        EXPECT_DOUBLE_EQ (voicing::targetSpan (p, 1), 30.0 * spread);
    }
    EXPECT_DOUBLE_EQ (voicing::targetSpan (VoicingParams::make (7, true, 0.0, true), 3), 4.0);
}

TEST (VoiceChord, FreshChords)
{
    struct Case { const char* what; int row, col; bool bass; Notes notes; };
    // Notes are listed by slot, not by pitch: in Cmaj9 the 59 in slot 2 lies below the 64 in slot
    // 1. With the bass on, the root is left to slot 0; with it off, the root joins the upper
    // voices as 72.
    const Case cases[] = {
        { "C major, bass on", 2, 3, true, { 36, 64, 67, -1, -1 } },
        { "C major, bass off", 2, 3, false, { 64, 67, 72, -1, -1 } },
        { "C6 from trigger 60", 3, 13, true, { 36, 64, 69, 67, -1 } },
        { "Cmaj9", 0, 1, true, { 36, 64, 59, 74, 67 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto r = voiceChord ({}, chordAt (glasshouse(), c.row, c.col), VoicingParams::make (0, c.bass, 0.0, true));
        EXPECT_EQ (r.notes, c.notes);
        EXPECT_TRUE (r.valid);
        EXPECT_EQ (r.bassVoice, c.bass ? 0 : -1);
        const auto count = static_cast<uint32_t> (std::count_if (c.notes.begin(), c.notes.end(), [] (int n) { return n >= 0; }));
        EXPECT_EQ (r.started, count);
        EXPECT_EQ (r.moved + r.held + r.dropped, 0u);
        EXPECT_DOUBLE_EQ (r.movement, 0.35); // only starts
    }
}

TEST (VoiceChord, VoiceMatchingKeepsFourUpperVoices)
{
    const auto cmaj9 = voiceChord ({}, chordAt (glasshouse(), 0, 1), defaults());
    ASSERT_EQ (cmaj9.notes, (Notes { 36, 64, 59, 74, 67 }));

    // G major has two upper tones over its root; the root and the fifth are doubled so four
    // voices keep sounding. B, D and G stay where they are; E steps down to D.
    const auto g = voiceChord (sounding (cmaj9), chordAt (glasshouse(), 2, 2), defaults());
    // Slot by slot from the Cmaj9: the bass goes 36 to 43, seven semitones, slot 1 goes 64 to 62,
    // and the other three stay. That is the total move of 9.
    EXPECT_EQ (g.notes, (Notes { 43, 62, 59, 74, 67 }));
    EXPECT_EQ (g.held, 3u);
    EXPECT_EQ (g.moved, 2u);
    EXPECT_EQ (g.started + g.dropped, 0u);
    EXPECT_EQ (g.totalMove, 7 + 2);
    // The 0.35 is added here as well, although no voice starts or drops, giving about 0.67.
    EXPECT_DOUBLE_EQ (g.movement, 9.0 / 28.0 + 0.35);
    EXPECT_EQ (g.previous, cmaj9.notes);

    // Without voice matching the triad sounds as bass plus two upper notes.
    const auto plain = voiceChord (sounding (cmaj9), chordAt (glasshouse(), 2, 2), VoicingParams::make (0, true, 0.0, false));
    // Only B and D remain above the bass, so two of the four upper voices end.
    EXPECT_EQ (upperClasses (plain, 1), (std::vector<int> { 2, 11 }));
    EXPECT_EQ (plain.dropped, 2u);
}

TEST (VoiceChord, DoublingPrefersRootOrFifthBySpread)
{
    // C6 sounds three upper voices; G major over G has only B and D: one tone is doubled.
    const auto c6 = voiceChord ({}, chordAt (glasshouse(), 3, 13), defaults());
    const auto narrow = voiceChord (sounding (c6), chordAt (glasshouse(), 2, 2), VoicingParams::make (0, true, 0.0, true));
    // Both chords have three upper voices only because of the doubled tone, and the spread of 0 or
    // 0.8 decides which tone that is.
    EXPECT_EQ (upperClasses (narrow, 1), (std::vector<int> { 2, 7, 11 })); // root G added
    const auto wide = voiceChord (sounding (c6), chordAt (glasshouse(), 2, 2), VoicingParams::make (0, true, 80.0, true));
    EXPECT_EQ (upperClasses (wide, 1), (std::vector<int> { 2, 2, 11 })); // fifth D added
}

TEST (VoiceChord, CommonToneIsHeld)
{
    const auto c = voiceChord ({}, chordAt (glasshouse(), 2, 3), defaults());
    const auto am = voiceChord (sounding (c), chordAt (glasshouse(), 5, 0), defaults()); // A minor shares E (and C)
    // The bass falls from 36 to 33 and slot 2 rises from 67 to 72. C sounded in the bass before,
    // so the upper C counts as a move, and E is the one held voice.
    EXPECT_EQ (am.notes, (Notes { 33, 64, 72, -1, -1 }));
    EXPECT_EQ (am.action[1], VoiceAction::held);
    EXPECT_EQ (am.action[0], VoiceAction::moved);
    EXPECT_EQ (am.action[2], VoiceAction::moved);
    EXPECT_EQ (am.started + am.dropped, 0u);
    EXPECT_EQ (am.held, 1u);
}

TEST (VoiceChord, BassSwitchedOffIsVoicedFresh)
{
    const auto withBass = voiceChord ({}, chordAt (glasshouse(), 2, 3), defaults());
    const auto noBass = VoicingParams::make (0, false, 0.0, true);
    // The old voicing has a bass slot that the new parameters lack. The result has to equal one
    // made from an empty PreviousVoicing, so the old notes have no influence on it.
    const auto again = voiceChord (sounding (withBass), chordAt (glasshouse(), 2, 3), noBass);
    EXPECT_EQ (again.notes, voiceChord ({}, chordAt (glasshouse(), 2, 3), noBass).notes);
    EXPECT_EQ (again.bassVoice, -1);
}

TEST (VoiceChord, NothingToPlayDropsEverySoundingVoice)
{
    const auto c = voiceChord ({}, chordAt (glasshouse(), 2, 3), defaults());
    // A copy, so the built-in map that other tests share stays as it is.
    ChordMap broken = glasshouse();
    broken.rows[2].qualityIndex = 50;
    for (const Chord& chord : { chordAt (glasshouse(), 9, 0), chordAt (broken, 2, 3) })
    {
        const auto r = voiceChord (sounding (c), chord, defaults());
        EXPECT_FALSE (r.valid);
        EXPECT_EQ (r.bassVoice, -1);
        EXPECT_EQ (r.notes, (Notes { -1, -1, -1, -1, -1 }));
        EXPECT_EQ (r.dropped, 3u);
        EXPECT_DOUBLE_EQ (r.movement, 0.35);
    }
    // With nothing sounding before, there is nothing to drop either, so movement is 0 instead of
    // 0.35.
    const auto silent = voiceChord ({}, chordAt (glasshouse(), 9, 0), defaults());
    EXPECT_EQ (silent.dropped + silent.started, 0u);
    EXPECT_DOUBLE_EQ (silent.movement, 0.0);
}

TEST (VoiceChord, SameChordAgainHoldsEverything)
{
    const auto c = voiceChord ({}, chordAt (glasshouse(), 0, 1), defaults());
    const auto again = voiceChord (sounding (c), chordAt (glasshouse(), 0, 1), defaults());
    EXPECT_EQ (again.notes, c.notes);
    EXPECT_EQ (again.held, 5u);
    EXPECT_DOUBLE_EQ (again.movement, 0.0);
}

TEST (VoiceChord, ScaleDegreesKeepToWhiteKeys)
{
    const auto seven = VoicingParams::make (7, true, 0.0, true);
    const Chord d = chordAt (glasshouse(), 2, 1); // D major
    ASSERT_EQ (d.rootPc, 2);
    const auto r = voiceChord ({}, d, seven);
    ASSERT_TRUE (r.valid);
    EXPECT_EQ (r.notes[0] % 12, 2); // bass on the step of class 1
    EXPECT_GE (r.notes[0], 35);
    EXPECT_LE (r.notes[0], 52);
    for (const int n : r.notes)
        if (n >= 0)
        {
            const int pc = n % 12;
            EXPECT_TRUE (pc == 0 || pc == 2 || pc == 4 || pc == 5 || pc == 7 || pc == 9 || pc == 11) << n;
            // The upper limit of the chord range, step 49, also covers the bass, whose own limit
            // of 52 is lower.
            EXPECT_LE (n, 84);
        }
    EXPECT_EQ (upperClasses (r, 1), (std::vector<int> { 5, 9 })); // F# lands on F, A stays

    // Moving through a few chords stays on white keys and within the ranges.
    PreviousVoicing prev = sounding (r);
    for (const auto [row, col] : { std::pair { 0, 1 }, { 3, 13 }, { 5, 0 }, { 1, 7 } })
    {
        const auto next = voiceChord (prev, chordAt (glasshouse(), row, col), seven);
        for (const int n : next.notes)
            if (n >= 0)
                EXPECT_EQ (voicing::stepToNote (voicing::noteToStep (n)), n);
        prev = sounding (next);
    }
}

TEST (VoiceChord, MovesStayInRangeAndDistinct)
{
    // Walk every cell of two maps with bass on and off, with and without spread: notes stay in
    // their ranges, never repeat, and the slot actions agree with the counts.
    for (const bool bass : { true, false })
        for (const double spread : { 0.0, 100.0 })
            for (const int mapId : { 0, 11 })
            {
                const auto params = VoicingParams::make (0, bass, spread, true);
                // Starts empty for each combination of settings, then carries over from cell to
                // cell, so all but the first chord are voiced against a sounding one. Columns
                // advance by 5: 0, 5, 10, 15 and 20.
                PreviousVoicing prev;
                for (int row = 0; row < 6; ++row)
                    for (int col = 0; col < 24; col += 5)
                    {
                        const auto r = voiceChord (prev, chordAt (builtInChordMap (mapId), row, col), params);
                        ASSERT_TRUE (r.valid);
                        std::vector<int> seen;
                        for (int v = 0; v < kVoiceSlots; ++v)
                        {
                            const int n = r.notes[static_cast<size_t> (v)];
                            if (n < 0)
                                continue;
                            // Slot 0 is the bass only when the bass is on; otherwise it is an
                            // upper voice with the upper range. The two ranges do not overlap.
                            if (bass && v == 0)
                                EXPECT_TRUE (n >= 33 && n <= 50) << n;
                            else
                                EXPECT_TRUE (n >= 55 && n <= 85) << n;
                            EXPECT_EQ (std::count (seen.begin(), seen.end(), n), 0);
                            seen.push_back (n);
                        }
                        // A dropped slot has note -1 but is not silent, so actions are counted
                        // here rather than notes.
                        EXPECT_EQ (r.held + r.moved + r.started + r.dropped,
                                   static_cast<uint32_t> (std::count_if (r.action.begin(), r.action.end(),
                                                                         [] (VoiceAction a) { return a != VoiceAction::silent; })));
                        EXPECT_LE (r.movement, 1.0);
                        prev = sounding (r);
                    }
            }
}
