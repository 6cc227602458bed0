#pragma once

#include "tests/user-scales/TempHome.h"
#include "tests/zirra-audio/ZirraTestRig.h"

#include <map>
#include <memory>

namespace marvane::zirra
{
/** The request rings, read from the test thread while no block runs. */
struct CommandTestAccess
{
    static std::vector<HarpStrike> harpStrikes (ZirraAudioProcessor& p) { return drain<HarpStrike> (p.harpStrikes); }
    static std::vector<DegreePreview> previews (ZirraAudioProcessor& p) { return drain<DegreePreview> (p.degreePreviews); }
    static std::vector<BassRequest> bassRequests (ZirraAudioProcessor& p) { return drain<BassRequest> (p.bassRequests); }
    static std::vector<AuditionRequest> auditions (ZirraAudioProcessor& p) { return drain<AuditionRequest> (p.auditionRequests); }
    static juce::var phoneCall (ZirraAudioProcessor& p, const juce::String& name, const juce::Array<juce::var>& args)
    {
        return p.handlePhoneFunction (name, args);
    }
    static void endPhoneSession (ZirraAudioProcessor& p) { p.endPhoneGestures(); }

private:
    template <typename T, typename Ring>
    static std::vector<T> drain (Ring& ring)
    {
        std::vector<T> out;
        T entry;
        while (ring.pop (entry))
            out.push_back (entry);
        return out;
    }
};
} // namespace marvane::zirra

namespace marvane::zirra::test
{
/** Counts host gestures per parameter index. */
struct GestureCounter : juce::AudioProcessorListener
{
    std::map<int, int> begun, ended;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begun[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ended[index]; }
};

/** A processor in a temporary home (its library and exports never touch the user's), driven
    block by block, with the page's functions called as the page calls them. */
class CommandRig : public marvane::testing::TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        rig = std::make_unique<Rig>();
        processor().addListener (&announcements);
        processor().addListener (&gestures);
    }

    void TearDown() override
    {
        processor().removeListener (&gestures);
        processor().removeListener (&announcements);
        rig.reset();
        TempHome::TearDown();
    }

    ZirraAudioProcessor& processor() { return rig->processor; }

    // A list of vars, not a juce::Array braced list: {"TONIC", 7} would pick Array's
    // (pointer, count) constructor.
    juce::var call (const juce::String& name, std::initializer_list<juce::var> args = {})
    {
        juce::Array<juce::var> list;
        for (const auto& a : args)
            list.add (a);
        return call (name, list);
    }

    juce::var call (const juce::String& name, const juce::Array<juce::var>& args)
    {
        return processor().handleUiFunction (name, juce::var (args));
    }

    float param (const char* id) { return processor().getParameterState().getRawParameterValue (id)->load(); }
    int paramIndex (const char* id) { return processor().getParameterState().getParameter (id)->getParameterIndex(); }

    /** The scale index of each favourite slot. */
    std::vector<int> favouriteIndices (const juce::var& favourites)
    {
        std::vector<int> out;
        for (const auto& f : *favourites.getArray())
            out.push_back ((int) f["index"]);
        return out;
    }

    /** Adds a user scale through the page's Scala import; its index. */
    int importScale (const char* description, const char* cents = "200.0\n400.0\n700.0\n900.0\n")
    {
        const auto text = juce::String ("! test.scl\n!\n") + description + "\n 5\n!\n" + cents + "2/1\n";
        const auto answer = call ("importScala", { text });
        EXPECT_TRUE ((bool) answer["ok"]) << answer["error"].toString();
        return (int) answer["index"];
    }

    static juce::StringArray keysOf (const juce::var& object)
    {
        juce::StringArray keys;
        if (auto* o = object.getDynamicObject())
            for (const auto& p : o->getProperties())
                keys.add (p.name.toString());
        return keys;
    }

    std::unique_ptr<Rig> rig;
    marvane::testing::HostAnnouncements announcements;
    GestureCounter gestures;
};
} // namespace marvane::zirra::test
