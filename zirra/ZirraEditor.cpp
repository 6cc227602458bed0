/*
 * Builds the plug-in window from a table that ties page controls to parameters and a set of native
 * functions that carry the page's calls to the processor. The constructor gives the base class
 * this setup and a way to register its view sink, then starts it with the options from
 * buildOptions. Each native function passes its name and arguments to handleUiFunction and
 * completes the page's call with the value that returns.
 */
#include "zirra/ZirraEditor.h"
#include "zirra/ZirraAudioProcessor.h"
#include "zirra/ZirraWebUi.h"

namespace marvane::zirra
{
namespace
{
using Kind = ui::ParameterRelays::Kind;

ui::WebEditorSetup setupFor (ZirraAudioProcessor& p)
{
    ui::WebEditorSetup s;
    s.productName = "ZIRRA";
    s.updateKey = "zirra";
    s.resources = webUiResources().data();
    s.resourceCount = webUiResources().size();
    // These page names also appear in the pairing table in ZirraPairing.cpp, so rename a control
    // in both places.
    s.relays = {
        { "tonic", Kind::slider, "TONIC" },
        { "scale", Kind::slider, "SCALE" },
        { "selectedFavourite", Kind::slider, "SELECTEDFAVOURITE" },
        { "blackKeys", Kind::slider, "BLACKKEYS" },
        { "a4Hz", Kind::slider, "A4HZ" },
        { "busRole", Kind::slider, "BUSROLE" },
        { "busGroup", Kind::slider, "BUSGROUP" },
        { "harpOctaves", Kind::slider, "HARPOCT" },
        { "harpLength", Kind::slider, "HARPLEN" },
        { "harpBase", Kind::slider, "HARPBASE" },
        { "bassOctave", Kind::slider, "BASSOCT" },
        { "sendPort", Kind::toggle, "SENDPORT" },
    };
    s.parameters = &p.getParameterState();
    return s;
}
} // namespace

ZirraAudioProcessorEditor::ZirraAudioProcessorEditor (ZirraAudioProcessor& p)
    : WebEditor (p, setupFor (p), [&p] (Sink sink) { p.getViewPublisher().setEditorSink (std::move (sink)); }), zirra (p)
{
    start (buildOptions(), { 940, 651, 380, 380, 1400, 1400, true });
}

ZirraAudioProcessorEditor::~ZirraAudioProcessorEditor() { attachToPublisher (false); }

ui::WebEditor::Options ZirraAudioProcessorEditor::buildOptions()
{
    // The functions added below capture this, so they must not be called once the editor is gone;
    // each keeps its own copy of the name.
    auto o = beginOptions();
    // The commands answer the page exactly as they answer a paired phone.
    for (const auto& name : ZirraAudioProcessor::phoneFunctionNames())
        o = o.withNativeFunction (name,
                                  [this, name] (const NativeArguments& args, NativeCompletion complete)
                                  { complete (zirra.handleUiFunction (name, juce::var (args))); });
    return finishOptions (std::move (o), zirra.getPairingHost());
}
} // namespace marvane::zirra
