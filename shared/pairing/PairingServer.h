#pragma once

#include "shared/pairing/HttpAsset.h"
#include "shared/platform/Sockets.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace marvane::net
{

// The machine's IPv4 addresses a phone on the local network can reach, private ones first.
juce::StringArray listLanAddresses();
// The address a phone opens: "http://ADDRESS:PORT/?key=KEY" (the key is URL-safe as it stands).
juce::String pairingUrl (const juce::String& address, juce::uint32 port, const std::string& key);
// The ordering and filtering rule of listLanAddresses over dotted address texts, in the order found.
juce::StringArray orderLanAddresses (const juce::StringArray& dottedAddresses);

// The per-instance HTTP/1.1 server that serves the page to a phone and keeps one WebSocket
// session with it. The listener thread answers HTTP requests itself, one connection at a
// time; an upgrade hands its socket to the session thread. The owner sets the callbacks
// before calling listen.
class PairingServer : public juce::Thread
{
public:
    struct Session : public juce::Thread
    {
        explicit Session (PairingServer& server);
        ~Session() override;
        void run() override;

        PairingServer* owner;
    };

    PairingServer();
    ~PairingServer() override;
    void run() override;

    std::function<std::optional<HttpAsset> (const std::string& path)> assetLookup;
    std::function<std::string()> instanceJson;
    std::function<void()> onConnected;
    std::function<void()> onDisconnected;
    std::function<void (const std::string& text)> onText;

    // The key a WebSocket upgrade must name in its query ("/?key=..."); set before listen. While
    // it is empty every upgrade is refused.
    std::string pairingKey;

    // Millisecond clock for the idle rule and the request-head deadline (tests replace it;
    // set it before listen). Compared by unsigned difference, so it may wrap.
    std::function<juce::uint32()> millisecondClock;

    // Binds all local interfaces (or the given IPv4 address) on the port and starts the
    // listener thread. False when the port cannot be bound or the server already listens.
    bool listen (int port, const std::string& localAddress = {});
    void stop();

    juce::var pairingInfo() const;
    juce::uint32 getPort() const noexcept { return port.load(); }

    void endSession();
    void sendEvent (const std::string& text);
    bool sendLatest (const std::string& text);

    bool sessionLive() const noexcept { return sessionLiveFlag.load(); }
    juce::uint32 supersededCount() const noexcept { return supersededFrames.load(); }
    juce::uint32 abandonedCount() const noexcept { return abandonedFrames.load(); }

    // The TCP port the listener is bound to; 0 while not listening.
    std::atomic<juce::uint32> port { 0 };

    // A request head that has not ended within this time is dropped without an answer, so a
    // silent client cannot hold the listener (and every other client) indefinitely.
    static constexpr juce::uint32 requestHeadDeadlineMs = 3000;
    static constexpr juce::uint32 sessionIdleLimitMs = 5000;
    static constexpr std::size_t maxQueuedFrames = 256;

private:
    using Socket = platform::TcpSocket;

    juce::uint32 now() const;
    void handleConnection (std::unique_ptr<Socket> socket);
    bool readRequestHead (Socket& socket, std::string& head);
    void serveHttp (Socket& socket, const std::string& head);
    // Why an upgrade request is refused, as the log line says it; empty when it may upgrade.
    std::string refuseUpgrade (const std::string& head) const;
    void upgradeToWebSocket (std::unique_ptr<Socket> socket, const std::string& head);
    void endSessionLocked();
    void runSession();
    void sessionLoop();
    bool parseFrames (std::string& buffer);
    bool flushOutgoing();
    void sendFrameNow (const std::string& payload, std::uint8_t opcode, bool giveUpOnStop, int maxFailures);

    std::unique_ptr<Socket> listenerSocket;
    std::unique_ptr<Socket> sessionSocket;
    std::unique_ptr<Session> sessionThread;
    std::string pendingBytes;
    std::mutex socketMutex;
    std::mutex queueMutex;
    // Serialises replacing and ending the session between the listener thread and stop().
    std::mutex sessionControlMutex;

    std::deque<std::vector<std::uint8_t>> outgoingFrames;
    std::vector<std::uint8_t> latestFrame;
    bool latestPending = false;
    bool overflowed = false;
    std::atomic<bool> stopRequested { false };
    std::atomic<bool> sessionLiveFlag { false };
    std::atomic<juce::uint32> lastReceiveTime { 0 };
    std::atomic<juce::uint32> supersededFrames { 0 };
    std::atomic<juce::uint32> abandonedFrames { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PairingServer)
};

} // namespace marvane::net
