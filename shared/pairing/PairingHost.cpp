#include "shared/pairing/PairingHost.h"

#include "shared/pairing/PairingKey.h"

namespace marvane::ui
{

PairingHost::PairingHost (net::PairingBridge& b) : bridge (b) {}

PairingHost::~PairingHost()
{
    // Posted phone calls and sink changes become no-ops; then no server callback can run any more.
    aliveToken.reset();
    server.stop();
    // The bridge outlives the host: it must not keep sending into the destroyed server.
    bridge.send = nullptr;
    bridge.sendLatest = nullptr;
}

void PairingHost::startListening (Identity newIdentity)
{
    identity = std::move (newIdentity);

    bridge.setInitialisationData ("pluginName", identity.name);
    bridge.setInitialisationData ("version", buildVersionText);
    bridge.setInitialisationData ("devServer", false);

    bridge.send = [this] (const std::string& text) { server.sendEvent (text); };
    bridge.sendLatest = [this] (const std::string& text) { return server.sendLatest (text); };

    server.onConnected = [this]
    {
        juce::Logger::writeToLog ("[pair] device connected");
        bridge.sendHello();
        if (pairedChanged)
            pairedChanged (true);
    };
    server.onDisconnected = [this]
    {
        juce::Logger::writeToLog ("[pair] device gone");
        if (bridge.onDisconnect)
            bridge.onDisconnect();
        if (bridge.relaySessionEnded)
            bridge.relaySessionEnded();
        if (pairedChanged)
            pairedChanged (false);
    };
    server.onText = [this] (const std::string& text) { bridge.handleSocketText (text); };
    server.assetLookup = [this] (const std::string& path) { return serveAsset (path); };
    server.instanceJson = [this] { return instanceInfo(); };

    registerOnMessageThread ("pairingInfo", [this] (const juce::var&) { return server.pairingInfo(); });

    server.stop();
    // One key for every instance of this user, so that the page's instance list can switch
    // between them; read again at each start in case another instance created it meanwhile.
    server.pairingKey = net::userPairingKey();
    for (int i = 0; i < portCount; ++i)
    {
        const int candidate = firstPort + i;
        if (! server.listen (candidate, listenAddress))
            continue;

        const auto bound = static_cast<int> (server.getPort());
        juce::Logger::writeToLog ("[pair] listening on port " + juce::String (bound));
        // The shown address leaves the key out: the log is no place for the secret ("pairingInfo"
        // gives the editor's page the full address).
        const auto addresses = lanAddresses ? lanAddresses() : juce::StringArray();
        for (const auto& address : addresses)
            juce::Logger::writeToLog ("[pair] open this on a phone: http://" + address + ":" + juce::String (bound) + "/");
        return;
    }
    juce::Logger::writeToLog ("[pair] could not bind a listener - pairing unavailable");
}

void PairingHost::registerOnMessageThread (const juce::String& name, MessageThreadFunction fn)
{
    bridge.functions[name] = [fn = std::move (fn), alive = std::weak_ptr<int> (aliveToken), bound = bridge.postedWork] (
                                 const juce::var& params, net::PairingBridge::Completion complete)
    {
        auto ticket = bound.tryTake();
        if (ticket == nullptr)
        {
            // Over the bound: answered at once with nothing, so the page never waits for it.
            if (complete)
                complete (juce::var());
            return;
        }
        juce::MessageManager::callAsync (
            [fn, alive, params, complete = std::move (complete), ticket = std::move (ticket)]
            {
                // A host that is gone sends no reply at all.
                if (alive.lock() == nullptr)
                    return;
                auto result = fn ? fn (params) : juce::var (true);
                if (complete)
                    complete (std::move (result));
            });
    };
}

std::string PairingHost::instanceInfo() const
{
    auto* info = new juce::DynamicObject();
    info->setProperty ("plugin", identity.plugin);
    info->setProperty ("name", identity.name);
    info->setProperty ("instance", identity.instance ? identity.instance() : juce::String());
    info->setProperty ("port", static_cast<int> (server.getPort()));
    info->setProperty ("paired", server.sessionLive());
    info->setProperty ("version", buildVersionText);
    return juce::JSON::toString (juce::var (info), true).toStdString();
}

std::optional<net::HttpAsset> PairingHost::serveAsset (const std::string& path) const
{
    if (! fileLookup)
        return std::nullopt;
    const auto file = fileLookup (juce::String::fromUTF8 (path.data(), static_cast<int> (path.size())));
    if (! file)
        return std::nullopt;

    net::HttpAsset asset;
    asset.contentType = file->mimeType.toStdString();
    asset.body.assign (static_cast<const char*> (file->data), file->size);
    if (file->mimeType.startsWith ("text/html"))
        asset.body = injectPairingScript (juce::String::fromUTF8 (asset.body.data(), static_cast<int> (asset.body.size())))
                         .toStdString();
    return asset;
}

} // namespace marvane::ui
