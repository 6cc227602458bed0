/*
 * Calls the processor's page functions by name through the rig's call helper and checks the
 * juce::var that comes back together with what the call left behind. Parameter values, gesture
 * counts and the count of non-parameter announcements show what a host would see; the rings for
 * strikes, previews, bass notes and auditions show what was queued for the audio side. Reading a
 * ring empties it, so each read covers what arrived since the read before. Arguments are often out
 * of range, of the wrong type or left out, because clamping and refusal are part of the behaviour
 * under test. A few tests also run blocks and look for the resulting MIDI bytes, written as hex
 * text.
 */
#include "CommandRig.h"

#include "zirra/ZirraParameters.h"

#include <cmath>
#include <limits>

using namespace marvane::zirra;
using namespace marvane::zirra::test;
namespace params = marvane::zirra::params;

namespace
{
using Commands = CommandRig;

constexpr double inf = std::numeric_limits<double>::infinity();
const double notANumber = std::nan ("");

// The var takes a counted reference to the new object, so nothing here deletes it.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    return juce::var (o);
}

// The var must hold an array: getArray gives null for other types, and the loop dereferences it
// unchecked.
std::vector<double> numbers (const juce::var& array)
{
    std::vector<double> out;
    for (const auto& v : *array.getArray())
        out.push_back ((double) v);
    return out;
}
} // namespace

TEST_F (Commands, GetScalesListsBuiltInThenUserScalesWithTheirDefinitions)
{
    auto scales = call ("getScales");
    // The 46 built-in scales take indices 0 to 45, so the first user scale gets 46. Many numbers
    // in these tests follow from that.
    ASSERT_EQ (scales.size(), 46);
    const auto major = scales[30];
    // StringArray equality compares order as well as content, so this also fixes the order of the
    // keys.
    EXPECT_EQ (keysOf (major), (juce::StringArray { "index", "name", "description", "degrees", "span", "user", "pitches", "blends" }));
    EXPECT_EQ ((int) major["index"], 30);
    EXPECT_EQ (major["name"].toString(), "Major");
    EXPECT_EQ ((int) major["degrees"], 7);
    EXPECT_DOUBLE_EQ ((double) major["span"], 1200.0);
    EXPECT_FALSE ((bool) major["user"]);
    // Pitches are cents above the tonic and start at 0. The octave is not repeated as an eighth
    // pitch; it is given by span.
    EXPECT_EQ (numbers (major["pitches"]), (std::vector<double> { 0, 200, 400, 500, 700, 900, 1100 }));
    ASSERT_EQ (major["blends"].size(), 7);

    // A blend set by the page shows in the list; a blend outside the table changes nothing.
    EXPECT_TRUE (call ("setBlend", { 30, 2, 0.25 }).isVoid());
    // Index 78 is one past the last slot of a full table: 46 built-in scales and 32 imported ones
    // take 0 to 77.
    call ("setBlend", { 78, 2, 0.9 });
    call ("setBlend", { 30, 32, 0.9 });
    // Unlike the two calls above, this one names an existing blend and goes wrong only in the
    // amount. The list then shows 1.0 for it.
    call ("setBlend", { 30, 3, 7.0 });
    const auto blends = numbers (call ("getScales")[30]["blends"]);
    EXPECT_NEAR (blends[2], 0.25, 1e-6);
    EXPECT_NEAR (blends[3], 1.0, 1e-6);

    // The import goes behind the built-in scales, and importScale returns the index the page would
    // use for it.
    const int user = importScale ("Pentatonic test");
    scales = call ("getScales");
    ASSERT_EQ (scales.size(), 47);
    const auto added = scales[46];
    EXPECT_EQ (user, 46);
    EXPECT_EQ ((int) added["index"], 46);
    EXPECT_TRUE ((bool) added["user"]);
    EXPECT_EQ (added["name"].toString(), "Pentatonic test");
    EXPECT_EQ ((int) added["degrees"], 5);
    EXPECT_EQ (numbers (added["pitches"]), (std::vector<double> { 0, 200, 400, 700, 900 }));
    EXPECT_DOUBLE_EQ ((double) added["span"], 1200.0);
}

TEST_F (Commands, SelectScaleClampsTheIndexAndLeavesTheFavourite)
{
    // Fills the first favourite slot, so that selecting favourite 1 below points at something
    // real.
    call ("addFavourite", { 4 });
    struct Case
    {
        // Held as a var so that one table can mix integers, a fraction and a string.
        juce::var index;
        int scale;
    };
    // Out-of-range numbers go to the nearest end (-5 to 0, 999 to 45), 12.9 is cut to 12 rather
    // than rounded, and the text "7" counts as the number 7.
    const Case cases[] = { { -5, 0 }, { 999, 45 }, { 12.9, 12 }, { "7", 7 }, { 30, 30 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index.toString());
        // Selected again for each case; otherwise the 0 expected below could be left over from the
        // case before.
        rig->setParam (params::selectedFavourite, 1.0f);
        EXPECT_TRUE ((bool) call ("selectScale", { c.index }));
        EXPECT_EQ (param (params::selectedFavourite), 0.0f);
        EXPECT_EQ (param (params::scale), (float) c.scale);
        EXPECT_EQ (processor().currentScaleIndex(), c.scale);
    }
    // Without an index nothing is selected, and SCALE keeps the 30 of the last case above.
    EXPECT_FALSE ((bool) call ("selectScale"));
    EXPECT_EQ (param (params::scale), 30.0f);

    // With a user scale the top index is the last user scale, which SCALE cannot hold.
    const int user = importScale ("Pentatonic test");
    // Gives SCALE a known built-in value first, so that its staying at 3 below shows that choosing
    // a user scale does not write it.
    call ("selectScale", { 3 });
    const int before = announcements.nonParameter;
    // With one user scale the top index is 46, so 999 ends there. SCALE stops at 45, so the choice
    // is kept beside the parameter, and the change is told through a non-parameter announcement
    // instead.
    call ("selectScale", { 999 });
    EXPECT_EQ (UserScaleTestAccess::selectedUser (processor()), user);
    EXPECT_EQ (param (params::scale), 3.0f);
    EXPECT_EQ (processor().currentScaleIndex(), user);
    EXPECT_GT (announcements.nonParameter, before);
    // Choosing a built-in scale must also drop the user selection (-1 means none); if it stayed,
    // currentScaleIndex would go on giving the user scale.
    call ("selectScale", { 5 });
    EXPECT_EQ (UserScaleTestAccess::selectedUser (processor()), -1);
    EXPECT_EQ (processor().currentScaleIndex(), 5);
}

TEST_F (Commands, SetParameterPhasesOpenSetAndCloseOneSharedGesture)
{
    const int tonic = paramIndex (params::tonic);
    // Pairs are gestures begun and gestures ended so far. They are running totals, so each
    // expectation includes the calls before it.
    const auto gestureCounts = [&] (int index) { return std::make_pair (gestures.begun[index], gestures.ended[index]); };

    // With no phase the call is a complete change: it begins a gesture, sets the value and ends
    // the gesture, which counts as 1 and 1.
    EXPECT_TRUE ((bool) call ("setParameter", { "TONIC", 7 }));
    EXPECT_EQ (param (params::tonic), 7.0f);
    EXPECT_EQ (gestureCounts (tonic), std::make_pair (1, 1));

    // "begin" opens the gesture and ignores its value, so TONIC stays at 7 and not 2.
    call ("setParameter", { "TONIC", 2, "begin" });
    EXPECT_EQ (param (params::tonic), 7.0f);
    EXPECT_EQ (gestureCounts (tonic), std::make_pair (2, 1));
    // Any number of "set" calls fit in the open gesture: the value moves, but neither count does.
    call ("setParameter", { "TONIC", 9, "set" });
    call ("setParameter", { "TONIC", 9, "set" });
    EXPECT_EQ (param (params::tonic), 9.0f);
    EXPECT_EQ (gestureCounts (tonic), std::make_pair (2, 1));
    // "end" ignores its value just as "begin" does: TONIC keeps the 9 that was set, not the 4 sent
    // here.
    call ("setParameter", { "TONIC", 4, "end" });
    EXPECT_EQ (param (params::tonic), 9.0f);
    EXPECT_EQ (gestureCounts (tonic), std::make_pair (2, 2));
    call ("setParameter", { "TONIC", 4, "end" }); // nothing open: no second end
    EXPECT_EQ (gestureCounts (tonic), std::make_pair (2, 2));

    // A gesture opened by one caller is closed by another's complete change, without a new one.
    const int scale = paramIndex (params::scale);
    call ("setParameter", { "SCALE", 5, "begin" });
    // A phase that is not known is handled like a missing one, as a complete change. Since a
    // gesture is already open, the change uses and closes that one, which leaves the counts at 1
    // and 1 instead of 2 and 2.
    call ("setParameter", { "SCALE", 6, "anything" });
    EXPECT_EQ (param (params::scale), 6.0f);
    EXPECT_EQ (gestureCounts (scale), std::make_pair (1, 1));

    // Values are snapped into the parameter's range; malformed calls change nothing.
    call ("setParameter", { "TONIC", 99 });
    EXPECT_EQ (param (params::tonic), 11.0f);
    // A missing value and an unknown parameter are still answered with true, so the answer does
    // not tell the caller whether a value was applied.
    EXPECT_TRUE ((bool) call ("setParameter", { "TONIC" }));
    EXPECT_TRUE ((bool) call ("setParameter", { "NOPE", 3 }));
    EXPECT_EQ (param (params::tonic), 11.0f);
}

TEST_F (Commands, FavouritesFillShiftRecallAndAnnounce)
{
    int announced = announcements.nonParameter;
    // Tells whether anything was announced since the last time it was asked, and then remembers
    // the new count. Several announcements in between count as one yes, so the place of each call
    // among the commands matters.
    const auto changed = [&]
    {
        const bool any = announcements.nonParameter != announced;
        announced = announcements.nonParameter;
        return any;
    };

    // There are three slots, and these fill them in order.
    for (int index : { 1, 2, 3 })
        call ("addFavourite", { index });
    EXPECT_TRUE (changed());
    // With the slots full, a new favourite pushes out the oldest and the others move down: 1, 2, 3
    // becomes 2, 3, 4.
    auto favourites = call ("addFavourite", { 4 });
    EXPECT_EQ (favouriteIndices (favourites), (std::vector<int> { 2, 3, 4 }));
    EXPECT_EQ (favouriteIndices (call ("addFavourite", { 3 })), (std::vector<int> { 2, 3, 4 }));
    EXPECT_TRUE (changed()); // only the shift above, not the add of a held index
    EXPECT_EQ (favouriteIndices (call ("addFavourite")), (std::vector<int> { 2, 3, 4 }));
    EXPECT_FALSE (changed());

    // Removing leaves a hole, shown as -1, and the later slots keep their places.
    EXPECT_EQ (favouriteIndices (call ("removeFavourite", { 1 })), (std::vector<int> { 2, -1, 4 }));
    // Nothing changes from here to the next check of the announcements: slot 5 does not exist,
    // slot 0 is taken and is not overwritten, scale 2 is already held in slot 0, and the other
    // calls lack an argument.
    EXPECT_EQ (favouriteIndices (call ("removeFavourite", { 5 })), (std::vector<int> { 2, -1, 4 }));
    EXPECT_EQ (favouriteIndices (call ("removeFavourite")), (std::vector<int> { 2, -1, 4 }));
    EXPECT_EQ (favouriteIndices (call ("addFavouriteAt", { 0, 30 })), (std::vector<int> { 2, -1, 4 }));
    EXPECT_EQ (favouriteIndices (call ("addFavouriteAt", { 1, 2 })), (std::vector<int> { 2, -1, 4 }));
    EXPECT_EQ (favouriteIndices (call ("addFavouriteAt", { 1 })), (std::vector<int> { 2, -1, 4 }));
    // This yes comes from the removal of slot 1 above.
    EXPECT_TRUE (changed());
    favourites = call ("addFavouriteAt", { 1, 30 });
    EXPECT_EQ (favouriteIndices (favourites), (std::vector<int> { 2, 30, 4 }));
    EXPECT_TRUE (changed());

    // The parameter counts slots from 1 and keeps 0 for no favourite, so recalling slot 1 stores
    // 2.
    EXPECT_TRUE ((bool) call ("recallFavourite", { 1 }));
    EXPECT_EQ (param (params::selectedFavourite), 2.0f);
    EXPECT_EQ (processor().currentScaleIndex(), 30);
    favourites = call ("getFavourites");
    EXPECT_EQ (keysOf (favourites[1]), (juce::StringArray { "slot", "index", "name", "active" }));
    EXPECT_EQ ((int) favourites[1]["slot"], 1);
    EXPECT_EQ (favourites[1]["name"].toString(), "Major");
    EXPECT_TRUE ((bool) favourites[1]["active"]);
    EXPECT_FALSE ((bool) favourites[0]["active"]);

    // Slots run from 0 to 2, so 3 is refused, as is a call without a slot.
    EXPECT_FALSE ((bool) call ("recallFavourite", { 3 }));
    EXPECT_FALSE ((bool) call ("recallFavourite"));
    // The slot being removed is the one in use. Afterwards it is no longer active and cannot be
    // recalled until it is filled again.
    call ("removeFavourite", { 1 });
    favourites = call ("getFavourites");
    EXPECT_EQ (favourites[1]["name"].toString(), "");
    EXPECT_FALSE ((bool) favourites[1]["active"]);
    EXPECT_FALSE ((bool) call ("recallFavourite", { 1 }));
}

TEST_F (Commands, RequestsReachTheirRingsChecked)
{
    using Access = CommandTestAccess;
    auto& p = processor();
    // The string numbers used below depend on this: 0 to 27 exist, and 28 is the first one past
    // the end.
    ASSERT_EQ (p.harpStringCount(), 28);

    juce::Array<juce::var> many;
    // The value changes from 5 to 6 at item 128, so the strikes that arrive also show which end of
    // the list is cut. 128 strikes of string 5 mean that the first ones were kept.
    for (int i = 0; i < 200; ++i)
        many.add (i < 128 ? 5 : 6);
    // The outer list holds the call's arguments and the inner array is the first of them. Strings
    // carry no velocity here; each strike gets 100.
    EXPECT_TRUE ((bool) call ("harpStrike", { juce::var (many) }));
    const auto strikes = Access::harpStrikes (p);
    EXPECT_EQ (strikes.size(), 128u);
    EXPECT_TRUE (std::all_of (strikes.begin(), strikes.end(), [] (const HarpStrike& s) { return s.string == 5 && s.velocity == 100; }));

    // Strings that do not exist are left out one by one: -1 and 28 go, while 27, 0 and the text
    // "3" stay in the order they were sent.
    call ("harpStrike", { juce::var (juce::Array<juce::var> { -1, 28, 27, 0, "3" }) });
    std::vector<int> struck;
    for (const auto& s : Access::harpStrikes (p))
        struck.push_back (s.string);
    EXPECT_EQ (struck, (std::vector<int> { 27, 0, 3 }));
    EXPECT_FALSE ((bool) call ("harpStrike", { 3 }));

    EXPECT_TRUE ((bool) call ("previewScaleDegree", { 30, 6 }));
    const auto previews = Access::previews (p);
    ASSERT_EQ (previews.size(), 1u);
    EXPECT_EQ (previews[0].degree, 6);
    EXPECT_EQ (previews[0].velocity, 92);
    // The request carries the scale's own pitches rather than just its index: Major has 7 of them,
    // and degree 6 is its last at 1100 cents.
    EXPECT_EQ (previews[0].scale.count, 7u);
    EXPECT_DOUBLE_EQ (previews[0].scale.degrees[6], 1100.0);
    // Degrees of Major run from 0 to 6, and index 46 has no scale because nothing was imported in
    // this test. A refused call must leave nothing in the ring.
    for (const auto& bad : { juce::Array<juce::var> { 30, 7 }, { 30, -1 }, { 46, 0 }, { -1, 0 }, { 30 } })
        EXPECT_FALSE ((bool) call ("previewScaleDegree", bad)) << juce::JSON::toString (juce::var (bad), true);
    EXPECT_TRUE (Access::previews (p).empty());

    // A bass degree that cannot be played is not refused but sent on as -1, the same request that
    // releases a held note. Here 40, -2 and the missing argument all turn into it.
    for (const auto& args : { juce::Array<juce::var> { 3 }, { 40 }, { -2 }, {} })
        EXPECT_TRUE ((bool) call ("bassNote", args));
    std::vector<int> degrees;
    for (const auto& r : Access::bassRequests (p))
        degrees.push_back (r.degree);
    EXPECT_EQ (degrees, (std::vector<int> { 3, -1, -1, -1 }));

    // Auditions follow the same rule as bass notes: 6050 cents is passed on, while 13000, -5 and
    // no argument each become a -1.
    for (const auto& args : { juce::Array<juce::var> { 6050.0 }, { 13000 }, { -5 }, {} })
        EXPECT_TRUE ((bool) call ("editAudition", args));
    std::vector<double> cents;
    for (const auto& r : Access::auditions (p))
        cents.push_back (r.cents);
    EXPECT_EQ (cents, (std::vector<double> { 6050.0, -1.0, -1.0, -1.0 }));

    // And on to the output: string 0 of the default harp is key 36.
    rig->run();
    call ("harpStrike", { juce::var (juce::Array<juce::var> { 0 }) });
    const auto out = Rig::withoutBurst (rig->run());
    // In hex this is a note-on on channel 2 for key 0x24 = 36 with velocity 0x64 = 100, the
    // velocity given to each strike.
    EXPECT_NE (std::find (out.begin(), out.end(), "91 24 64"), out.end());
}

TEST_F (Commands, NumbersThatAreNotFiniteChangeNothing)
{
    // With slot 0 filled, a bad number read as 0 would show up: removeFavourite would empty the
    // slot and recallFavourite would select it.
    call ("addFavourite", { 4 });
    // Takes the whole saved state as bytes, so one comparison covers whatever settings are stored
    // in it, including those that a case does not name.
    const auto stateOf = [this]
    {
        juce::MemoryBlock block;
        processor().getStateInformation (block);
        return block;
    };
    const auto before = stateOf();

    struct Case
    {
        const char* name;
        std::vector<juce::var> args;
    };
    // Each call has one number that is not finite, some next to valid ones. The harpStrike list
    // also holds string 2, and since the ring is found empty at the end, the valid entry is not
    // struck either.
    const Case cases[] = {
        { "setParameter", { "TONIC", juce::var (inf) } },
        { "setParameter", { "TONIC", juce::var (notANumber), "set" } },
        { "setBlend", { 30, 2, juce::var (notANumber) } },
        { "setBlend", { 30, juce::var (inf), 0.1 } },
        { "selectScale", { juce::var (inf) } },
        { "addFavourite", { juce::var (notANumber) } },
        { "addFavouriteAt", { 1, juce::var (inf) } },
        { "removeFavourite", { juce::var (-inf) } },
        { "recallFavourite", { juce::var (notANumber) } },
        { "setControlMap", { juce::var (juce::Array<juce::var> { object ({ { "isCC", true }, { "number", juce::var (inf) } }) }) } },
        { "setFeedback", { object ({ { "channel", juce::var (notANumber) } }) } },
        { "harpStrike", { juce::var (juce::Array<juce::var> { juce::var (inf), 2 }) } },
        { "previewScaleDegree", { 30, juce::var (notANumber) } },
        { "bassNote", { juce::var (notANumber) } },
        { "editAudition", { juce::var (inf) } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Array<juce::var> args;
        for (const auto& a : c.args)
            args.add (a);
        call (c.name, args);
        EXPECT_EQ (stateOf(), before);
    }
    // The rings are read once, after the loop, because nothing in the loop empties them. Note that
    // bassNote and editAudition queue nothing here, not even the -1 that a missing argument gives.
    EXPECT_TRUE (CommandTestAccess::harpStrikes (processor()).empty());
    EXPECT_TRUE (CommandTestAccess::previews (processor()).empty());
    EXPECT_TRUE (CommandTestAccess::bassRequests (processor()).empty());
    EXPECT_TRUE (CommandTestAccess::auditions (processor()).empty());
}

TEST_F (Commands, ControlMapAndFeedbackAreCheckedStoredAndAnnounced)
{
    const int announced = announcements.nonParameter;
    // Takes vars rather than ints so that the fields reach the command just as they would from
    // parsed JSON.
    const auto binding = [] (juce::var isCC, juce::var number, juce::var action, juce::var value)
    { return object ({ { "isCC", isCC }, { "number", number }, { "action", action }, { "value", value } }); };

    // A controller and a key may share number 20, because a duplicate means the same kind and the
    // same number, and the first one wins. The bare 7 is no object and is skipped. Numbers are
    // held to 0 to 127 and actions to 0 to 3, so 300 becomes 127 and action 9 becomes 3, but the
    // value -7 is kept as sent.
    EXPECT_TRUE ((bool) call ("setControlMap", { juce::var (juce::Array<juce::var> {
                                                    binding (true, 20, 1, 30),
                                                    binding (true, 20, 0, 5), // same controller: skipped
                                                    binding (false, 20, 9, 2),
                                                    7,
                                                    binding (true, -4, -1, -7),
                                                    binding (true, 300, 2, 1),
                                                }) }));
    const auto map = call ("getControlMap");
    EXPECT_EQ (juce::JSON::toString (map, true),
               "[{\"isCC\": true, \"number\": 20, \"action\": 1, \"value\": 30}, "
               "{\"isCC\": false, \"number\": 20, \"action\": 3, \"value\": 2}, "
               "{\"isCC\": true, \"number\": 0, \"action\": 0, \"value\": -7}, "
               "{\"isCC\": true, \"number\": 127, \"action\": 2, \"value\": 1}]");
    // The list is announced once as a whole, not once per binding.
    EXPECT_EQ (announcements.nonParameter, announced + 1);

    juce::Array<juce::var> many;
    // The numbers all differ, so no binding is lost as a duplicate, and the 64 left over come from
    // the size limit alone.
    for (int i = 0; i < 70; ++i)
        many.add (binding (i % 2 == 0, i, 0, i));
    call ("setControlMap", { juce::var (many) });
    EXPECT_EQ (call ("getControlMap").size(), 64);
    // An argument that is no list empties the map. setFeedback, tested below, keeps its settings
    // in the same situation.
    call ("setControlMap", { "not a list" });
    EXPECT_EQ (call ("getControlMap").size(), 0);

    // These are the settings before any call. The control map tests look for the same controllers
    // and channel in hex, as BF 66 and BF 67.
    EXPECT_EQ (juce::JSON::toString (call ("getFeedback"), true),
               "{\"enabled\": true, \"tonicCC\": 102, \"scaleCC\": 103, \"channel\": 16}");
    // Controllers are held to 0 to 127 and the channel to 1 to 16, so 300 becomes 127, -3 becomes
    // 0 and channel 0 becomes 1.
    call ("setFeedback", { object ({ { "enabled", false }, { "tonicCC", 300 }, { "scaleCC", -3 }, { "channel", 0 } }) });
    EXPECT_EQ (juce::JSON::toString (call ("getFeedback"), true),
               "{\"enabled\": false, \"tonicCC\": 127, \"scaleCC\": 0, \"channel\": 1}");
    // A key left out keeps its setting; an argument that is no object changes nothing.
    call ("setFeedback", { object ({ { "channel", 20 } }) });
    EXPECT_TRUE ((bool) call ("setFeedback", { 5 }));
    EXPECT_EQ (juce::JSON::toString (call ("getFeedback"), true),
               "{\"enabled\": false, \"tonicCC\": 127, \"scaleCC\": 0, \"channel\": 16}");
}

TEST_F (Commands, ImportScalaAnswersErrorsAndAddsTheScale)
{
    auto answer = call ("importScala");
    EXPECT_EQ (juce::JSON::toString (answer, true), "{\"ok\": false, \"error\": \"No file contents were provided.\"}");

    // The word stands where the file must give its number of notes. A parse error adds the line to
    // the answer, which the missing contents above do not.
    answer = call ("importScala", { "! bad.scl\n!\nBroken\n many\n" });
    EXPECT_EQ (keysOf (answer), (juce::StringArray { "ok", "error", "line" }));
    EXPECT_FALSE ((bool) answer["ok"]);
    EXPECT_TRUE (answer["error"].toString().isNotEmpty());
    EXPECT_GT ((int) answer["line"], 0);

    // Two notes follow the count: 700 cents and the ratio 2/1, which is 1200 cents. The last one
    // sets the span, so the answer reports 2 degrees and a span of 1200.
    const juce::String body = "\n 2\n!\n 700.0\n 2/1\n";
    struct Case
    {
        juce::String description;
        juce::var name;
        const char* expected;
    };
    // The description in the file goes before the name sent along with it: "Fifths" wins over
    // "Ignored". The other rows end up with the name that was sent, and with "Imported" when none
    // was.
    const Case cases[] = { { "Fifths", "Ignored", "Fifths" }, { "", "From the phone", "From the phone" }, { "", juce::var(), "Imported" } };
    for (const auto& c : cases)
    {
        answer = call ("importScala", { "! x.scl\n!\n" + c.description + body, c.name });
        EXPECT_EQ (keysOf (answer), (juce::StringArray { "ok", "index", "name", "degrees", "span" }));
        EXPECT_EQ (answer["name"].toString(), c.expected);
        EXPECT_EQ ((int) answer["degrees"], 2);
        EXPECT_DOUBLE_EQ ((double) answer["span"], 1200.0);
        // An import also selects the new scale.
        EXPECT_EQ (UserScaleTestAccess::selectedUser (processor()), (int) answer["index"]);
    }
    // Three imports took 46, 47 and 48.
    EXPECT_EQ ((int) answer["index"], 48);
    EXPECT_TRUE (libraryFile().loadFileAsString().contains ("From the phone"));

    // Three imports exist already, so counting from 3 to 31 brings the total to 32, the most a
    // session holds. The next one must fail without adding anything: 46 + 32 = 78.
    for (int i = 3; i < 32; ++i)
        call ("importScala", { "! x.scl\n!\nMore" + body });
    answer = call ("importScala", { "! x.scl\n!\nOne too many" + body });
    EXPECT_EQ (juce::JSON::toString (answer, true),
               "{\"ok\": false, \"error\": \"This session already holds the maximum number of imported scales.\"}");
    EXPECT_EQ (call ("getScales").size(), 78);
}

TEST_F (Commands, ScaleEditExportAndDeleteGoThroughTheDispatcher)
{
    // A favourite is marked as in use so that the 0 expected further down shows that starting an
    // edit leaves it.
    rig->setParam (params::selectedFavourite, 1.0f);
    EXPECT_TRUE (call ("beginScaleEdit").isVoid());
    EXPECT_FALSE ((bool) call ("beginScaleEditTransaction"));

    // Editing a built-in scale makes a user copy of it in the first free slot, 46, and selects the
    // copy. It still has Major's name until an update changes it.
    const auto edit = call ("beginScaleEdit", { 30 });
    EXPECT_EQ (keysOf (edit), (juce::StringArray { "index", "name", "description", "degrees", "span", "user", "pitches", "blends" }));
    EXPECT_EQ ((int) edit["index"], 46);
    EXPECT_EQ (edit["name"].toString(), "Major");
    EXPECT_TRUE ((bool) edit["user"]);
    EXPECT_EQ (processor().currentScaleIndex(), 46);
    EXPECT_EQ (param (params::selectedFavourite), 0.0f);

    // Kept from before the update, which sends one blend for three pitches.
    const double majorBlend1 = numbers (edit["blends"])[1];
    const auto triad = juce::var (juce::Array<juce::var> { 0, 300, 700 });
    const auto blends = juce::var (juce::Array<juce::var> { 0.1 });
    // Three refusals: 45 is a built-in scale, a scale needs at least one pitch, and the sixth
    // argument is missing in the last call.
    EXPECT_FALSE ((bool) call ("updateEditedScale", { 45, triad, 1200, blends, "x", "" }));
    EXPECT_FALSE ((bool) call ("updateEditedScale", { 46, juce::var (juce::Array<juce::var>()), 1200, blends, "x", "" }));
    EXPECT_FALSE ((bool) call ("updateEditedScale", { 46, triad, 1200, blends, "x" }));
    // Opened before the update so that the update becomes one step for undo and redo.
    EXPECT_TRUE ((bool) call ("beginScaleEditTransaction", { "Triad" }));
    EXPECT_TRUE ((bool) call ("updateEditedScale", { 46, triad, 1200, blends, "Minor triad", "" }));
    auto edited = call ("getScales")[46];
    EXPECT_EQ (numbers (edited["pitches"]), (std::vector<double> { 0, 300, 700 }));
    EXPECT_NEAR (numbers (edited["blends"])[0], 0.1, 1e-6);
    EXPECT_NEAR (numbers (edited["blends"])[1], majorBlend1, 1e-6); // beyond the page's blends: kept

    // Undo brings back the 7 degrees of the copy; redo puts the triad in again, and that is what
    // gets saved.
    EXPECT_TRUE ((bool) call ("undoScaleEdit"));
    EXPECT_EQ ((int) call ("getScales")[46]["degrees"], 7);
    EXPECT_TRUE ((bool) call ("redoScaleEdit"));
    EXPECT_TRUE ((bool) call ("saveScaleEdit"));
    // Saving ends the edit, so there is nothing left to save again or to undo.
    EXPECT_FALSE ((bool) call ("saveScaleEdit"));
    EXPECT_FALSE ((bool) call ("undoScaleEdit"));
    EXPECT_EQ (call ("getScales")[46]["name"].toString(), "Minor triad");

    const auto exported = call ("exportScala", { 46 });
    EXPECT_EQ (keysOf (exported), (juce::StringArray { "name", "text" }));
    EXPECT_EQ (exported["name"].toString(), "Minor triad");
    EXPECT_TRUE (exported["text"].toString().contains ("300.0"));
    EXPECT_EQ (call ("exportScala")["name"].toString(), "Minor triad"); // the scale in use

    juce::File revealed;
    // The callback writes to a local by reference, so no export may run once this test body has
    // ended.
    processor().revealExportedFile = [&revealed] (const juce::File& f) { revealed = f; };
    // Without an index this exports the scale in use, as exportScala does. The answer is the full
    // path, and the file must lie below the test's own folder.
    const auto path = call ("exportScaleFile").toString();
    EXPECT_TRUE (juce::File (path).existsAsFile());
    EXPECT_EQ (revealed.getFullPathName(), path);
    EXPECT_TRUE (juce::File (path).isAChildOf (root));
    EXPECT_EQ (call ("exportScaleFile", { 47 }).toString(), "");

    EXPECT_FALSE ((bool) call ("deleteScale"));
    EXPECT_TRUE ((bool) call ("deleteScale", { 46 }));
    // The first delete freed index 46, so the same call now finds no scale there.
    EXPECT_FALSE ((bool) call ("deleteScale", { 46 }));
    EXPECT_EQ (call ("getScales").size(), 46);
}

TEST_F (Commands, PerformancePortPanicAndUnknownNames)
{
    const auto port = call ("performancePort");
    EXPECT_EQ (keysOf (port), (juce::StringArray { "open", "supported", "name" }));
    // Whether the port opens depends on the machine, so the answer is compared with the processor
    // and not with a fixed value.
    EXPECT_EQ ((bool) port["open"], processor().getPerformancePort().isOpen());

    // An unknown name is answered with true, so a caller cannot tell from it that nothing was run.
    EXPECT_TRUE ((bool) call ("noSuchFunction", { 1, 2 }));

    rig->run();
    // Leaves key 60 held, so that panic has a note to end. The note-off comes out with the next
    // block, as 81 3C 00: channel 2, key 0x3C = 60.
    rig->run ({ { 0, noteOnBytes (1, 60, 100) } });
    EXPECT_TRUE (call ("panic").isVoid());
    const auto out = Rig::withoutBurst (rig->run());
    EXPECT_NE (std::find (out.begin(), out.end(), "81 3C 00"), out.end());
}

// A phone that drops out while holding a bass note or an audition cannot send the release; the
// end of its session sends it. What the editor's page holds is not the phone's to end.
TEST_F (Commands, APhoneGoneMidTouchEndsOnlyWhatThePhoneHeld)
{
    auto& p = processor();
    using Access = marvane::zirra::CommandTestAccess;
    const auto bassDegrees = [&p] {
        std::vector<int> out;
        for (const auto& r : Access::bassRequests (p))
            out.push_back (r.degree);
        return out;
    };
    const auto auditionCents = [&p] {
        std::vector<double> out;
        for (const auto& r : Access::auditions (p))
            out.push_back (r.cents);
        return out;
    };

    // phoneCall acts as the phone, while the fixture's call acts as the editor's page. Who made
    // the call decides what the end of the session releases.
    Access::phoneCall (p, "bassNote", { 2 });
    Access::phoneCall (p, "editAudition", { 6100.0 });
    Access::endPhoneSession (p);
    EXPECT_EQ (bassDegrees(), (std::vector<int> { 2, -1 }));
    EXPECT_EQ (auditionCents(), (std::vector<double> { 6100.0, -1.0 }));

    // Released by the phone itself, or held from the editor: the session's end sends nothing.
    Access::phoneCall (p, "bassNote", { 4 });
    // The phone's own release arrives as a -1. Just one is expected afterwards, so the end of the
    // session must not add a second.
    Access::phoneCall (p, "bassNote", { -1 });
    Access::endPhoneSession (p);
    EXPECT_EQ (bassDegrees(), (std::vector<int> { 4, -1 }));
    call ("bassNote", { 5 });
    Access::endPhoneSession (p);
    EXPECT_EQ (bassDegrees(), (std::vector<int> { 5 }));
    // The audition was already released when the first session ended, so the two later endings
    // must not release it again.
    EXPECT_TRUE (auditionCents().empty());
}
