#pragma once

#include "shared/editor/WebUiResources.h"
#include "shared/pairing/HttpAsset.h"
#include "shared/pairing/PairingBridge.h"
#include "shared/pairing/PairingServer.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace marvane::ui
{

// The build's version text, given to pages, phones and the instance route.
inline constexpr const char* buildVersionText = "0.1.4.unknown";

// Turns the product-neutral pairing server and the processor's bridge into the pairing service
// of one product instance: page files with the pairing script, the instance description, the
// first free port of the range, the phone functions that run on the message thread and the
// phone sink of the view publisher.
class PairingHost
{
public:
    struct Identity
    {
        juce::String plugin;                    // lower-case product word
        juce::String name;                      // upper-case product word
        std::function<juce::String()> instance; // this instance's label; may be empty
    };

    using MessageThreadFunction = std::function<juce::var (const juce::var& params)>;
    using Sink = std::function<void (const juce::String& eventId, const juce::var& payload, bool latest)>;

    static constexpr int defaultFirstPort = 47821;
    static constexpr int portCount = 16;

    explicit PairingHost (net::PairingBridge& bridge);
    ~PairingHost();

    // Message thread. Does nothing while listening; otherwise wires everything and binds the
    // first free port of the range (or logs that pairing is unavailable).
    template <typename Row>
    void start (Identity newIdentity, const Row* resources, size_t count)
    {
        if (server.getPort() != 0)
            return;
        fileLookup = [resources, count] (const juce::String& path) { return findWebUiResource (path, resources, count); };
        startListening (std::move (newIdentity));
    }

    // Any thread. The function runs on the message thread; its result answers the phone. A later
    // registration under the same name (here or in the bridge) replaces the earlier one.
    void registerOnMessageThread (const juce::String& name, MessageThreadFunction fn);

    // Session thread (through pairedChanged). Posts setting or clearing the publisher's phone
    // sink; nothing happens once the host is gone.
    template <typename Publisher>
    void attachViewPublisher (Publisher& publisher, bool paired)
    {
        juce::MessageManager::callAsync (
            [this, &publisher, paired, alive = aliveWeak]
            {
                if (alive.lock() == nullptr)
                    return;
                if (paired)
                    publisher.setPhoneSink (Sink ([this] (const juce::String& eventId, const juce::var& payload, bool latest)
                                                  { bridge.emit (eventId, payload, latest); }));
                else
                    publisher.setPhoneSink (Sink());
            });
    }

    // The editor's web view options with the native function "pairingInfo" added. A template so
    // that the engine, which owns the host, need not see the web view.
    template <typename Options>
    Options attach (Options options) const
    {
        return options.withNativeFunction ("pairingInfo",
                                           [this] (const auto&, auto complete) { complete (server.pairingInfo()); });
    }

    // Listener thread.
    std::string instanceInfo() const;
    std::optional<net::HttpAsset> serveAsset (const std::string& path) const;

    net::PairingServer& getServer() noexcept { return server; }
    const net::PairingServer& getServer() const noexcept { return server; }
    const Identity& getIdentity() const noexcept { return identity; }

    // Session thread: true when a phone session starts, false when it ends.
    std::function<void (bool)> pairedChanged;

    // Where the host listens. Tests move the range off the product ports and bind loopback only;
    // the product listens on all local interfaces.
    int firstPort = defaultFirstPort;
    std::string listenAddress = defaultListenAddress;
    // Where new hosts listen (empty: all interfaces); the test binaries set loopback.
    static inline std::string defaultListenAddress;
    // The addresses named in the "open this on a phone" lines.
    std::function<juce::StringArray()> lanAddresses = [] { return net::listLanAddresses(); };

private:
    void startListening (Identity newIdentity);

    net::PairingServer server;
    net::PairingBridge& bridge;
    Identity identity;
    std::function<std::optional<WebUiFile> (const juce::String&)> fileLookup;
    std::shared_ptr<int> aliveToken = std::make_shared<int> (0);
    // Taken once here: the session thread copies this, never the token that the destructor
    // resets on the message thread while a session may be ending by itself.
    const std::weak_ptr<int> aliveWeak { aliveToken };

    JUCE_DECLARE_NON_COPYABLE (PairingHost)
};

} // namespace marvane::ui
