/*
 * Checks how the processor turns parameters, favourite slots and user scales into the tuning frame
 * that is played. User scales travel from a message table through a hand-off into an audio copy,
 * and only the audio copy feeds the frame, so a test has to publish and then take before it sees
 * them. Changes that depend on the timer are driven by calling timerCallback by hand. An access
 * struct reaches the private tables and slots, so a test can set up states directly.
 */
#include "zirra/BuiltInScales.h"
#include "zirra/ZirraAudioProcessor.h"
#include "zirra/ZirraParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace marvane::zirra
{
// Reaches the processor's private members by reference, so tests change the real slots and tables
// and not copies of them.
struct TuningFrameTestAccess
{
    static std::atomic<int32_t>& slot (ZirraAudioProcessor& p, int i) { return p.favouriteSlots[i]; }
    static UserScaleTable& messageTable (ZirraAudioProcessor& p) { return p.userScalesMessage; }
    static const UserScaleTable& audioTable (ZirraAudioProcessor& p) { return p.userScalesAudio; }
    static HandOff<UserScaleTable>& handOff (ZirraAudioProcessor& p) { return p.userScalesHandOff; }
    // Stores the two pending values without applying them; they become parameter changes at the
    // next timerCallback.
    static void setPending (ZirraAudioProcessor& p, int tonic, int scale)
    {
        p.pendingTonic.store (tonic);
        p.pendingScale.store (scale);
    }
    static int32_t selectedUser (ZirraAudioProcessor& p) { return p.selectedUserScale.load(); }
};
} // namespace marvane::zirra

using namespace marvane::zirra;
using Access = TuningFrameTestAccess;

namespace
{
void setParam (ZirraAudioProcessor& p, const char* id, float plain)
{
    auto* parameter = p.getParameterState().getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    // The parameter takes its value normalised to 0..1, so the plain value is converted first. The
    // stored result follows the parameter's own grid and may differ slightly from what was passed.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

float param (ZirraAudioProcessor& p, const char* id) { return p.getParameterState().getRawParameterValue (id)->load(); }

std::vector<int> slots (ZirraAudioProcessor& p)
{
    return { Access::slot (p, 0).load(), Access::slot (p, 1).load(), Access::slot (p, 2).load() };
}

Scale userScale (std::initializer_list<double> degrees, double span)
{
    // Starting from initScale gives the slots past the listed degrees and the blends defined
    // values, which matters because sameScale compares the whole object.
    Scale s = initScale();
    s.count = degrees.size();
    std::copy (degrees.begin(), degrees.end(), s.degrees);
    s.span = span;
    return s;
}

/** Puts scales into the message table and hands them over, as the library does. */
void installUserScales (ZirraAudioProcessor& p, const std::vector<Scale>& scales, bool takeIntoAudio = true)
{
    auto& table = Access::messageTable (p);
    for (size_t i = 0; i < scales.size(); ++i)
        table.scales[i] = scales[i];
    // The rows are filled before the count and the publish, since publishUserScales hands over the
    // table as it stands at that moment.
    table.count = scales.size();
    p.publishUserScales();
    // With takeIntoAudio false the table stays in the hand-off, which lets a test look at the
    // state between publishing and taking.
    if (takeIntoAudio)
        p.takeUserScaleHandOff();
}

// Compares bytes and so is stricter than comparing values: 0.0 and -0.0 differ, and slots past
// count matter too.
bool sameScale (const Scale& a, const Scale& b) { return std::memcmp (&a, &b, sizeof (Scale)) == 0; }

TuningFrame frameOf (ZirraAudioProcessor& p)
{
    TuningFrame frame;
    p.buildTuningFrame (frame);
    return frame;
}
} // namespace

TEST (Favourites, AddShiftsWhenFullAndAnswersTheSlot)
{
    ZirraAudioProcessor p;
    EXPECT_EQ (p.addFavourite (5), 0);
    EXPECT_EQ (p.addFavourite (7), 1);
    EXPECT_EQ (p.addFavourite (5), 0); // already held
    EXPECT_EQ (p.addFavourite (9), 2);
    // The slots hold 5, 7, 9 here. Adding 11 drops the oldest, 5, moves the others down one and
    // puts 11 last, so the answer is slot 2.
    EXPECT_EQ (p.addFavourite (11), 2);
    EXPECT_EQ (slots (p), (std::vector<int> { 7, 9, 11 }));

    EXPECT_EQ (p.addFavourite (-1), -1);
    // Built-in scales take the indices 0 to 45 and user scales start at 46, so 46 is refused until
    // a user scale exists.
    EXPECT_EQ (p.addFavourite (46), -1); // no user scales yet
    EXPECT_EQ (slots (p), (std::vector<int> { 7, 9, 11 }));

    p.clearFavourite (1);
    p.clearFavourite (3); // no such slot
    EXPECT_EQ (slots (p), (std::vector<int> { 7, -1, 11 }));
    EXPECT_EQ (p.addFavourite (20), 1); // the first empty slot
}

TEST (Favourites, AddAtRules)
{
    struct Case
    {
        const char* name;
        std::vector<int> before;
        int slot;
        int index;
        bool accepted;
    };
    // Unlike addFavourite, addFavouriteAt never shifts or overwrites: it needs an empty slot, an
    // index held nowhere else and a scale that exists.
    const Case cases[] {
        { "empty slot", { -1, -1, -1 }, 1, 5, true },
        { "index held by another slot", { -1, 5, -1 }, 0, 5, false },
        { "slot taken", { 5, -1, -1 }, 0, 6, false },
        { "slot out of range", { -1, -1, -1 }, 3, 5, false },
        { "negative slot", { -1, -1, -1 }, -1, 5, false },
        { "last built-in scale", { -1, -1, -1 }, 2, 45, true },
        { "user index without user scales", { -1, -1, -1 }, 0, 46, false },
        { "negative index", { -1, -1, -1 }, 0, -1, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ZirraAudioProcessor p;
        // Written straight into the slots, so the starting state does not depend on the add
        // functions under test.
        for (int i = 0; i < 3; ++i)
            Access::slot (p, i) = c.before[(size_t) i];
        EXPECT_EQ (p.addFavouriteAt (c.slot, c.index), c.accepted);
        auto after = c.before;
        // A refused call must leave all three slots as they were, so the expected slots change
        // only on acceptance.
        if (c.accepted)
            after[(size_t) c.slot] = c.index;
        EXPECT_EQ (slots (p), after);
    }

    ZirraAudioProcessor p;
    // One user scale makes 46 the last valid index, so 46 is accepted and 47 is still refused.
    installUserScales (p, { userScale ({ 0, 350 }, 1200) });
    EXPECT_TRUE (p.addFavouriteAt (0, 46));
    EXPECT_FALSE (p.addFavouriteAt (1, 47));
}

TEST (TuningFrame, ScaleChoice)
{
    struct Case
    {
        const char* name;
        // Counted from 1, with 0 meaning no favourite, while the slots count from 0: favourite 2
        // reads slot 1.
        int selectedFavourite;
        std::vector<int> slots;
        int selectedUser;
        int scale;
        int expected;
        int expectedSlot; // selectedFavouriteSlot
        // -2 means the same as expected, as -1 could be mistaken for an index that says none.
        int expectedCurrent = -2; // currentScaleIndex when it differs from the frame's
    };
    // The order of choice is the selected favourite if its slot is filled, then the selected user
    // scale, then SCALE. In the last row slot 0 holds 60 but the user scales end at 47, so the
    // frame plays 47 while currentScaleIndex still answers 60.
    const Case cases[] {
        { "base scale", 0, { 3, 4, 5 }, -1, 12, 12, -1 },
        { "favourite 2", 2, { 3, 4, 5 }, -1, 12, 4, 1 },
        { "favourite 2 empty: user scale", 2, { 3, -1, 5 }, 47, 12, 47, -1 },
        { "favourite 2 empty: SCALE", 2, { 3, -1, 5 }, -1, 12, 12, -1 },
        { "favourite 3 holding a user scale", 3, { -1, -1, 46 }, -1, 12, 46, 2 },
        { "user scale over SCALE", 0, { 3, 4, 5 }, 46, 12, 46, -1 },
        { "index beyond the user scales is limited", 1, { 60, -1, -1 }, -1, 12, 47, 0, 60 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ZirraAudioProcessor p;
        // Installed before the selection below, because selectUserScale accepts only a user scale
        // that exists; two scales make 46 and 47 valid.
        installUserScales (p, { userScale ({ 0, 350 }, 1200), userScale ({ 0, 250, 500 }, 1000) });
        for (int i = 0; i < 3; ++i)
            Access::slot (p, i) = c.slots[(size_t) i];
        p.selectUserScale (c.selectedUser);
        setParam (p, marvane::zirra::params::scale, (float) c.scale);
        setParam (p, marvane::zirra::params::selectedFavourite, (float) c.selectedFavourite);

        const auto frame = frameOf (p);
        EXPECT_EQ (frame.scaleIndex, c.expected);
        EXPECT_TRUE (sameScale (frame.scale, p.scaleForIndex (c.expected)));
        EXPECT_EQ (p.currentScaleIndex(), c.expectedCurrent == -2 ? c.expected : c.expectedCurrent);
        EXPECT_EQ (p.selectedFavouriteSlot(), c.expectedSlot);
    }
}

TEST (TuningFrame, SelectUserScaleNeedsAnExistingScale)
{
    ZirraAudioProcessor p;
    installUserScales (p, { userScale ({ 0, 350 }, 1200) });
    for (auto [index, selected] : std::vector<std::pair<int, int>> { { 46, 46 }, { 47, -1 }, { 30, -1 }, { -1, -1 } })
    {
        // Selecting 46 first shows that a refused index clears the selection to -1 and does not
        // keep the earlier one.
        p.selectUserScale (46);
        p.selectUserScale (index);
        EXPECT_EQ (Access::selectedUser (p), selected) << index;
    }
}

TEST (TuningFrame, ParametersIntoTheFrame)
{
    ZirraAudioProcessor p;
    // Nothing has been set yet, so this frame shows the default parameter values.
    auto frame = frameOf (p);
    EXPECT_EQ (frame.scaleIndex, 30);
    EXPECT_EQ (frame.params.tonic, 0);
    EXPECT_EQ (frame.params.mode, blackKeysBlend);
    EXPECT_EQ (frame.params.anchor, 60);
    EXPECT_TRUE (sameScale (frame.scale, p.scaleForIndex (30)));

    setParam (p, marvane::zirra::params::tonic, 9.0f);
    setParam (p, marvane::zirra::params::blackKeys, 2.0f);
    p.setBlend (30, 2, 0.3f);
    frame = frameOf (p);
    EXPECT_EQ (frame.params.tonic, 9);
    EXPECT_EQ (frame.params.mode, blackKeysIgnore);
    EXPECT_EQ (frame.scale.blends[2], 0.3f); // blends come from the table

    // The frame reads the value the audio thread sees; written straight into it, since the
    // parameter's 0.1 Hz grid starts at the lower end and does not hold 440 exactly.
    auto* a4 = p.getParameterState().getRawParameterValue (marvane::zirra::params::a4Hz);
    // The offset is the distance from 440 Hz in cents, 1200 * log2(hz / 440), limited to 600
    // either way. 311.127 Hz is half an octave below and gives -600; 100 Hz would be about -2565
    // and is held at -600. A value that is not a number gives 0.
    const std::pair<float, double> references[] { { 440.0f, 0.0 },     { 311.12698f, -600.0 },
                                                  { 622.25397f, 600.0 }, { 100.0f, -600.0 },
                                                  { 5000.0f, 600.0 },    { std::nanf (""), 0.0 } };
    for (auto [hz, cents] : references)
    {
        a4->store (hz);
        EXPECT_NEAR (frameOf (p).params.referenceOffset, cents, 1e-4) << hz << " Hz";
    }
}

TEST (TuningFrame, ScaleForIndexFallsBackToRowZero)
{
    ZirraAudioProcessor p;
    p.setBlend (0, 1, 0.2f);
    p.setBlend (60, 1, 0.9f); // a stale user row must not leak into the fallback
    const auto row0 = p.scaleForIndex (0);
    EXPECT_EQ (row0.blends[1], 0.2f);
    EXPECT_EQ (row0.count, 7u);
    // 46, 60 and 77 are user indices with no user scale behind them, while -3, 78 and 1000 lie
    // outside the index range; both kinds answer row 0, with its changed blend.
    for (int index : { -3, 46, 60, 77, 78, 1000 })
        EXPECT_TRUE (sameScale (p.scaleForIndex (index), row0)) << index;

    // 45 is the last built-in row and has to resolve to itself, so the fallback begins right after
    // it.
    const auto psaltic = p.scaleForIndex (45);
    EXPECT_EQ (psaltic.degrees[1], 83.333);
}

TEST (UserScales, HandedOverTableReachesTheAudioCopy)
{
    ZirraAudioProcessor p;
    // No user scale exists yet, so index 46 answers the fallback row here.
    const auto before = p.scaleForIndex (46);
    installUserScales (p, { userScale ({ 0, 350, 100 /* falls */ }, 300 /* too short */) }, false);
    EXPECT_TRUE (sameScale (p.scaleForIndex (46), before)); // not taken yet

    // The result tells whether a new table was copied, so the second call without another publish
    // answers false.
    EXPECT_TRUE (p.takeUserScaleHandOff());
    EXPECT_FALSE (p.takeUserScaleHandOff()); // nothing new
    // Set after the take, and still seen in the scale read back: blends come from the processor's
    // own table and not from the handed-over scale.
    p.setBlend (46, 0, 0.75f);
    const auto played = p.scaleForIndex (46);
    EXPECT_EQ (played.count, 3u);
    // Degrees 0, 350, 100 become 0, 350, 350 because a degree may not fall below the one before
    // it. The period 300 is then shorter than the top degree and is raised to 350.
    EXPECT_EQ (played.degrees[2], 350.0); // cleaned on the way
    EXPECT_EQ (played.span, 350.0);
    EXPECT_EQ (played.blends[0], 0.75f);

    p.selectUserScale (46);
    const auto frame = frameOf (p);
    EXPECT_EQ (frame.scaleIndex, 46);
    EXPECT_TRUE (sameScale (frame.scale, played));
}

TEST (UserScales, HandOffKeepsTheOldCopyWhileBeingWritten)
{
    ZirraAudioProcessor p;
    installUserScales (p, { userScale ({ 0, 100 }, 1200) });
    ASSERT_EQ (Access::audioTable (p).scales[0].degrees[1], 100.0);

    auto& handOff = Access::handOff (p);
    // Drives the hand-off by hand to hold it between beginWrite and endWrite, a state that
    // publishUserScales does not leave open for a test.
    handOff.beginWrite(); // the writer is half-way
    handOff.writable().scales[0].degrees[1] = 250.0;
    // Both a degree and the count are changed, so a table taken half-way would show in either
    // check below.
    handOff.writable().count = 2;
    EXPECT_FALSE (p.takeUserScaleHandOff());
    EXPECT_EQ (Access::audioTable (p).scales[0].degrees[1], 100.0);
    EXPECT_EQ (Access::audioTable (p).count, 1u);

    // Only now is the write complete, and the next take brings the new degree and the new count
    // over together.
    handOff.endWrite();
    EXPECT_TRUE (p.takeUserScaleHandOff());
    EXPECT_EQ (Access::audioTable (p).scales[0].degrees[1], 250.0);
    EXPECT_EQ (Access::audioTable (p).count, 2u);
}

TEST (Timer, ScaleChangeLeavesTheFavourite)
{
    ZirraAudioProcessor p;
    Access::slot (p, 0) = 4;
    setParam (p, marvane::zirra::params::selectedFavourite, 1.0f);
    // This tick sees the SCALE value the processor started with, so there is no change and the
    // favourite stays.
    p.timerCallback();
    EXPECT_EQ (param (p, marvane::zirra::params::selectedFavourite), 1.0f); // SCALE unchanged

    setParam (p, marvane::zirra::params::scale, 12.0f);
    // Setting the parameter alone does not leave the favourite; the tick below compares SCALE with
    // the value it saw before and then sets the selection to 0.
    EXPECT_EQ (param (p, marvane::zirra::params::selectedFavourite), 1.0f);
    p.timerCallback();
    EXPECT_EQ (param (p, marvane::zirra::params::selectedFavourite), 0.0f);
    EXPECT_EQ (frameOf (p).scaleIndex, 12);

    // Selecting the favourite again works because the last tick has already taken note of SCALE
    // 12.
    setParam (p, marvane::zirra::params::selectedFavourite, 1.0f);
    p.timerCallback();
    EXPECT_EQ (param (p, marvane::zirra::params::selectedFavourite), 1.0f); // only a change counts
}

TEST (Timer, PendingTonicAndScaleBecomeParameterChanges)
{
    ZirraAudioProcessor p;
    // Both values wait in the processor until the tick turns them into parameter changes.
    Access::setPending (p, 7, 12);
    p.timerCallback();
    EXPECT_EQ (param (p, marvane::zirra::params::tonic), 7.0f);
    EXPECT_EQ (param (p, marvane::zirra::params::scale), 12.0f);

    // Taken once: a later host change is not overwritten by the next tick.
    setParam (p, marvane::zirra::params::tonic, 2.0f);
    // If the pending 7 were still held after the first tick, this one would put it back over the
    // 2.
    p.timerCallback();
    EXPECT_EQ (param (p, marvane::zirra::params::tonic), 2.0f);

    // A user scale index is not a SCALE value; tonic 0 is a real value.
    Access::setPending (p, 0, 50);
    // Scale 50 belongs to the user range, which starts at 46, so SCALE keeps its 12 while the
    // tonic of the same request is still applied.
    p.timerCallback();
    EXPECT_EQ (param (p, marvane::zirra::params::tonic), 0.0f);
    EXPECT_EQ (param (p, marvane::zirra::params::scale), 12.0f);

    // An applied scale counts as a change of the base scale on the following tick.
    Access::slot (p, 0) = 4;
    setParam (p, marvane::zirra::params::selectedFavourite, 1.0f);
    Access::setPending (p, -1, 3);
    // This tick moves SCALE from 12 to 3; the next one finds the difference and drops the
    // favourite.
    p.timerCallback();
    EXPECT_EQ (param (p, marvane::zirra::params::scale), 3.0f);
    p.timerCallback();
    EXPECT_EQ (param (p, marvane::zirra::params::selectedFavourite), 0.0f);
}
