/*
 * Opens the plug-in window as a web page and wires that page to the processor. The constructor
 * hands the base class a setup (page resources, parameter relays, parameter state) and a way to
 * install the view sink, then starts the view with options that add the callable functions. Page
 * calls go straight to the processor's layout handler, while touches go through a ring. On
 * closing, the publisher is detached before held touches are cancelled.
 */
#include "dravlen/DravlenAudioProcessorEditor.h"
#include "dravlen/DravlenAudioProcessor.h"
#include "dravlen/DravlenPairingBridge.h"
#include "dravlen/DravlenWebUi.h"

namespace marvane::dravlen
{
namespace
{
using Kind = ui::ParameterRelays::Kind;

ui::WebEditorSetup setupFor (DravlenAudioProcessor& p)
{
    ui::WebEditorSetup s;
    s.productName = "DRAVLEN";
    s.updateKey = "dravlen";
    s.resources = webUiResources().data();
    s.resourceCount = webUiResources().size();
    // Each row holds the page's name, the control kind and the parameter id. The id must match one
    // that createLayout declares; BYPASS is declared there too but has no relay.
    s.relays = {
        { "outputMode", Kind::slider, "OUTPUTMODE" },
        { "chordMap", Kind::slider, "CHORDMAP" },
        { "spread", Kind::slider, "SPREAD" },
        { "ripple", Kind::slider, "RIPPLE" },
        { "glide", Kind::slider, "GLIDE" },
        { "glideMaxMs", Kind::slider, "GLIDEMAXMS" },
        { "rollMs", Kind::slider, "ROLLMS" },
        { "scaleDegrees", Kind::slider, "SCALEDEGREES" },
        { "latch", Kind::toggle, "LATCH" },
        { "bass", Kind::toggle, "BASS" },
        { "voiceMatch", Kind::toggle, "VOICEMATCH" },
        { "portMode", Kind::slider, "PORTMODE" },
        { "triggerIn", Kind::toggle, "TRIGGERIN" },
        { "sendPort", Kind::toggle, "SENDPORT" },
    };
    s.parameters = &p.getParameterState();
    return s;
}
} // namespace

DravlenAudioProcessorEditor::DravlenAudioProcessorEditor (DravlenAudioProcessor& p)
    : WebEditor (p, setupFor (p), [&p] (Sink sink) { p.getViewPublisher().setEditorSink (std::move (sink)); }), dravlen (p)
{
    start (buildOptions(), { 940, 651, 520, 340, 2200, 1400, true });
}

DravlenAudioProcessorEditor::~DravlenAudioProcessorEditor()
{
    attachToPublisher (false);
    // With a phone playing, its chords keep sounding; the page cancels its own pointers as it hides.
    if (! dravlen.getPairingHost().getServer().sessionLive())
        dravlen.requestCancelGestures();
}

ui::WebEditor::Options DravlenAudioProcessorEditor::buildOptions()
{
    auto o = ui::withEditorResizing (beginOptions(), *this);
    // One handler serves all these names, so each lambda keeps its own copy of the name to pass
    // on. The arguments are wrapped as one array var, which handleLayoutFunction indexes.
    for (const auto* name : DravlenAudioProcessor::phoneFunctionNames)
        o = o.withNativeFunction (name,
                                  [this, name = juce::String (name)] (const NativeArguments& args, NativeCompletion complete)
                                  { complete (dravlen.handleLayoutFunction (name, juce::var (args))); });
    o = o.withNativeFunction ("gesture",
                              [this] (const NativeArguments& args, NativeCompletion complete)
                              {
                                  // Only the first argument is read, as the batch. An empty call
                                  // pushes nothing but is still completed, so the page's call does
                                  // not stay pending.
                                  if (! args.isEmpty())
                                      pushGestures (args.getReference (0));
                                  complete (juce::var());
                              });
    return finishOptions (std::move (o), dravlen.getPairingHost());
}

void DravlenAudioProcessorEditor::pushGestures (const juce::var& batch)
{
    auto& ring = dravlen.editorGestureRing();
    ui::pushEditorGestures<Gesture, GestureFormat> (batch, [&ring] (const Gesture& g) { ring.push (g); });
}
} // namespace marvane::dravlen
