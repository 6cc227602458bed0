// The three windows without a display: what the page can call and what it is sent, checked
// through the web view options the editor builds (the same functions its page reaches). The web
// view itself is exercised under Xvfb by the plug-in-level editor tests.
#include "dravlen/DravlenAudioProcessor.h"
#include "dravlen/DravlenAudioProcessorEditor.h"
#include "fenox/FenoxAudioProcessor.h"
#include "fenox/FenoxEditor.h"
#include "tests/common/AllocationCounter.h"
#include "zirra/ZirraAudioProcessor.h"
#include "zirra/ZirraEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

using namespace marvane;

namespace
{
// Looks the function up by name in the editor's web view options and runs it on the spot, with a
// callback that stores its answer in a local. The function therefore has to complete before it
// returns. An unknown name fails the test and gives back a void var.
juce::var callNative (const ui::WebEditor& editor, const char* name, const juce::Array<juce::var>& args = {})
{
    const auto& functions = editor.getOptions().getNativeFunctions();
    const auto found = functions.find (juce::Identifier (name));
    if (found == functions.end())
    {
        ADD_FAILURE() << "no native function " << name;
        return {};
    }
    // A string, so that a function which never completes is told apart from one that completes
    // with nothing: the isVoid() checks below fail on it.
    juce::var answer = "not completed";
    found->second (args, [&answer] (const juce::var& v) { answer = v; });
    return answer;
}

juce::String json (const juce::var& v) { return juce::JSON::toString (v, true); }

// The values stay doubles even when whole, so { 3 } reaches a native function as 3.0.
juce::Array<juce::var> numbers (std::initializer_list<double> values)
{
    juce::Array<juce::var> a;
    for (auto v : values)
        a.add (v);
    return a;
}

// A prepared processor with its editor open. The editor refers to its processor and must be
// deleted first; the destructor does so explicitly, and the order of the two members gives the
// same result.
template <typename Processor, typename Editor>
struct Window
{
    Window()
    {
        processor.prepareToPlay (48000.0, 512);
        editor.reset (dynamic_cast<Editor*> (processor.createEditorIfNeeded()));
    }
    ~Window() { editor.reset(); }

    Processor processor;
    std::unique_ptr<Editor> editor;
};

using ZirraWindow = Window<zirra::ZirraAudioProcessor, zirra::ZirraAudioProcessorEditor>;
using DravlenWindow = Window<dravlen::DravlenAudioProcessor, dravlen::DravlenAudioProcessorEditor>;
using FenoxWindow = Window<fenox_plugin::FenoxAudioProcessor, fenox_plugin::FenoxAudioProcessorEditor>;

// What differs between the windows: how many relays are attached to a parameter, the size limits
// and whether there is a resize corner. The tests fill it by position, so the order of the fields
// matters.
struct Limits
{
    int relays, minW, minH, maxW, maxH;
    bool corner;
};

template <typename W>
void expectWindowShape (const Limits& l)
{
    W w;
    ASSERT_NE (w.editor, nullptr);
    auto& e = *w.editor;
    EXPECT_TRUE (w.processor.hasEditor());
    EXPECT_EQ (e.getWidth(), 940);
    EXPECT_EQ (e.getHeight(), 651);
    EXPECT_TRUE (e.isResizable());
    EXPECT_EQ (e.resizableCorner != nullptr, l.corner);
    auto* c = e.getConstrainer();
    ASSERT_NE (c, nullptr);
    EXPECT_EQ (std::make_tuple (c->getMinimumWidth(), c->getMinimumHeight(), c->getMaximumWidth(), c->getMaximumHeight()),
               std::make_tuple (l.minW, l.minH, l.maxW, l.maxH));
    // A parameter id that does not exist would leave its page control dead.
    EXPECT_EQ (e.getRelays().attachedCount(), l.relays);
    // Never on screen: no web view and so no web helper.
    EXPECT_EQ (e.getWebView(), nullptr);
    EXPECT_FALSE (e.webViewFailed());
    for (const char* name : { "logToHost", "setFocusGuard", "openSupportPage", "pairingInfo", "getThemePreference",
                              "setThemePreference" })
        EXPECT_EQ (e.getOptions().getNativeFunctions().count (juce::Identifier (name)), 1u) << name;
    EXPECT_TRUE (callNative (e, "setFocusGuard", { true }).isVoid());
}

// Shows, hides, shows again and deletes the editor while a second sink stands in for a phone. The
// editor sink must follow the window; the phone sink must stay attached throughout and get one
// snapshot per tick().
template <typename W>
void expectHidingDetachesOnlyTheEditorSink()
{
    W w;
    auto& publisher = w.processor.getViewPublisher();
    int phoneSnapshots = 0;
    publisher.setPhoneSink ([&] (const juce::String& id, const juce::var&, bool) { phoneSnapshots += id == "snapshot"; });
    EXPECT_FALSE (publisher.hasEditorSink()); // built, not yet shown
    w.editor->setVisible (true); // as a host shows it
    EXPECT_TRUE (publisher.hasEditorSink());

    w.editor->setVisible (false);
    EXPECT_FALSE (publisher.hasEditorSink());
    EXPECT_TRUE (publisher.isPublishing());
    publisher.tick();
    // Exactly 1: the earlier setVisible (true) must not have sent the phone a snapshot of its own.
    EXPECT_EQ (phoneSnapshots, 1);

    w.editor->setVisible (true);
    EXPECT_TRUE (publisher.hasEditorSink());
    w.editor.reset();
    EXPECT_FALSE (publisher.hasEditorSink());
    EXPECT_TRUE (publisher.hasPhoneSink());
    publisher.tick();
    EXPECT_EQ (phoneSnapshots, 2);
}

// Asks for sizes as the page does and reads the size the editor ends up with. Each side is clamped
// on its own: with Dravlen's limits 3000 x 200 becomes 2200 x 340, and 0 x 500 becomes 520 x 500.
template <typename W>
void expectEditorSizeRequestsClamped (int minW, int minH, int maxW, int maxH)
{
    W w;
    auto& e = *w.editor;
    struct Case
    {
        juce::Array<juce::var> args;
        int width, height;
    };
    // The cases share one editor and build on each other: the last two expect 700 x 500 because
    // the third case set it, so they have to stay behind it.
    const Case cases[] = {
        { numbers ({ 3000, 200 }), maxW, minH },
        { numbers ({ 0, 500 }), minW, 500 },
        { numbers ({ 700, 500 }), 700, 500 },
        { numbers ({ 800 }), 700, 500 }, // one argument: unchanged
        { {}, 700, 500 },
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE (callNative (e, "setEditorSize", c.args).isVoid());
        EXPECT_EQ (std::make_pair (e.getWidth(), e.getHeight()), std::make_pair (c.width, c.height)) << json (c.args);
    }
}

// Builds the flat array the page sends for touches, four numbers each: id, phase, x, y. Ids run
// from 0 to groups - 1; the other three values are the same for each touch.
juce::var gestureBatch (int groups, double phase, double x, double y)
{
    juce::Array<juce::var> batch;
    for (int g = 0; g < groups; ++g)
    {
        batch.add (g);
        batch.add (phase);
        batch.add (x);
        batch.add (y);
    }
    return batch;
}
struct AudioThreadCost
{
    size_t allocations = 0, locks = 0, systemCalls = 0;
};

/** Blocks on a thread of their own, as a host's audio thread runs them, automating the parameter
    every block and leaving it at endValue; what that thread cost after a warm-up. The message
    thread only waits: a relay that needed a message from the audio thread would have posted one. */
AudioThreadCost automate (juce::AudioProcessor& processor, juce::RangedAudioParameter& parameter, float endValue)
{
    AudioThreadCost cost;
    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> buffer (2, 512);
                           juce::MidiBuffer midi;
                           midi.ensureSize (8192);
                           const auto block = [&] (int i)
                           {
                               // Runs from 0/97 to 96/97 and starts over, so that neighbouring
                               // blocks hand over different values, such as 8/97 and then 9/97.
                               parameter.setValueNotifyingHost (static_cast<float> (i % 97) / 97.0f);
                               midi.clear();
                               processor.processBlock (buffer, midi);
                           };
                           for (int i = 0; i < 8; ++i)
                               block (i);
                           // Made on this thread, because it counts the thread it lives on, and
                           // after eight warm-up blocks, so that first-time allocations stay out.
                           // The 592 blocks that follow are measured.
                           marvane::test::AllocationCounter counter;
                           for (int i = 8; i < 600; ++i)
                               block (i);
                           // Still inside the measured part. No block runs after it, so the
                           // parameter rests at endValue for the caller to compare.
                           parameter.setValueNotifyingHost (endValue);
                           cost = { counter.allocations(), counter.locks(), counter.systemCalls() };
                       });
    // The thread works on locals of this function by reference; the join keeps them alive long
    // enough and makes the finished cost visible here.
    audio.join();
    return cost;
}

// Runs the same automation twice, first with the window closed and then with it open, and compares
// the two costs. Afterwards one pollNow() has to bring the relay to the parameter's value.
template <typename W>
void expectAutomationReachesTheRelayByPolling (const char* parameterId, const char* relayName)
{
    SCOPED_TRACE (parameterId);
    W w;
    auto* parameter = w.processor.getParameterState().getParameter (parameterId);
    ASSERT_NE (parameter, nullptr);
    // JUCE's own host notification takes the parameter's listener locks with or without a
    // window; what an open window may add to the audio thread is nothing.
    w.editor.reset();
    // The baseline. It ends at 0.25 and the second run at 0.75, so a relay that kept the value it
    // had on opening cannot pass by chance.
    const auto closed = automate (w.processor, *parameter, 0.25f);
    w.editor.reset (dynamic_cast<typename decltype (w.editor)::element_type*> (w.processor.createEditorIfNeeded()));
    ASSERT_NE (w.editor, nullptr);
    w.editor->setVisible (true);
    const auto* relay = w.editor->getRelays().findSlider (relayName);
    ASSERT_NE (relay, nullptr);

    const auto open = automate (w.processor, *parameter, 0.75f);
    EXPECT_EQ (open.allocations, 0u);
    EXPECT_EQ (open.systemCalls, 0u);
    EXPECT_EQ (open.locks, closed.locks);

    const auto expected = parameter->convertFrom0to1 (0.75f);
    w.editor->getRelays().pollNow();
    EXPECT_NEAR (relay->getValue(), expected, 1e-4f);
}

/** Counts the host gestures the processor reports. */
struct GestureCount : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begun; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ended; }
    int begun = 0, ended = 0;
};

/** Sends a page event to the relay the page knows by that event id. */
void pageEvent (const ui::WebEditor& editor, const juce::String& eventId, const char* type, const juce::var& value = {})
{
    auto* event = new juce::DynamicObject();
    event->setProperty ("eventType", type);
    if (! value.isVoid())
        event->setProperty ("value", value);
    // Goes through the whole list instead of stopping at the first match, so a wrong id (0) and a
    // relay registered twice (2) both fail.
    int listeners = 0;
    for (const auto& [id, listener] : editor.getOptions().getEventListeners())
        if (id.toString() == eventId)
        {
            listener (juce::var (event));
            ++listeners;
        }
    EXPECT_EQ (listeners, 1) << eventId;
}
} // namespace

TEST (EditorWindows, OpenAtTheirSizeWithTheirLimitsRelaysAndSharedServicesButNoWebViewOffScreen)
{
    // The numbers follow Limits: relays, least width and height, greatest width and height,
    // corner. Zirra thus has 12 relays and stays within 380 to 1400 both ways.
    expectWindowShape<ZirraWindow> ({ 12, 380, 380, 1400, 1400, true });
    expectWindowShape<DravlenWindow> ({ 14, 520, 340, 2200, 1400, true });
    expectWindowShape<FenoxWindow> ({ 8, 420, 280, 1600, 1100, false });
}

TEST (EditorWindows, HidingDetachesTheEditorSinkWhileAPhoneKeepsReceivingSnapshots)
{
    expectHidingDetachesOnlyTheEditorSink<ZirraWindow>();
    expectHidingDetachesOnlyTheEditorSink<DravlenWindow>();
    expectHidingDetachesOnlyTheEditorSink<FenoxWindow>();
}

TEST (EditorWindows, PageSizeRequestsStayWithinTheLimits)
{
    expectEditorSizeRequestsClamped<DravlenWindow> (520, 340, 2200, 1400);
    expectEditorSizeRequestsClamped<FenoxWindow> (420, 280, 1600, 1100);
}

// Compares what the page's functions answer or change with the processor asked directly. Each
// window has its own block, so one is gone before the next is built.
TEST (EditorWindows, ProductFunctionsAnswerAsTheProcessorDoes)
{
    {
        ZirraWindow w;
        EXPECT_EQ (json (callNative (*w.editor, "getFavourites")), json (w.processor.handleUiFunction ("getFavourites", juce::Array<juce::var>())));
        callNative (*w.editor, "addFavourite", numbers ({ 3 }));
        const auto favourites = callNative (*w.editor, "getFavourites");
        EXPECT_EQ (static_cast<int> (favourites[0]["index"]), 3) << json (favourites);
        EXPECT_EQ (w.editor->getOptions().getNativeFunctions().count ("performancePort"), 1u);
        for (const auto& name : zirra::ZirraAudioProcessor::phoneFunctionNames())
            EXPECT_EQ (w.editor->getOptions().getNativeFunctions().count (juce::Identifier (name)), 1u) << name;
    }
    {
        DravlenWindow w;
        for (const auto* name : dravlen::DravlenAudioProcessor::phoneFunctionNames)
            EXPECT_EQ (w.editor->getOptions().getNativeFunctions().count (juce::Identifier (name)), 1u) << name;
        EXPECT_EQ (json (callNative (*w.editor, "getLayoutLibrary")),
                   json (w.processor.handleLayoutFunction ("getLayoutLibrary", juce::Array<juce::var>())));
        callNative (*w.editor, "panic");
        EXPECT_TRUE (w.processor.isPanicRequested());
    }
    {
        FenoxWindow w;
        const auto port = callNative (*w.editor, "performancePort");
        // Compared as text, so the order of the keys counts too. Spaces are removed because the
        // JSON writer puts some in. The open state and the name are asked of the processor, while
        // supported must be false.
        EXPECT_EQ (json (port).removeCharacters (" "),
                   "{\"open\":" + juce::String (w.processor.getPerformancePort().isOpen() ? "true" : "false")
                       + ",\"supported\":false,\"name\":\"" + w.processor.getPerformancePort().state().name + "\"}");
        EXPECT_TRUE (callNative (*w.editor, "panic").isVoid());
    }
}

TEST (EditorWindows, GestureBatchesFillTheEditorRingWithin128TouchesAndSkipBadPhases)
{
    {
        DravlenWindow w;
        auto& ring = w.processor.editorGestureRing();
        callNative (*w.editor, "gesture", { gestureBatch (150, 1, 0.5, 2000) });
        EXPECT_EQ (ring.size(), 128u);
        dravlen::Gesture g;
        while (ring.pop (g))
        {
        }
        // Read in fours: touch 1 has phase 5 and touch 3 phase -1, so both are skipped; touches 2
        // and 4 get through; the 9 left over is no full group and is ignored.
        juce::Array<juce::var> mixed = { 1, 5, 0.0, 0.0, 2, 0, 0.25, std::nan (""), 3, -1, 0, 0, 4, 2, 1, 1, 9 };
        callNative (*w.editor, "gesture", { juce::var (mixed) });
        ASSERT_EQ (ring.size(), 2u);
        ASSERT_TRUE (ring.pop (g));
        // The NaN sent as y must come out as -1000, a finite number.
        EXPECT_EQ (std::make_tuple (g.id, g.phase, g.x, g.y), std::make_tuple (2u, (uint8_t) 0, 0.25, -1000.0));
        ASSERT_TRUE (ring.pop (g));
        EXPECT_EQ (std::make_tuple (g.id, g.phase), std::make_tuple (4u, (uint8_t) 2));
        callNative (*w.editor, "gesture", { juce::var ("not a batch") });
        callNative (*w.editor, "gesture");
        EXPECT_TRUE (ring.isEmpty());
    }
    {
        FenoxWindow w;
        callNative (*w.editor, "gesture", { gestureBatch (150, 1, 0.5, 0.5) });
        EXPECT_EQ (w.processor.getEditorGestures().size(), 128u);
    }
    {
        FenoxWindow w;
        // Touch 7 has the bad phase 5 and is skipped. Touch 8 is clamped to the range 0 to 1: x
        // 2.0 becomes 1 and y -3.0 becomes 0.
        juce::Array<juce::var> batch = { 7, 5, 0.5, 0.5, 8, 0, 2.0, -3.0 };
        callNative (*w.editor, "gesture", { juce::var (batch) });
        // No block runs here, so the test may stand in for the audio thread as the ring's reader.
        auto& ring = const_cast<fenox_plugin::GestureRing&> (w.processor.getEditorGestures());
        ASSERT_EQ (ring.size(), 1u);
        fenox_plugin::Gesture g;
        ASSERT_TRUE (ring.pop (g));
        EXPECT_EQ (std::make_tuple (g.id, g.phase, g.x, g.y), std::make_tuple (8u, (uint8_t) 0, 1.0f, 0.0f));
    }
}

TEST (EditorRelays, HostAutomationOnTheAudioThreadReachesTheRelayByAPollAndCostsThatThreadNothing)
{
    expectAutomationReachesTheRelayByPolling<ZirraWindow> ("A4HZ", "a4Hz");
    expectAutomationReachesTheRelayByPolling<DravlenWindow> ("SPREAD", "spread");
    expectAutomationReachesTheRelayByPolling<FenoxWindow> ("SNAPAMT", "snapAmount");
}

TEST (EditorRelays, PageEventsMoveTheParameterInItsUnitsWithOneGesturePerDragOrChange)
{
    FenoxWindow w;
    GestureCount gestures;
    w.processor.addListener (&gestures);
    auto& state = w.processor.getParameterState();
    const auto value = [&state] (const char* id) { return state.getParameter (id)->convertFrom0to1 (state.getParameter (id)->getValue()); };

    // A slider's values are the parameter's own; the drag around them is one gesture.
    pageEvent (*w.editor, "__juce__slidersnapAmount", "sliderDragStarted");
    // Both changes fall inside the drag, so they add no gesture of their own. The event id is
    // JUCE's prefix for the kind of control, __juce__slider, followed by the relay's name.
    pageEvent (*w.editor, "__juce__slidersnapAmount", "valueChanged", 20);
    pageEvent (*w.editor, "__juce__slidersnapAmount", "valueChanged", 80);
    pageEvent (*w.editor, "__juce__slidersnapAmount", "sliderDragEnded");
    EXPECT_FLOAT_EQ (value ("SNAPAMT"), 80.0f);
    EXPECT_EQ (std::make_pair (gestures.begun, gestures.ended), std::make_pair (1, 1));
    EXPECT_FLOAT_EQ (w.editor->getRelays().findSlider ("snapAmount")->getValue(), 80.0f);

    // A toggle and a combo box change in whole gestures; the combo box sends the normalised value.
    pageEvent (*w.editor, "__juce__togglewhiteKeys", "valueChanged", false);
    EXPECT_FLOAT_EQ (value ("WHITEKEYS"), 0.0f);
    pageEvent (*w.editor, "__juce__comboBoxyAxis", "valueChanged", 1.0);
    // The normalised 1.0 is choice 2 and the 0.5 sent next is choice 1, as the choices run from 0
    // to 2.
    EXPECT_FLOAT_EQ (value ("YAXIS"), 2.0f);
    pageEvent (*w.editor, "__juce__comboBoxyAxis", "valueChanged", 0.5);
    EXPECT_FLOAT_EQ (value ("YAXIS"), 1.0f);
    // One gesture for the slider, one for the toggle and two for the combo box. The toggle adds
    // one only because it was on before.
    EXPECT_EQ (std::make_pair (gestures.begun, gestures.ended), std::make_pair (4, 4));

    // A value the parameter already has is no change and no gesture.
    pageEvent (*w.editor, "__juce__comboBoxyAxis", "valueChanged", 0.5);
    EXPECT_EQ (gestures.begun, 4);
    // The listener is a local that is destroyed before w, so the processor must let go of it here.
    w.processor.removeListener (&gestures);
}
