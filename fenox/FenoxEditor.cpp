/*
 * Connects the FENOX web page to the audio processor. The constructor hands the base class a table
 * of parameter relays and a way to register its sink with the processor's view publisher, then
 * starts the page with the options built here. Calls from the page come back through three native
 * functions, which report the performance port, queue touches or release all notes. On destruction
 * the view is detached first, and touches are ended only when no phone session is live.
 */
#include "fenox/FenoxEditor.h"
#include "fenox/FenoxAudioProcessor.h"
#include "fenox/FenoxPairingBridge.h"
#include "fenox/FenoxWebUi.h"

namespace marvane::fenox_plugin
{
namespace
{
using Kind = ui::ParameterRelays::Kind;

ui::WebEditorSetup setupFor (FenoxAudioProcessor& p)
{
    ui::WebEditorSetup s;
    s.productName = "FENOX";
    s.updateKey = "fenox";
    s.resources = webUiResources().data();
    s.resourceCount = webUiResources().size();
    // Each row holds the page's name, the control kind and the parameter id. FOLLOWCHAIN and
    // BYPASS have no row. The names and kinds match controlBindings in FenoxParameters.h, so a
    // change here belongs there too.
    s.relays = {
        { "baseNote", Kind::slider, "BASENOTE" },
        { "span", Kind::slider, "SPAN" },
        { "snapAmount", Kind::slider, "SNAPAMT" },
        { "whiteKeys", Kind::toggle, "WHITEKEYS" },
        { "yAxis", Kind::comboBox, "YAXIS" },
        { "yMin", Kind::slider, "YMIN" },
        { "yMax", Kind::slider, "YMAX" },
        { "sendPort", Kind::toggle, "SENDPORT" },
    };
    s.parameters = &p.getParameterState();
    return s;
}
} // namespace

// The base class is built before the processor member, so its arguments use p. start waits for the
// constructor body because buildOptions reads that member.
FenoxAudioProcessorEditor::FenoxAudioProcessorEditor (FenoxAudioProcessor& p)
    : WebEditor (p, setupFor (p), [&p] (Sink sink) { p.getViewPublisher().setEditorSink (std::move (sink)); }), processor (p)
{
    start (buildOptions(), { 940, 651, 420, 280, 1600, 1100, false });
}

FenoxAudioProcessorEditor::~FenoxAudioProcessorEditor()
{
    attachToPublisher (false);
    // With a phone playing, its voices are left to it; the page cancels its own pointers as it hides.
    if (! processor.getPairingHost().getServer().sessionLive())
        processor.requestEndGestures();
}

ui::WebEditor::Options FenoxAudioProcessorEditor::buildOptions()
{
    auto o = ui::withEditorResizing (beginOptions(), *this);
    // Each with call returns a new options object, so its result must be kept or the function is
    // lost.
    o = o.withNativeFunction ("performancePort",
                              [this] (const NativeArguments&, NativeCompletion complete)
                              {
                                  // The var built from this pointer takes shared ownership of the
                                  // object, so nothing deletes it by hand.
                                  auto* answer = new juce::DynamicObject();
                                  answer->setProperty ("open", processor.getPerformancePort().isOpen());
                                  answer->setProperty ("supported", false);
                                  answer->setProperty ("name", processor.getPerformancePort().state().name);
                                  complete (juce::var (answer));
                              })
            .withNativeFunction ("gesture",
                                 [this] (const NativeArguments& args, NativeCompletion complete)
                                 {
                                     // A call without arguments queues nothing but still
                                     // completes, so the page's promise is resolved.
                                     if (! args.isEmpty())
                                         pushGestures (args.getReference (0));
                                     complete (juce::var());
                                 })
            .withNativeFunction ("panic",
                                 [this] (const NativeArguments&, NativeCompletion complete)
                                 {
                                     processor.requestReleaseAll();
                                     complete (juce::var());
                                 });
    return finishOptions (std::move (o), processor.getPairingHost());
}

void FenoxAudioProcessorEditor::pushGestures (const juce::var& batch)
{
    ui::pushEditorGestures<Gesture, GestureFormat> (batch, [this] (const Gesture& g) { processor.pushEditorGesture (g); });
}
} // namespace marvane::fenox_plugin
