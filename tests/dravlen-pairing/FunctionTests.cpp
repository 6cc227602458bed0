/*
 * Calls the processor's layout functions by name and checks their effect on parameters, host
 * gestures and MIDI output. Parameter changes show at once, while touches, latch release and panic
 * take effect in the next processBlock, so those tests run a block between request and check.
 * Blocks supplies the processor, a hand-driven clock and the block loop.
 */
#include "dravlen/DravlenAudioProcessor.h"
#include "tests/common/BlockRig.h"
#include "tests/pairing-bridge/PairingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using marvane::dravlen::DravlenAudioProcessor;
using marvane::dravlen::Gesture;

namespace
{
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // Registers for its own lifetime, so the parameter has to outlive the counter.
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0;
};

juce::var args (const char* json) { return juce::JSON::parse (json); }

// Returns the value in the parameter's own units, not 0..1. The lookup gives null for an unknown
// id, so id must exist.
float plainOf (DravlenAudioProcessor& p, const char* id) { return p.getParameterState().getRawParameterValue (id)->load(); }

/** A processor driven block by block; the functions are called directly, as the editor does. */
struct Blocks
{
    Blocks()
    {
        processor.getPairingHost().firstPort = marvane::test::findFreePortBlock (1);
        processor.setClockForTesting ([this] { return nowMs; });
        processor.prepareToPlay (44100.0, 512);
    }

    std::vector<std::string> noteLines()
    {
        juce::AudioBuffer<float> audio (2, 512);
        juce::MidiBuffer midi;
        processor.processBlock (audio, midi);
        nowMs += 512 * 1000.0 / 44100.0;
        std::vector<std::string> out;
        // The mask ignores the channel and the lowest status bit, so 0x80 and 0x90, note off and
        // note on, both pass while controllers and bends are left out.
        for (const auto m : midi)
            if ((m.data[0] & 0xE0) == 0x80)
                out.push_back (marvane::test::toHex (m.data, m.numBytes));
        return out;
    }

    void touchFirstCell (uint8_t phase)
    {
        const auto map = processor.currentChordMap();
        Gesture g;
        g.id = 1;
        g.phase = phase;
        // A shifted row starts about 0.87 units to the right, so the touch has to follow it to hit
        // the first cell.
        g.x = map.rows[0].shifted != 0 ? std::sqrt (3.0) / 2 : 0.0;
        g.y = 0.0;
        processor.editorGestureRing().push (g);
    }

    // Declared before the processor, whose clock callback reads it, so it exists first and is
    // destroyed last.
    double nowMs = 1000.0;
    DravlenAudioProcessor processor;
};
} // namespace

TEST (DravlenFunctions, SetParameterBracketsHostGesturesAcrossCalls)
{
    struct Step
    {
        const char* args;
        float spread; // SPREAD afterwards, in percent
        int begins, ends;
    };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
    };
    // Counts are running totals within a case. A value of 70.4 is stored as 70, and the 0 sent
    // with "end" is ignored, so SPREAD stays at 70. Unknown ids and short calls also answer true.
    const Case cases[] = {
        { "a set alone opens no gesture", { { R"(["SPREAD", 40, "set"])", 40, 0, 0 } } },
        { "no phase is a complete gesture", { { R"(["SPREAD", 40])", 40, 1, 1 } } },
        { "begin, sets, end make one gesture",
          { { R"(["SPREAD", 0, "begin"])", 0, 1, 0 }, { R"(["SPREAD", 20, "set"])", 20, 1, 0 },
            { R"(["SPREAD", 70.4, "set"])", 70, 1, 0 }, { R"(["SPREAD", 0, "end"])", 70, 1, 1 } } },
        { "a stray end does nothing", { { R"(["SPREAD", 0, "end"])", 0, 0, 0 } } },
        { "values are clamped to the range", { { R"(["SPREAD", 250])", 100, 1, 1 } } },
        { "unknown ids and short calls change nothing",
          { { R"(["NOPE", 40])", 0, 0, 0 }, { R"(["SPREAD"])", 0, 0, 0 }, { "[]", 0, 0, 0 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Blocks b;
        // Declared after the processor, so it stops listening before the parameter is destroyed.
        GestureCounter gestures (*b.processor.getParameterState().getParameter ("SPREAD"));
        for (const auto& step : c.steps)
        {
            SCOPED_TRACE (step.args);
            EXPECT_EQ (b.processor.handleLayoutFunction ("setParameter", args (step.args)), juce::var (true));
            EXPECT_FLOAT_EQ (plainOf (b.processor, "SPREAD"), step.spread);
            EXPECT_EQ (gestures.begins, step.begins);
            EXPECT_EQ (gestures.ends, step.ends);
        }
    }
}

TEST (DravlenFunctions, PanicAndReleaseLatchReachTheNextBlock)
{
    Blocks b;
    b.processor.getParameterState().getParameter ("LATCH")->setValueNotifyingHost (1.0f);
    b.noteLines();
    // Down and up are both queued before the next block runs, so the latch alone keeps the chord
    // sounding.
    b.touchFirstCell (0);
    b.touchFirstCell (2);
    const auto held = b.noteLines();
    ASSERT_FALSE (held.empty());
    EXPECT_TRUE (b.noteLines().empty()); // latched: lifting the finger keeps the chord

    EXPECT_TRUE (b.processor.handleLayoutFunction ("releaseLatch", args ("[]")).isVoid());
    const auto released = b.noteLines();
    // One note off is expected for each line that started the chord; a status byte beginning with
    // 8 in hex is a note off.
    EXPECT_EQ (released.size(), held.size());
    for (const auto& line : released)
        EXPECT_EQ (line[0], '8') << line;

    EXPECT_TRUE (b.processor.handleLayoutFunction ("panic", args ("[]")).isVoid());
    // Panic is a request flag: it stays set until a block has run, and that block clears it.
    EXPECT_TRUE (b.processor.isPanicRequested());
    b.noteLines();
    EXPECT_FALSE (b.processor.isPanicRequested());
}

TEST (DravlenFunctions, PortStateAndUnknownNamesAnswerWithoutChangingAnything)
{
    Blocks b;
    const auto port = b.processor.handleLayoutFunction ("performancePort", args ("[]"));
    ASSERT_NE (port.getDynamicObject(), nullptr);
    // Compared with the port itself rather than a fixed value, so the test holds whether or not
    // the port could be opened.
    EXPECT_EQ ((bool) port["open"], b.processor.getPerformancePort().isOpen());
    EXPECT_TRUE (port.hasProperty ("supported"));
    EXPECT_TRUE (port.hasProperty ("name"));

    // Names are matched by exact case, so "Panic" requests nothing and gets the same plain answer
    // as an unknown name.
    for (const char* name : { "Panic", "getlayout", "other" })
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (b.processor.handleLayoutFunction (name, args ("[{}]")), juce::var (true));
        EXPECT_FALSE (b.processor.isPanicRequested());
    }
}
