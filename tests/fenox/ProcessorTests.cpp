/*
 * Checks the processor as a host sees it: its identity, its parameters, its saved state and its
 * return-path log. The parameter tests compare a fresh instance with tables. The state tests save
 * a chunk from one processor and load it into another that is sounding a note, then run an empty
 * block to see whether the note is released. The logging test calls the statistics method directly
 * and feeds it counters by hand, so no timer or phone is needed.
 */
#include "FenoxTestRig.h"

using namespace marvane;
using namespace marvane::fenox_plugin;
using namespace marvane::fenox_plugin::test;

TEST (FenoxProcessor, IdentityAndTheTenParameters)
{
    FenoxAudioProcessor p;
    EXPECT_EQ (p.getName(), "FENOX");
    EXPECT_TRUE (p.acceptsMidi() && p.producesMidi() && p.supportsMPE() && p.isMidiEffect() && p.hasEditor());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getBypassParameter(), p.getParameterState().getParameter (params::bypass));
    EXPECT_EQ (p.getTotalNumInputChannels(), 0); // buses only under the VST3 client

    enum class Kind { integer, boolean, choice };
    // The ids are spelled out here instead of taken from the params constants, so changing a
    // constant's text fails the test. Saved states and host automation find a parameter by this
    // id.
    struct Row
    {
        const char* id;
        const char* name;
        Kind kind;
        float minValue, maxValue;
        const char* defaultText;
    };
    // Row order counts: row i is compared with the parameter at index i, so moving a parameter
    // fails as well.
    const Row rows[] = {
        { "BASENOTE", "Lowest Note", Kind::integer, 0, 127, "48" },
        { "SPAN", "Range (semitones)", Kind::integer, 1, 48, "24" },
        { "SNAPAMT", "Snap", Kind::integer, 0, 100, "50%" },
        { "WHITEKEYS", "White Keys Only", Kind::boolean, 0, 1, "On" },
        { "FOLLOWCHAIN", "Follow Chain", Kind::boolean, 0, 1, "On" },
        { "YAXIS", "Y Axis Sends", Kind::choice, 0, 2, "Slide (CC74)" },
        { "YMIN", "Y MIDI Minimum", Kind::integer, 0, 127, "0" },
        { "YMAX", "Y MIDI Maximum", Kind::integer, 0, 127, "127" },
        { "BYPASS", "Bypass", Kind::boolean, 0, 1, "Off" },
        { "SENDPORT", "Record This Instance", Kind::boolean, 0, 1, "On" },
    };
    const auto& all = p.getParameters();
    // Stops the test on a wrong count, because the loop indexes both lists up to 10.
    ASSERT_EQ (all.size(), 10);
    for (int i = 0; i < 10; ++i)
    {
        SCOPED_TRACE (rows[i].id);
        // getParameters returns the base class, which has neither the id nor the range that the
        // checks below read.
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), rows[i].id);
        EXPECT_EQ (param->getName (64), rows[i].name);
        // Nothing has been set on this instance, so its current text is the default's text.
        EXPECT_EQ (param->getCurrentValueAsText(), rows[i].defaultText);
        EXPECT_EQ (param->getVersionHint(), 1);
        EXPECT_FLOAT_EQ (param->getNormalisableRange().start, rows[i].minValue);
        EXPECT_FLOAT_EQ (param->getNormalisableRange().end, rows[i].maxValue);
        // The range alone cannot tell the kinds apart: an integer parameter from 0 to 1 would pass
        // as a boolean one.
        switch (rows[i].kind)
        {
            case Kind::integer: EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (param), nullptr); break;
            case Kind::boolean: EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (param), nullptr); break;
            case Kind::choice:  EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (param), nullptr); break;
        }
    }
    auto& snap = *p.getParameterState().getParameter (params::snapAmount);
    EXPECT_EQ (snap.getText (snap.convertTo0to1 (100.0f), 64), "100%");
    auto* yAxis = p.getParameterState().getParameter (params::yAxis);
    // getText takes a normalised value: over the range 0 to 2, 0.5 is index 1 and 1.0 is index 2.
    EXPECT_EQ (yAxis->getText (0.5f, 64), "Pressure");
    EXPECT_EQ (yAxis->getText (1.0f, 64), "Modulation (CC1)");
}

// Every relay row must name a parameter whose type its control kind can drive.
TEST (FenoxProcessor, ControlBindingsNameParametersOfTheirKind)
{
    FenoxAudioProcessor p;
    // Ten parameters less bypass and followChain, which the loop checks are not bound to a
    // control.
    ASSERT_EQ (params::controlBindingCount, 8u);
    for (const auto& row : params::controlBindings)
    {
        SCOPED_TRACE (row.controlName);
        auto* param = p.getParameterState().getParameter (row.parameterId);
        ASSERT_NE (param, nullptr);
        switch (row.kind)
        {
            case 0: EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (param), nullptr); break;
            case 1: EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (param), nullptr); break;
            case 2: EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (param), nullptr); break;
            default: ADD_FAILURE() << "kind " << row.kind;
        }
        // STRNE compares the characters; comparing the pointers could miss an equal id stored
        // elsewhere.
        EXPECT_STRNE (row.parameterId, params::bypass);
        EXPECT_STRNE (row.parameterId, params::followChain);
    }
}

TEST (FenoxProcessor, StateRoundTripsAndEndsSoundingNotes)
{
    juce::MemoryBlock chunk;
    {
        // The saving processor is gone before the load, so the values can only travel through the
        // chunk.
        FenoxAudioProcessor p;
        auto set = [&] (const char* id, float plain)
        {
            auto* param = p.getParameterState().getParameter (id);
            // setValueNotifyingHost expects 0 to 1, so the plain value is converted first.
            param->setValueNotifyingHost (param->convertTo0to1 (plain));
        };
        // Each value differs from its default, for example 36 against 48 and 12 against 24, so a
        // parameter that was not restored shows up below.
        set (params::baseNote, 36);
        set (params::span, 12);
        set (params::snapAmount, 80);
        set (params::whiteKeys, 0);
        set (params::yAxis, 2);
        set (params::yMin, 10);
        set (params::yMax, 90);
        set (params::sendPort, 0);
        p.getStateInformation (chunk);
    }
    auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "FENOX");
    EXPECT_EQ (xml->getIntAttribute ("schemaVersion"), 1);

    Rig rig;
    // The note must already sound when the state is loaded, and its events are drained so that the
    // causes read at the end belong to the load.
    rig.play ({ down (1, 0.5f) });
    rig.takeEvents();
    rig.processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    auto& state = rig.processor.getParameterState();
    EXPECT_EQ (state.getRawParameterValue (params::baseNote)->load(), 36.0f);
    EXPECT_EQ (state.getRawParameterValue (params::span)->load(), 12.0f);
    EXPECT_EQ (state.getRawParameterValue (params::snapAmount)->load(), 80.0f);
    EXPECT_EQ (state.getRawParameterValue (params::whiteKeys)->load(), 0.0f);
    EXPECT_EQ (state.getRawParameterValue (params::yAxis)->load(), 2.0f);
    EXPECT_EQ (state.getRawParameterValue (params::yMin)->load(), 10.0f);
    EXPECT_EQ (state.getRawParameterValue (params::yMax)->load(), 90.0f);
    EXPECT_EQ (state.getRawParameterValue (params::sendPort)->load(), 0.0f);
    // The release names note 60, hex 3C, the pitch that was started. Under the loaded base 36 and
    // range 12 the same touch position would be 36 + 6 = 42, so the note-off must not be worked
    // out from the new settings.
    EXPECT_EQ (rig.play ({}), (Lines { "81 3C 40" }));
    EXPECT_EQ (rig.takeReleaseCauses(), std::vector<int> { 3 });
}

TEST (FenoxProcessor, ForeignOrBrokenChunksChangeNothing)
{
    juce::MemoryBlock foreign;
    {
        // A well-formed chunk with another root tag but a SPAN entry that would fit. If the tag
        // were not checked, the range would become 3.
        juce::XmlElement zirra ("ZIRRA");
        auto* child = zirra.createNewChildElement ("PARAM");
        child->setAttribute ("id", "SPAN");
        child->setAttribute ("value", 3);
        juce::AudioProcessor::copyXmlToBinary (zirra, foreign);
    }
    const char garbage[] = "VC2!\x10\x00\x00\x00<FENOX";
    juce::MemoryBlock truncated;
    {
        FenoxAudioProcessor other;
        other.getStateInformation (truncated);
        // Half of a real chunk: it starts correctly and ends too early.
        truncated.setSize (truncated.getSize() / 2);
    }

    for (auto* chunk : { &foreign, &truncated })
    {
        Rig rig;
        // 30 is neither the default 24 nor the foreign chunk's 3, so both a reset and a wrong load
        // would be noticed.
        rig.setParam (params::span, 30);
        rig.play ({ down (1, 0.5f) });
        // Each rig takes three bad loads in a row while its note sounds; none may change the range
        // or end the note.
        rig.processor.setStateInformation (chunk->getData(), (int) chunk->getSize());
        rig.processor.setStateInformation (garbage, (int) sizeof (garbage));
        rig.processor.setStateInformation (nullptr, 0);
        EXPECT_EQ (rig.processor.getParameterState().getRawParameterValue (params::span)->load(), 30.0f);
        EXPECT_EQ (rig.play ({}), Lines {}); // nothing released
    }
}

TEST (FenoxProcessor, PrepareStartsTheStatisticsTimerOnce)
{
    FenoxAudioProcessor p;
    EXPECT_FALSE (p.isStatisticsTimerRunning());
    // A sample rate of 0 must not keep the timer from starting, and preparing again must leave it
    // running.
    p.prepareToPlay (0.0, 256);
    EXPECT_TRUE (p.isStatisticsTimerRunning());
    p.prepareToPlay (48000.0, 256);
    EXPECT_TRUE (p.isStatisticsTimerRunning());
}

namespace
{
struct CapturingLogger : juce::Logger
{
    void logMessage (const juce::String& m) override { lines.add (m); }
    juce::StringArray lines;
};
} // namespace

TEST (FenoxProcessor, ReturnPathStatisticsLogFirstTotalsThenChanges)
{
    FenoxAudioProcessor p;
    FenoxAudioProcessor::ReturnPathCounters counters;
    // The lambda returns the local counters as they are at the time of each call, so the test
    // moves them between calls.
    p.returnPathCounters = [&] { return counters; };
    CapturingLogger log;
    // JUCE does not take ownership of the logger, so it is unset again before log goes out of
    // scope.
    juce::Logger::setCurrentLogger (&log);

    p.logReturnPathStats(); // nobody paired
    counters = { true, 4, 1 };
    p.logReturnPathStats();
    p.logReturnPathStats(); // nothing lost since
    // Superseded rises from 4 to 7, which the log reports as the new total with +3.
    counters.superseded = 7;
    p.logReturnPathStats();
    // The call made while not live logs nothing but ends the session, so the next live call prints
    // totals although the counts have not changed.
    counters.live = false;
    p.logReturnPathStats();
    counters.live = true;
    p.logReturnPathStats(); // a new session starts with totals again
    juce::Logger::setCurrentLogger (nullptr);

    // Six calls give three lines; the unpaired, unchanged and ended ones stay silent.
    EXPECT_EQ (log.lines.joinIntoString ("\n"),
               "[pair] return path live - superseded 4, abandoned 1\n"
               "[pair] snapshots superseded 7 (+3 in the last 5.0s), frames abandoned 1\n"
               "[pair] return path live - superseded 7, abandoned 1");
}
