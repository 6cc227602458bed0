/*
 * Checks the timing, pitch bend and strum arithmetic of chord changes. The glide tests use plain
 * values and a voice table stepped by advance, which reports a bend through a callback when it
 * changes. The roll tests drive ChordRoll like an audio callback: roll hands over the notes due at
 * once, then fire runs once per block and delivers the delayed ones. playRoll wraps that loop and
 * turns block positions into absolute samples, so onsets compare across block sizes.
 */
#include "dravlen/GlideRoll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

using namespace marvane::dravlen;

TEST (Glide, TimesFromParameters)
{
    // Milliseconds times a percentage, returned in seconds: 1000 ms at 12 percent gives 0.12.
    // Results stop at 4 s for a glide and stay within 0.01 to 2 s for a roll.
    EXPECT_DOUBLE_EQ (glide::glideTime (1000, 12), 0.12);
    EXPECT_DOUBLE_EQ (glide::glideTime (1000, 0), 0.0);
    EXPECT_DOUBLE_EQ (glide::glideTime (9000, 100), 4.0);
    EXPECT_DOUBLE_EQ (glide::glideTime (-5, 50), 0.0);
    EXPECT_DOUBLE_EQ (glide::rollTime (300), 0.3);
    EXPECT_DOUBLE_EQ (glide::rollTime (5), 0.01);
    EXPECT_DOUBLE_EQ (glide::rollTime (3000), 2.0);
}

TEST (Glide, EaseAndPitch)
{
    EXPECT_DOUBLE_EQ (glide::ease (0.0), 0.0);
    // The curve is cubic and symmetric about the middle: 4 * 0.25^3 = 0.0625 going in, 1 - 4 *
    // 0.25^3 = 0.9375 coming out.
    EXPECT_DOUBLE_EQ (glide::ease (0.25), 0.0625);
    EXPECT_DOUBLE_EQ (glide::ease (0.5), 0.5);
    EXPECT_DOUBLE_EQ (glide::ease (0.75), 0.9375);
    EXPECT_DOUBLE_EQ (glide::ease (1.0), 1.0);

    ChordVoice v;
    v.active = true;
    v.note = 60;
    v.glideStart = 60.0;
    v.glideTarget = 64;
    const std::pair<double, double> progressPitch[] = { { -0.5, 60.0 }, { 0.0, 60.0 }, { 0.5, 62.0 }, { 0.25, 60.25 }, { 1.0, 64.0 }, { 3.0, 64.0 } };
    for (const auto& [t, p] : progressPitch)
    {
        v.progress = t;
        EXPECT_DOUBLE_EQ (glide::pitch (v), p) << t;
    }
}

TEST (Glide, BendValues)
{
    // 4800 cents span half the 14-bit range, so 100 cents add 8192 / 48 = 170.67, rounded to 171.
    // A full upward bend would reach 16384, one more than 14 bits hold, hence the limit of 16383.
    const std::pair<double, uint32_t> cases[] = { { 0.0, 8192 }, { 100.0, 8363 }, { -100.0, 8021 }, { 400.0, 8875 },
                                                  { 4800.0, 16383 }, { -4800.0, 0 }, { 9000.0, 16383 } };
    for (const auto& [cents, bend] : cases)
        EXPECT_EQ (glide::bendValue (cents), bend) << cents;

    // Cents are stored at index channel - 1, so entry 2 belongs to channel 3. Channels 0 and 17
    // lie outside 1..16 and read as centre.
    BendTable table {};
    table[2] = 100.0;
    EXPECT_EQ (glide::channelBend (table, 3), 8363u);
    EXPECT_EQ (glide::channelBend (table, 0), 8192u);
    EXPECT_EQ (glide::channelBend (table, 17), 8192u);
}

TEST (Glide, WhenAVoiceMayBend)
{
    ChordVoice active;
    active.active = true;
    active.note = 60;
    struct Case { bool wanted, isActive, single; int degrees, note; bool expected; };
    const Case cases[] = {
        { true, true, false, 0, 64, true },
        { true, true, false, 0, 108, true },  // 48 semitones is the edge of the bend range
        { true, true, false, 0, 12, true },
        { true, true, false, 0, 109, false }, // beyond it: retriggered
        { false, true, false, 0, 64, false },
        { true, false, false, 0, 64, false },
        { true, true, true, 0, 64, false },   // single channel never bends
        { true, true, false, 7, 64, false },  // scale degrees never bend
    };
    for (const auto& c : cases)
    {
        ChordVoice v = active;
        v.active = c.isActive;
        EXPECT_EQ (glide::mayGlide (c.wanted, v, c.single, c.degrees, c.note), c.expected) << c.note;
    }
}

TEST (Glide, AdvanceBendsOncePerChangeAndArrives)
{
    ChordVoices voices {};
    BendTable table {};
    auto& v = voices[1];
    v.active = true;
    v.channel = 3;
    v.note = 60;
    v.glideTarget = 60;
    v.progress = 1.0;
    glide::beginGlide (v, 64);
    EXPECT_DOUBLE_EQ (v.glideStart, 60.0);

    std::vector<std::pair<int, uint32_t>> sent;
    auto record = [&] (int channel, uint32_t bend) { sent.emplace_back (channel, bend); };
    // Progress 0.5 puts the voice at 62. The bend is relative to the struck note 60, so 200 cents
    // go out.
    glide::advance (voices, table, 0.5, record);
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0], (std::pair<int, uint32_t> { 3, glide::bendValue (200.0) }));

    // A new glide from the middle starts where the voice is now.
    glide::beginGlide (v, 62);
    EXPECT_DOUBLE_EQ (v.glideStart, 62.0);
    glide::advance (voices, table, 0.3, record); // 62 -> 62: no change of bend
    EXPECT_EQ (sent.size(), 1u);

    // Five steps of 0.4 add up to 2, so progress has to stop at 1. The voice still carries note
    // 60, which makes the final bend 400 cents although this glide covers two semitones.
    glide::beginGlide (v, 64);
    for (int i = 0; i < 5; ++i)
        glide::advance (voices, table, 0.4, record);
    EXPECT_DOUBLE_EQ (v.progress, 1.0);
    EXPECT_EQ (sent.back(), (std::pair<int, uint32_t> { 3, glide::bendValue (400.0) }));
    EXPECT_DOUBLE_EQ (table[2], 400.0);
    const auto count = sent.size();
    glide::advance (voices, table, 0.4, record); // arrived: nothing more
    EXPECT_EQ (sent.size(), count);
}

TEST (Roll, RippleOffsets)
{
    auto offsets = [] (double r, int n, uint32_t seed)
    {
        const auto o = roll::rippleOffsets (r, n, seed);
        return std::vector<double> (o.begin(), o.begin() + n);
    };
    for (const auto& o : offsets (0.0, 4, 7))
        EXPECT_DOUBLE_EQ (o, 0.0);
    // The ripple value picks a shape: 0 starts the notes together, 1/3 runs evenly upward, 1
    // evenly downward, and around 2/3 the order depends on the seed.
    const auto up = offsets (1.0 / 3.0, 3, 7);
    EXPECT_NEAR (up[0], 0.0, 1e-12);
    EXPECT_NEAR (up[1], 0.5, 1e-12);
    EXPECT_NEAR (up[2], 1.0, 1e-12);
    const auto down = offsets (1.0, 3, 7);
    EXPECT_NEAR (down[0], 1.0, 1e-12);
    EXPECT_NEAR (down[1], 0.5, 1e-12);
    EXPECT_NEAR (down[2], 0.0, 1e-12);
    EXPECT_DOUBLE_EQ (offsets (0.8, 1, 3)[0], 0.0);

    // The random middle: offsets in 0..1, the smallest 0, fixed by the seed.
    for (const uint32_t seed : { 1u, 2u, 99u })
    {
        const auto mid = offsets (0.6, 5, seed);
        EXPECT_DOUBLE_EQ (*std::min_element (mid.begin(), mid.end()), 0.0);
        EXPECT_LE (*std::max_element (mid.begin(), mid.end()), 1.0);
        EXPECT_EQ (mid, offsets (0.6, 5, seed));
    }
    EXPECT_NE (offsets (2.0 / 3.0, 5, 1), offsets (2.0 / 3.0, 5, 2));
}

TEST (Roll, Seeds)
{
    ChordRoll roll;
    // With true the seed comes from the position, so the same place repeats its roll and the
    // counter stays at 0. Position 1.0 becomes 960 before a multiplication that wraps at 32 bits.
    EXPECT_EQ (roll.nextSeed (true, 4.5), roll.nextSeed (true, 4.5));
    EXPECT_EQ (roll.nextSeed (true, 1.0), 960u * 2654435761u);
    EXPECT_EQ (roll.counter(), 0u);
    EXPECT_EQ (roll.nextSeed (false, 4.5), 1u);
    EXPECT_EQ (roll.nextSeed (false, 4.5), 2u);
    roll.reset();
    EXPECT_EQ (roll.nextSeed (false, 0.0), 1u);
    EXPECT_EQ (roll::lowbias32 (0), 0u);
}

namespace
{
// pitch is -1 for notes delivered by fire, whose callback carries no pitch.
struct Onset
{
    int slot, note;
    double pitch;
    bool glide;
    long long at; // absolute sample
};

/** Rolls notes at samplePos of the first block, then runs blocks of blockSize; returns every
    onset with its absolute sample position. */
std::vector<Onset> playRoll (const std::vector<RollNote>& notes, double ripple, int blockSize, int samplePos,
                             int blocks = -1, ChordRoll* external = nullptr)
{
    ChordRoll local;
    ChordRoll& roll = external != nullptr ? *external : local;
    std::vector<Onset> onsets;
    if (blocks < 0)
        blocks = 30000 / blockSize + 1;
    long long blockStart = 0;
    // 0.3 s at 44.1 kHz is 13230 samples from first to last note, so an offset of 0.5 lands 6615
    // samples after samplePos.
    roll.roll (notes.data(), static_cast<int> (notes.size()), 5u, ripple, 0.3 * 44100.0, samplePos,
               [&] (int slot, int note, double pitch, bool glide, int pos)
               { onsets.push_back ({ slot, note, pitch, glide, blockStart + pos }); });
    for (int b = 0; b < blocks; ++b)
    {
        // fire also runs for the block in which the roll began, because a delayed note can still
        // fall inside it.
        roll.fire (blockSize, [&] (int slot, int note, bool glide, int pos)
                   {
                       EXPECT_GE (pos, 0);
                       EXPECT_LT (pos, blockSize);
                       onsets.push_back ({ slot, note, -1.0, glide, blockStart + pos });
                   });
        blockStart += blockSize;
    }
    return onsets;
}

std::map<int, long long> onsetByNote (const std::vector<Onset>& onsets)
{
    // A repeated note would keep its last onset, which is why a caller checks the number of onsets
    // separately.
    std::map<int, long long> m;
    for (const auto& o : onsets)
        m[o.note] = o.at;
    return m;
}
} // namespace

TEST (Roll, FullRippleStrumsDownExactlyAcrossBlocks)
{
    const std::vector<RollNote> chord { { 0, 36, -1, false }, { 1, 64, 62, true }, { 2, 67, -1, false } };
    // 441, 6615 and 13230 put a delayed onset exactly on a block boundary, where an off-by-one
    // would show; 64 and 512 put it inside a block, and 20000 holds the whole strum.
    for (const int blockSize : { 64, 441, 512, 6615, 13230, 20000 })
    {
        SCOPED_TRACE (blockSize);
        const auto onsets = playRoll (chord, 1.0, blockSize, 0);
        ASSERT_EQ (onsets.size(), 3u);
        const auto at = onsetByNote (onsets);
        EXPECT_EQ (at.at (67), 0);
        EXPECT_EQ (at.at (64), 6615);
        EXPECT_EQ (at.at (36), 13230);
    }
    // A chord changed in the middle of a block keeps the same spacing from its own sample.
    const auto at = onsetByNote (playRoll (chord, 1.0, 512, 100));
    EXPECT_EQ (at.at (67), 100);
    EXPECT_EQ (at.at (64), 6715);
    EXPECT_EQ (at.at (36), 13330);
}

TEST (Roll, ImmediateNotesAndUpwardStrum)
{
    // Strum order follows pitch, not the order of this list or the slot numbers.
    const std::vector<RollNote> chord { { 2, 67, 65, true }, { 0, 36, 38, false }, { 1, 64, -1, false } };
    const auto now = playRoll (chord, 0.0, 512, 37, 1);
    ASSERT_EQ (now.size(), 3u);
    for (const auto& o : now)
        EXPECT_EQ (o.at, 37);
    // Started now, with the slot's previous note as the glide start, in note order.
    EXPECT_EQ (now[0].note, 36);
    EXPECT_DOUBLE_EQ (now[0].pitch, 38.0);
    EXPECT_EQ (now[2].note, 67);
    EXPECT_TRUE (now[2].glide);

    const auto up = onsetByNote (playRoll (chord, 1.0 / 3.0, 512, 0));
    EXPECT_EQ (up.at (36), 0);
    EXPECT_EQ (up.at (64), 6615);
    EXPECT_EQ (up.at (67), 13230);
}

TEST (Roll, NewChordCancelsUnfiredNotes)
{
    ChordRoll roll;
    const std::vector<RollNote> first { { 0, 36, -1, false }, { 1, 64, -1, false }, { 2, 67, -1, false } };
    const auto early = playRoll (first, 1.0, 4000, 0, 1, &roll); // one block: only the first note
    ASSERT_EQ (early.size(), 1u);
    EXPECT_EQ (early[0].note, 67);
    EXPECT_EQ (std::count_if (roll.entries().begin(), roll.entries().end(), [] (const auto& e) { return e.active; }), 2);

    roll.clearPending();
    int fired = 0;
    // Ten blocks cover 40000 samples, well past the last due time of 13230, so a note that
    // survived clearPending would be counted.
    for (int b = 0; b < 10; ++b)
        fired += roll.fire (4000, [] (int, int, bool, int) {}) ? 1 : 0;
    EXPECT_EQ (fired, 0);

    // Rolling the next chord drops what the earlier one had not sounded yet.
    const std::vector<RollNote> second { { 0, 38, 36, false }, { 3, 70, -1, false } };
    // Leaves 64 and 36 pending again. playRoll restarts its sample clock at 0, so 38 is due at
    // 13240, inside the fourth of the five blocks.
    playRoll (first, 1.0, 4000, 0, 1, &roll);
    const auto later = playRoll (second, 1.0, 4000, 10, 5, &roll);
    std::vector<int> notes;
    for (const auto& o : later)
        notes.push_back (o.note);
    EXPECT_EQ (notes, (std::vector<int> { 70, 38 }));
    EXPECT_EQ (later[1].at, 10 + 13230);
}
