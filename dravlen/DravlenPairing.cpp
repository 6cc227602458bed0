// Phone pairing: the phone's controls, touches and named functions, and the pairing service.
#include "dravlen/ControlBindings.h"
#include "dravlen/DravlenAudioProcessor.h"
#include "dravlen/DravlenPairingBridge.h"
#include "dravlen/DravlenWebUi.h"
#include "dravlen/LayoutJson.h"
#include "shared/engine/PageParameterWrite.h"
#include "shared/engine/PostedCall.h"

namespace marvane::dravlen
{
void DravlenAudioProcessor::startPairing()
{
    static_assert (PairingBridge::maxTrackedTouches == GestureRing::capacity,
                   "a disconnect delivers at most one ring of cancels");
    // Hosts may prepare on any thread; the pairing tables and the listener belong to the
    // message thread.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        postWhileAlive (aliveToken, [this] { startPairing(); });
        return;
    }

    if (pairingHost.getServer().getPort() != 0)
        return;

    // Declared once; a start that found no free port may be retried by a later prepareToPlay
    // without declaring the relays and functions twice.
    if (! pairingBound)
    {
        pairingBound = true;
        pairingParameters.bind (parameters, controlBindings.data(), controlBindings.size());

        // Session thread: one ring slot and a flag, nothing the audio thread waits for. The
        // phone ring keeps the phone's touch ids apart from the editor's.
        bridge.gestureCallback = [this] (const Gesture& g) { return phoneGestures.push (g); };
        bridge.panicCallback = [this] { panicRequested.store (true); };

        for (const char* name : phoneFunctionNames)
            pairingHost.registerOnMessageThread (name, [this, name = juce::String (name)] (const juce::var& args)
                                                 { return handleLayoutFunction (name, args); });

        // A phone's session start and end set and clear the view publisher's phone sink.
        pairingHost.pairedChanged = [this] (bool paired) { pairingHost.attachViewPublisher (viewPublisher, paired); };
    }

    const auto& resources = webUiResources();
    pairingHost.start ({ "dravlen", "DRAVLEN", [token = instanceToken] { return juce::String (token); } },
                       resources.data(), resources.size());
}

juce::var DravlenAudioProcessor::handleLayoutFunction (const juce::String& name, const juce::var& arguments)
{
    const auto argument = [&arguments] (int i) { return i < arguments.size() ? arguments[i] : juce::var(); };

    if (name == "setParameter")
    {
        if (arguments.size() >= 2)
            writeParameterFromPage (parameters, openGestures, argument (0).toString(), static_cast<double> (argument (1)),
                                    pageWritePhase (argument (2)));
        return true;
    }
    if (name == "releaseLatch")
    {
        requestReleaseLatch();
        return {};
    }
    if (name == "panic")
    {
        requestPanic();
        return {};
    }
    if (name == "performancePort")
        return performancePort.stateToVar();
    if (name == "getLayout")
        return layoutToVar (currentChordMap());
    if (name == "getLayoutLibrary")
        return layoutLibraryToVar();
    if (name == "previewLayout")
    {
        // An edit for another map than the one selected, or of another shape, is ignored.
        if (const auto edited = layoutFromVar (argument (0), currentChordMap().id))
            setLayoutPreview (*edited);
        return layoutToVar (currentChordMap());
    }
    if (name == "resetLayoutPreview")
    {
        clearLayoutPreview();
        return layoutToVar (currentChordMap());
    }
    return true;
}
} // namespace marvane::dravlen
