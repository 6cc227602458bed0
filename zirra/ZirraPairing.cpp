#include "zirra/ZirraAudioProcessor.h"
#include "shared/engine/PostedCall.h"
#include "zirra/ZirraParameters.h"
#include "zirra/ZirraWebUi.h"

#include <cmath>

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

juce::var ZirraAudioProcessor::handlePhoneFunction (const juce::String& name, const juce::var& args)
{
    // A bass note or audition the phone starts is the phone's until it sends the release.
    if (name == "bassNote" || name == "editAudition")
    {
        auto result = handleUiFunction (name, args);
        const double value = args.size() >= 1 && (args[0].isInt() || args[0].isInt64() || args[0].isDouble()) ? (double) args[0] : -1.0;
        if (name == "bassNote")
            phoneHoldsBass = std::isfinite (value) && (int) value >= 0 && (int) value < 32;
        else if (! result.isBool() || (bool) result)
            phoneHoldsAudition = std::isfinite (value) && value >= 0.0 && value <= 12700.0;
        return result;
    }
    if (name != "setParameter" || args.size() < 1)
        return handleUiFunction (name, args);

    const auto id = args[0].toString();
    const bool wasOpen = commandContext.openGestures.contains (id);
    auto result = handleUiFunction (name, args);
    const bool isOpen = commandContext.openGestures.contains (id);
    if (isOpen && ! wasOpen)
        phoneOpenedGestures.addIfNotAlreadyThere (id);
    else if (! isOpen)
        phoneOpenedGestures.removeString (id);
    return result;
}

void ZirraAudioProcessor::endPhoneGestures()
{
    // A phone gone mid-touch cannot send its release: its bass note and audition end here.
    if (phoneHoldsBass)
        handleUiFunction ("bassNote", juce::Array<juce::var> { juce::var (-1) });
    if (phoneHoldsAudition)
        handleUiFunction ("editAudition", juce::Array<juce::var> { juce::var (-1) });
    phoneHoldsBass = false;
    phoneHoldsAudition = false;
    const auto ids = phoneOpenedGestures;
    phoneOpenedGestures.clear();
    for (const auto& id : ids)
        setParameterFromUi (id, 0.0, 2);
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
                                                 { return handlePhoneFunction (name, args); });
        // A phone's session start and end set and clear the view publisher's phone sink. The end
        // is posted after the session's last call, so the gestures it opened are all known.
        pairingHost.pairedChanged = [this, alive = std::weak_ptr<int> (aliveToken)] (bool paired)
        {
            pairingHost.attachViewPublisher (viewPublisher, paired);
            if (! paired)
                juce::MessageManager::callAsync ([this, alive]
                                                 {
                                                     if (alive.lock() != nullptr)
                                                         endPhoneGestures();
                                                 });
        };
    }

    const auto& resources = webUiResources();
    pairingHost.start ({ "zirra", "ZIRRA", [token = instanceToken] { return juce::String (token); } }, resources.data(),
                       resources.size());
}

} // namespace marvane::zirra
