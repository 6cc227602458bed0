/*
 * Chooses a pitch for the bass and the upper voices of a chord so that the voices already sounding
 * move little. voiceChord turns the previous notes into steps (semitones, or white keys in scale
 * mode), picks the bass, picks the upper tones and leaves common tones where they are. Through
 * Search it then tries the pairings of the other tones with the other voices and adjusts their
 * octaves. Last, it compares each slot with its earlier step to report what started, moved, held
 * or dropped. Search changes nothing between calls, works in fixed-size arrays and uses -1 for no
 * step.
 */
#include "dravlen/Voicing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace marvane::dravlen
{
namespace
{
// A black key shares the step of the white key below it, so the trip to steps and back loses it:
// note 61 becomes step 35, and step 35 becomes note 60.
constexpr std::array<int, 12> kWhiteStep { 0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6 };
constexpr std::array<int, 7> kWhiteNote { 0, 2, 4, 5, 7, 9, 11 };
// Bounds the exhaustive searches: five tones with four octave choices each make at most 4^5 = 1024
// combinations.
constexpr int kMaxCandidates = 4;

int positiveMod (int value, int modulus)
{
    // The remainder in C++ takes the sign of the dividend: -1 % 12 is -1, which becomes 11 here.
    // Classes are therefore never negative, which leaves -1 free to mean no class.
    const int r = value % modulus;
    return r < 0 ? r + modulus : r;
}

int floorDiv (int value, int divisor)
{
    // Taking the remainder off first makes the division exact, so it rounds down below zero too:
    // -1 by 12 gives (-1 - 11) / 12 = -1, where plain division gives 0.
    return (value - positiveMod (value, divisor)) / divisor;
}

/** Up to five step values with their count; the search's working sets. */
struct StepList
{
    std::array<int, 10> v {};
    int n = 0;

    // There is no check for room. The lists stay within the array because each upper tone enters a
    // list at most once.
    void add (int x) noexcept { v[static_cast<size_t> (n++)] = x; }
    bool contains (int x) const noexcept
    {
        for (int i = 0; i < n; ++i)
            if (v[static_cast<size_t> (i)] == x)
                return true;
        return false;
    }
};

class Search
{
public:
    // The parameters are kept by reference and must outlive the search. A modulus below 1 is
    // raised to 1 because positiveMod divides by it.
    explicit Search (const VoicingParams& p) : params (p), u (std::max (p.modulus, 1)) {}

    int toStep (int note) const noexcept { return params.scaleMode ? voicing::noteToStep (note) : note; }
    int toNote (int step) const noexcept { return params.scaleMode ? voicing::stepToNote (step) : step; }
    int classOfStep (int step) const noexcept { return positiveMod (step, u); }
    int classOfPc (int pc) const noexcept { return classOfStep (toStep (positiveMod (pc, 12))); }
    double spread() const noexcept { return std::clamp (params.spread, 0.0, 1.0); }

    // Weighs the distance to the centre at 0.35 per step against the distance to the previous bass
    // at 1 per step. With range 20 to 30, centre 25 and modulus 7, class 0 offers steps 21 and 28.
    // With no previous bass they cost 1.4 and 1.05, so 28 wins; after step 23 they cost 3.4 and
    // 6.05, so 21 wins. The lowest step wins a tie, and -1 means the range has no step of the
    // class.
    int chooseBassNote (int cls, int prevBass) const noexcept
    {
        int best = -1;
        double bestCost = 0.0;
        for (int x = params.bassLow; x <= params.bassHigh; ++x)
        {
            if (classOfStep (x) != cls)
                continue;
            const double cost = std::abs (x - params.bassCenter) * 0.35 + (prevBass >= 0 ? std::abs (x - prevBass) : 0);
            if (best < 0 || cost < bestCost)
            {
                best = x;
                bestCost = cost;
            }
        }
        return best;
    }

    // Lower ranks are chosen first, so when voices are short the fifth and the root give way
    // before the third and the seventh. Intervals 0, 4, 7, 10 with two voices keep 4 and 10.
    static int toneRank (int interval) noexcept
    {
        switch (interval % 12)
        {
            case 3: case 4: return 0;
            case 9: case 10: case 11: return 1;
            case 1: case 2: return 2;
            case 7: return 3;
            case 0: return 4;
            default: return 5;
        }
    }

    // Fills tones with distinct classes in order of rank and returns how many it found, which can
    // be fewer than desired. The excluded class is the one the bass already plays; -1 excludes
    // nothing.
    int chooseChordTones (const Chord& chord, int desired, int excluded, std::array<int, kVoiceSlots>& tones) const noexcept
    {
        struct Record { int rank, interval, cls; };
        std::array<Record, kVoiceSlots> records {};
        int count = 0;
        const int intervals = std::min<int> (chord.quality.count, kVoiceSlots);
        for (int i = 0; i < intervals; ++i)
        {
            const int interval = chord.quality.intervals[static_cast<size_t> (i)];
            const int cls = classOfPc (chord.rootPc + interval);
            if (cls == excluded)
                continue;
            records[static_cast<size_t> (count++)] = { toneRank (interval), interval, cls };
        }
        // Insertion sort by rank, then interval: stable, and no temporary buffer on the audio thread.
        auto before = [] (const Record& a, const Record& b)
        { return a.rank != b.rank ? a.rank < b.rank : a.interval < b.interval; };
        for (int i = 1; i < count; ++i)
            for (int j = i; j > 0 && before (records[static_cast<size_t> (j)], records[static_cast<size_t> (j - 1)]); --j)
                std::swap (records[static_cast<size_t> (j)], records[static_cast<size_t> (j - 1)]);

        int n = 0;
        for (int i = 0; i < count && n < desired; ++i)
        {
            // Different intervals can share a class, such as 2 and 14, or 2 and 3 above C in scale
            // mode, where both land on step 1. Each class is taken once here; doubling is decided
            // later by voiceChord.
            const int cls = records[static_cast<size_t> (i)].cls;
            bool taken = false;
            for (int j = 0; j < n; ++j)
                taken = taken || tones[static_cast<size_t> (j)] == cls;
            if (! taken)
                tones[static_cast<size_t> (n++)] = cls;
        }
        return n;
    }

    // Counts the steps of cls in the chord range, which is how many voices can play that class
    // without sharing a step.
    int capacity (int cls) const noexcept
    {
        int c = 0;
        for (int x = params.chordLow; x <= params.chordHigh; ++x)
            c += classOfStep (x) == cls ? 1 : 0;
        return c;
    }

    /** The lowest steps of cls in the chord range, at most four. */
    int candidates (int cls, std::array<int, kMaxCandidates>& out) const noexcept
    {
        int n = 0;
        for (int x = params.chordLow; x <= params.chordHigh && n < kMaxCandidates; ++x)
            if (classOfStep (x) == cls)
                out[static_cast<size_t> (n++)] = x;
        return n;
    }

    // Divides by the number of steps, and spanTerm reads its first element, so both need a list
    // that is not empty; the cost functions test for that first.
    double meanTerm (const StepList& s) const noexcept
    {
        double sum = 0.0;
        for (int i = 0; i < s.n; ++i)
            sum += s.v[static_cast<size_t> (i)];
        return std::abs (sum / s.n - params.center);
    }

    double spanTerm (const StepList& s) const noexcept
    {
        const auto first = s.v.begin();
        const auto last = s.v.begin() + s.n;
        return std::abs ((*std::max_element (first, last) - *std::min_element (first, last)) - voicing::targetSpan (params, s.n));
    }

    // Movement costs 1 per step whatever the spread. As spread goes from 0 to 1, the weight of the
    // centre falls from 0.4 to 0.12 and that of the span rises from 0.28 to 1.6. shapeCost and
    // placeFreshVoicing write out the same weights, so a change here belongs there too, or the
    // stages would judge by different measures.
    double voicingCost (const StepList& placed, int totalMove) const noexcept
    {
        if (placed.n == 0)
            return totalMove;
        const double s = spread();
        return (1.0 - 0.7 * s) * 0.4 * meanTerm (placed) + totalMove + (0.28 + 1.32 * s) * spanTerm (placed);
    }

    double shapeCost (const StepList& placed) const noexcept
    {
        if (placed.n == 0)
            return 0.0;
        const double s = spread();
        return (1.0 - 0.7 * s) * 0.4 * meanTerm (placed) + (0.28 + 1.32 * s) * spanTerm (placed);
    }

    /** Nearest free step of cls in the chord range to reference (lowest on a tie), -1 for none. */
    int nearestFree (int cls, int reference, const StepList& placed) const noexcept
    {
        int best = -1;
        for (int x = params.chordLow; x <= params.chordHigh; ++x)
            if (classOfStep (x) == cls && ! placed.contains (x)
                && (best < 0 || std::abs (x - reference) < std::abs (best - reference)))
                best = x;
        return best;
    }

    /** Best octave placement of n tones with nothing sounding; false when a tone has no step. */
    bool placeFreshVoicing (const std::array<int, kVoiceSlots>& tones, int n, std::array<int, kVoiceSlots>& result) const noexcept
    {
        std::array<std::array<int, kMaxCandidates>, kVoiceSlots> cands {};
        std::array<int, kVoiceSlots> candCount {};
        for (int t = 0; t < n; ++t)
        {
            candCount[static_cast<size_t> (t)] = candidates (tones[static_cast<size_t> (t)], cands[static_cast<size_t> (t)]);
            // One tone without a step makes the whole placement fail. Stopping here also ensures
            // that the loop below never reads an unfilled candidate.
            if (candCount[static_cast<size_t> (t)] == 0)
                return false;
        }

        const double s = spread();
        const double centreWeight = (1.0 - 0.7 * s) * 0.4;
        const double spanWeight = 0.28 + 1.32 * s;
        std::array<int, kVoiceSlots> index {};
        bool found = false;
        double bestCost = 0.0;
        for (;;)
        {
            StepList chosen;
            bool duplicate = false;
            for (int t = 0; t < n; ++t)
            {
                const int x = cands[static_cast<size_t> (t)][static_cast<size_t> (index[static_cast<size_t> (t)])];
                duplicate = duplicate || chosen.contains (x);
                chosen.add (x);
            }
            if (! duplicate)
            {
                const double cost = meanTerm (chosen) * centreWeight + spanTerm (chosen) * spanWeight;
                // The strict comparison keeps the first of equally cheap combinations. As
                // candidates rise and the last tone turns fastest, the search starts with the
                // lowest step of each tone.
                if (! found || cost < bestCost)
                {
                    found = true;
                    bestCost = cost;
                    for (int t = 0; t < n; ++t)
                        result[static_cast<size_t> (t)] = chosen.v[static_cast<size_t> (t)];
                }
            }
            if (! advance (index, candCount, n))
                break;
        }
        return found;
    }

    /** Octave placement after the assignment: each placed note may take another step of its
        class when that lowers the distance to where its voice was plus the shape cost. */
    void refineVoicing (std::array<int, kVoiceSlots>& out, int m, const std::array<int, kVoiceSlots>& moverSlot,
                        const std::array<int, kVoiceSlots>& prevStep, const StepList& kept) const noexcept
    {
        std::array<int, kVoiceSlots> slotIndex {};
        std::array<int, kVoiceSlots> reference {};
        std::array<std::array<int, kMaxCandidates>, kVoiceSlots> cands {};
        std::array<int, kVoiceSlots> candCount {};
        int n = 0;
        // Packs the placed entries of out together, with slotIndex remembering where each came
        // from. A voice that was sounding is measured from its old step; a new voice has none, so
        // it is measured from the step just chosen for it.
        for (int i = 0; i < m; ++i)
        {
            const int x = out[static_cast<size_t> (i)];
            if (x < 0)
                continue;
            const int mover = moverSlot[static_cast<size_t> (i)];
            const int prev = mover >= 0 ? prevStep[static_cast<size_t> (mover)] : -1;
            slotIndex[static_cast<size_t> (n)] = i;
            reference[static_cast<size_t> (n)] = prev >= 0 ? prev : x;
            candCount[static_cast<size_t> (n)] = candidates (classOfStep (x), cands[static_cast<size_t> (n)]);
            ++n;
        }
        if (n == 0)
            return;

        auto evaluate = [&] (const std::array<int, kVoiceSlots>& steps, double& cost)
        {
            // Kept voices count towards the shape and block their steps, but are not themselves
            // moved.
            StepList all = kept;
            int moveSum = 0;
            for (int k = 0; k < n; ++k)
            {
                const int x = steps[static_cast<size_t> (k)];
                if (all.contains (x))
                    return false;
                all.add (x);
                moveSum += std::abs (x - reference[static_cast<size_t> (k)]);
            }
            cost = moveSum + shapeCost (all);
            return true;
        };

        std::array<int, kVoiceSlots> best {};
        for (int k = 0; k < n; ++k)
            best[static_cast<size_t> (k)] = out[static_cast<size_t> (slotIndex[static_cast<size_t> (k)])];
        double bestCost = 0.0;
        // The layout found by the assignment sets the cost to beat, so a combination that merely
        // equals it changes nothing.
        if (! evaluate (best, bestCost))
            return;

        for (int k = 0; k < n; ++k)
            if (candCount[static_cast<size_t> (k)] == 0)
                return; // cannot happen: the chosen step itself lies in the range

        std::array<int, kVoiceSlots> index {};
        for (;;)
        {
            std::array<int, kVoiceSlots> steps {};
            for (int k = 0; k < n; ++k)
                steps[static_cast<size_t> (k)] = cands[static_cast<size_t> (k)][static_cast<size_t> (index[static_cast<size_t> (k)])];
            double cost = 0.0;
            if (evaluate (steps, cost) && cost < bestCost)
            {
                bestCost = cost;
                best = steps;
            }
            if (! advance (index, candCount, n))
                break;
        }
        for (int k = 0; k < n; ++k)
            out[static_cast<size_t> (slotIndex[static_cast<size_t> (k)])] = best[static_cast<size_t> (k)];
    }

    /** Odometer step, the last position fastest; false after the last combination. */
    static bool advance (std::array<int, kVoiceSlots>& index, const std::array<int, kVoiceSlots>& count, int n) noexcept
    {
        // With counts 2 and 3 the index runs 0,0 then 0,1 then 0,2 then 1,0. Each count must be at
        // least 1, which the callers check before their loops. After the last combination the
        // index is back at zero.
        for (int k = n - 1; k >= 0; --k)
        {
            if (++index[static_cast<size_t> (k)] < count[static_cast<size_t> (k)])
                return true;
            index[static_cast<size_t> (k)] = 0;
        }
        return false;
    }

    const VoicingParams& params;
    const int u;
};
} // namespace

namespace voicing
{
int noteToStep (int note) noexcept
{
    return floorDiv (note, 12) * 7 + kWhiteStep[static_cast<size_t> (positiveMod (note, 12))];
}

int stepToNote (int step) noexcept
{
    return floorDiv (step, 7) * 12 + kWhiteNote[static_cast<size_t> (positiveMod (step, 7))];
}

double targetSpan (const VoicingParams& params, int count) noexcept
{
    const int u = std::max (params.modulus, 1);
    // The integer division gives the gap between neighbouring voices in a close voicing: 4 for a
    // modulus of 12, 2 for a modulus of 7. Spread then blends towards two and a half octaves. Four
    // voices at modulus 12 aim for 12 at spread 0, 21 at 0.5 and 30 at 1.
    const double base = std::max (count - 1, 0) * ((4 * u) / 12);
    const double s = std::clamp (params.spread, 0.0, 1.0);
    return (2.5 * u - base) * s + base;
}
} // namespace voicing

VoicingParams VoicingParams::make (int scaleDegrees, bool bassOn, double spreadPercent, bool voiceMatch) noexcept
{
    VoicingParams p;
    // Zero degrees leaves the ranges at their defaults. The upper limit keeps the ranges playable:
    // 16 degrees put the bass at step 2 or above and end the chord range at step 67, which is note
    // 115.
    const int d = std::clamp (scaleDegrees, 0, 16);
    if (d > 0)
    {
        const int u = d;
        // The chord range starts one step above the bass range, so the two never overlap. Seven
        // degrees give h = 4, a bass from step 20 to 30 (notes 35 to 52), chords from step 31 to
        // 49 (notes 53 to 84) and a centre of 38.
        const int h = (u + 1) / 2;
        p.bassHigh = 34 - h;
        p.bassLow = p.bassHigh - (3 * u) / 2;
        p.bassCenter = (p.bassLow + p.bassHigh) / 2;
        p.chordLow = 35 - h;
        p.chordHigh = p.chordLow + (5 * u + 1) / 2;
        p.center = u + p.chordLow;
        p.modulus = u;
        p.scaleMode = true;
    }
    p.bassOn = bassOn;
    p.spread = std::clamp (spreadPercent, 0.0, 100.0) * 0.01;
    p.voiceMatch = voiceMatch;
    return p;
}

VoicingResult voiceChord (const PreviousVoicing& previous, const Chord& chord, const VoicingParams& params) noexcept
{
    const Search search (params);
    VoicingResult result;
    result.previous = previous.notes;

    std::array<int, kVoiceSlots> prevStep {};
    for (size_t i = 0; i < kVoiceSlots; ++i)
        prevStep[i] = previous.notes[i] >= 0 ? search.toStep (previous.notes[i]) : -1;

    const bool bassOn = params.bassOn;
    const int firstUpper = bassOn ? 1 : 0;
    const int maxUpper = kVoiceSlots - firstUpper;
    // Slot 0 is the bass in one layout and an upper voice in the other, so earlier steps guide the
    // choice only when both voicings agree on this. The comparison at the end uses them in either
    // case.
    const bool compatible = previous.valid && previous.bassVoice == (bassOn ? 0 : -1);
    std::array<int, kVoiceSlots> assigned { -1, -1, -1, -1, -1 };

    const bool playable = chord.rootPc >= 0 && chord.hasQuality && chord.quality.count > 0;
    int bassClass = -1;
    if (playable)
    {
        result.bassVoice = bassOn ? 0 : -1;
        result.valid = true;
        if (bassOn)
        {
            bassClass = search.classOfPc (chord.bassPc >= 0 ? chord.bassPc : chord.rootPc);
            const int bassNote = search.chooseBassNote (bassClass, compatible ? prevStep[0] : -1);
            if (bassNote < 0)
            {
                // Without a bass step the whole chord is given up: the upper voices are skipped
                // and the slots that were sounding come out as dropped.
                result.bassVoice = -1;
                result.valid = false;
            }
            else
            {
                assigned[0] = bassNote;
            }
        }
    }

    if (result.valid)
    {
        // How many upper voices: keep the count that sounds when asked to, else one per chord tone.
        int prevUpper = 0;
        if (compatible)
            for (int v = firstUpper; v < kVoiceSlots; ++v)
                prevUpper += prevStep[static_cast<size_t> (v)] >= 0 ? 1 : 0;
        const bool matching = params.voiceMatch && prevUpper >= 1;
        // When not matching, the bass takes one chord tone's place: a triad with bass on asks for
        // two upper voices, even when the bass is not a chord tone.
        int desired = matching ? prevUpper : chord.quality.count - (bassOn ? 1 : 0);
        desired = std::clamp (desired, 0, maxUpper);

        std::array<int, kVoiceSlots> tones {};
        int n = search.chooseChordTones (chord, desired, bassOn ? bassClass : -1, tones);

        if (matching && n > 0 && n < desired)
        {
            // Too few distinct tones for the voices that sound: double the root and the fifth
            // (the fifth first for a wide spread), as far as the range holds them.
            std::array<int, 2> extra { -1, -1 };
            // Take a C triad over a C bass with four upper voices sounding: E and G are found,
            // then C and a second G are added at a low spread. At most two tones are added, so
            // voices beyond that are dropped.
            const std::array<int, 2> wanted = search.spread() > 0.5 ? std::array<int, 2> { 7, 0 } : std::array<int, 2> { 0, 7 };
            for (size_t pass = 0; pass < 2; ++pass)
                for (int i = 0; i < chord.quality.count && i < kVoiceSlots; ++i)
                {
                    const int interval = chord.quality.intervals[static_cast<size_t> (i)];
                    if (interval % 12 == wanted[pass])
                    {
                        extra[pass] = search.classOfPc (chord.rootPc + interval);
                        break;
                    }
                }
            for (const int c : extra)
            {
                if (c < 0 || n >= desired)
                    continue;
                int held = 0;
                for (int j = 0; j < n; ++j)
                    held += tones[static_cast<size_t> (j)] == c ? 1 : 0;
                // A class with no step left for another voice would make nearestFree fail and
                // reject the pairings.
                if (held < search.capacity (c))
                    tones[static_cast<size_t> (n++)] = c;
            }
        }

        // Common tones stay exactly where they sound.
        std::array<bool, kVoiceSlots> toneUsed {};
        std::array<bool, kVoiceSlots> slotKept {};
        StepList kept;
        if (compatible)
            for (int v = firstUpper; v < kVoiceSlots; ++v)
            {
                const int prev = prevStep[static_cast<size_t> (v)];
                if (prev < 0)
                    continue;
                // Each tone can be claimed once, in slot order. If two voices sound the same class
                // and the new chord has it once, the first stays and the second becomes a mover.
                for (int j = 0; j < n; ++j)
                    if (! toneUsed[static_cast<size_t> (j)] && tones[static_cast<size_t> (j)] == search.classOfStep (prev))
                    {
                        toneUsed[static_cast<size_t> (j)] = true;
                        slotKept[static_cast<size_t> (v)] = true;
                        assigned[static_cast<size_t> (v)] = prev;
                        kept.add (prev);
                        break;
                    }
            }

        // Movers are sounding voices whose class is not kept, free slots are those without a
        // usable earlier step, and remaining holds the tones nobody kept.
        std::array<int, kVoiceSlots> movers {}, freeSlots {}, remaining {};
        int moverCount = 0, freeCount = 0, remainingCount = 0;
        for (int v = firstUpper; v < kVoiceSlots; ++v)
        {
            if (slotKept[static_cast<size_t> (v)])
                continue;
            if (compatible && prevStep[static_cast<size_t> (v)] >= 0)
                movers[static_cast<size_t> (moverCount++)] = v;
            else
                freeSlots[static_cast<size_t> (freeCount++)] = v;
        }
        for (int j = 0; j < n; ++j)
            if (! toneUsed[static_cast<size_t> (j)])
                remaining[static_cast<size_t> (remainingCount++)] = tones[static_cast<size_t> (j)];

        const int m = std::max (moverCount, remainingCount);
        // No upper voice gives a starting point, so only the shape counts. If a tone has no step
        // in the range, the upper slots stay empty.
        if (moverCount == 0 && kept.n == 0 && remainingCount > 0)
        {
            std::array<int, kVoiceSlots> placed {};
            if (search.placeFreshVoicing (remaining, remainingCount, placed))
                for (int i = 0; i < remainingCount && i < freeCount; ++i)
                    assigned[static_cast<size_t> (freeSlots[static_cast<size_t> (i)])] = placed[static_cast<size_t> (i)];
        }
        else if (m > 0)
        {
            // The shorter side is padded with -1 so that both have m entries. A mover paired with
            // -1 is dropped, and a tone paired with -1 starts a new voice. Two movers and three
            // tones give m = 3 and one new voice.
            std::array<int, kVoiceSlots> moverOf {}, toneOf {}, perm {};
            for (int i = 0; i < m; ++i)
            {
                moverOf[static_cast<size_t> (i)] = i < moverCount ? movers[static_cast<size_t> (i)] : -1;
                toneOf[static_cast<size_t> (i)] = i < remainingCount ? remaining[static_cast<size_t> (i)] : -1;
                perm[static_cast<size_t> (i)] = i;
            }

            const int centreRef = static_cast<int> (params.center);
            bool found = false;
            double bestCost = 0.0;
            std::array<int, kVoiceSlots> best {};
            // perm starts in ascending order, which std::next_permutation needs in order to visit
            // each ordering; five entries give 120.
            do
            {
                StepList placed = kept;
                std::array<int, kVoiceSlots> out { -1, -1, -1, -1, -1 };
                int totalMove = 0;
                bool rejected = false;
                for (int i = 0; i < m && ! rejected; ++i)
                {
                    const int mover = moverOf[static_cast<size_t> (i)];
                    const int tone = toneOf[static_cast<size_t> (perm[static_cast<size_t> (i)])];
                    if (mover < 0 || tone < 0)
                        continue;
                    const int from = prevStep[static_cast<size_t> (mover)];
                    const int x = search.nearestFree (tone, from, placed);
                    if (x < 0)
                        rejected = true;
                    else
                    {
                        out[static_cast<size_t> (i)] = x;
                        placed.add (x);
                        totalMove += std::abs (x - from);
                    }
                }
                // New voices are placed after the movers, because nearestFree skips steps already
                // taken and a sounding voice should have the first choice. Having no earlier step,
                // they are drawn to the centre and add no movement cost.
                for (int i = 0; i < m && ! rejected; ++i)
                {
                    const int tone = toneOf[static_cast<size_t> (perm[static_cast<size_t> (i)])];
                    if (moverOf[static_cast<size_t> (i)] >= 0 || tone < 0)
                        continue;
                    const int x = search.nearestFree (tone, centreRef, placed);
                    if (x < 0)
                        rejected = true;
                    else
                    {
                        out[static_cast<size_t> (i)] = x;
                        placed.add (x);
                    }
                }
                // In a do-while loop, continue goes to the condition, so a rejected pairing still
                // advances to the next permutation.
                if (rejected)
                    continue;
                const double cost = search.voicingCost (placed, totalMove);
                if (! found || cost < bestCost)
                {
                    found = true;
                    bestCost = cost;
                    best = out;
                }
            } while (std::next_permutation (perm.begin(), perm.begin() + m));

            // If no pairing fits, the kept voices and the bass stay as assigned and the movers are
            // dropped.
            if (found)
            {
                search.refineVoicing (best, m, moverOf, prevStep, kept);
                int nextFree = 0;
                for (int i = 0; i < m; ++i)
                {
                    const int x = best[static_cast<size_t> (i)];
                    if (x < 0)
                        continue;
                    // Entries of best follow moverOf, not the slots: a mover returns to its own
                    // slot, while new voices fill the free slots in order.
                    const int mover = moverOf[static_cast<size_t> (i)];
                    if (mover >= 0)
                        assigned[static_cast<size_t> (mover)] = x;
                    else if (nextFree < freeCount)
                        assigned[static_cast<size_t> (freeSlots[static_cast<size_t> (nextFree++)])] = x;
                }
            }
        }
    }

    // Compare each slot with what sounded, in steps.
    for (size_t v = 0; v < kVoiceSlots; ++v)
    {
        const int now = assigned[v];
        const int before = prevStep[v];
        result.notes[v] = now >= 0 ? search.toNote (now) : -1;
        if (before < 0 && now < 0)
            result.action[v] = VoiceAction::silent;
        else if (before < 0)
        {
            result.action[v] = VoiceAction::started;
            ++result.started;
        }
        else if (now < 0)
        {
            result.action[v] = VoiceAction::dropped;
            ++result.dropped;
        }
        else if (now != before)
        {
            result.action[v] = VoiceAction::moved;
            result.totalMove += std::abs (now - before);
            ++result.moved;
        }
        else
        {
            result.action[v] = VoiceAction::held;
            ++result.held;
        }
    }

    if (result.moved + result.started + result.dropped > 0)
    {
        // Any change counts for at least 0.35, and distance adds to that up to 1. At modulus 12 a
        // full move is 28 steps, so a total of 7 gives 0.25 + 0.35 = 0.6.
        const double fullMove = std::max (params.modulus, 1) * 28.0 / 12.0;
        result.movement = std::min (result.totalMove / fullMove + 0.35, 1.0);
    }
    return result;
}
} // namespace marvane::dravlen
