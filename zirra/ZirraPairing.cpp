#include "zirra/ZirraAudioProcessor.h"
#include "shared/engine/PostedCall.h"
#include "zirra/ZirraParameters.h"
#include "zirra/ZirraWebUi.h"

namespace marvane::zirra
{
namespace
{
constexpr std::uint32_t slider = static_cast<std::uint32_t> (net::PairingBridge::ControlKind::slider);
constexpr std::uint32_t toggle = static_cast<std::uint32_t> (net::PairingBridge::ControlKind::toggle);

// The page's relay names for the parameters a phone may move.
constexpr ui::ControlBinding pairingControls[] = {
    { slider, "tonic", params::tonic },
    { slider, "scale", params::scale },
    { slider, "selectedFavourite", params::selectedFavourite },
    { slider, "blackKeys", params::blackKeys },
    { slider, "a4Hz", params::a4Hz },
    { slider, "busRole", params::busRole },
    { slider, "busGroup", params::busGroup },
    { slider, "harpOctaves", params::harpOctaves },
    { slider, "harpLength", params::harpLength },
    { slider, "harpBase", params::harpBase },
    { slider, "bassOctave", params::bassOctave },
    { toggle, "sendPort", params::sendPort },
};
} // namespace

const juce::StringArray& ZirraAudioProcessor::phoneFunctionNames()
{
    static const juce::StringArray names {
        "panic",           "setBlend",           "setParameter",   "getScales",
        "selectScale",     "beginScaleEdit",     "beginScaleEditTransaction",
        "updateEditedScale", "saveScaleEdit",    "cancelScaleEdit", "saveScaleEditAsNew",
        "deleteScale",     "exportScaleFile",    "undoScaleEdit",  "redoScaleEdit",
        "importScala",     "exportScala",        "getControlMap",  "setControlMap",
        "getFeedback",     "setFeedback",        "getFavourites",  "addFavourite",
        "addFavouriteAt",  "removeFavourite",    "recallFavourite", "harpStrike",
        "previewScaleDegree", "bassNote",        "editAudition",   "performancePort",
    };
    return names;
}

void ZirraAudioProcessor::startPairing()
{
    // Hosts may prepare on any thread; the pairing tables and the listener belong to the
    // message thread.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        postWhileAlive (aliveToken, [this] { startPairing(); });
        return;
    }

    if (pairingHost.getServer().getPort() != 0)
        return;

    // The relays and functions are declared once; a start that found no free port may be
    // retried by a later prepareToPlay without declaring them twice.
    if (! pairingBound)
    {
        pairingBound = true;
        pairingParameters.bind (parameters, pairingControls, std::size (pairingControls));
        for (const auto& name : phoneFunctionNames())
            pairingHost.registerOnMessageThread (name, [this, name] (const juce::var& args)
                                                 { return handleUiFunction (name, args); });
        // A phone's session start and end set and clear the view publisher's phone sink.
        pairingHost.pairedChanged = [this] (bool paired) { pairingHost.attachViewPublisher (viewPublisher, paired); };
    }

    const auto& resources = webUiResources();
    pairingHost.start ({ "zirra", "ZIRRA", [token = instanceToken] { return juce::String (token); } }, resources.data(),
                       resources.size());
}

} // namespace marvane::zirra
