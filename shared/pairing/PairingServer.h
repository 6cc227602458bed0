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

struct WebSocketReader;

// The machine's IPv4 addresses a phone on the local network can reach, private ones first.
juce::StringArray listLanAddresses();
// The address a phone opens: "http://ADDRESS:PORT/?key=KEY" (the key is URL-safe as it stands).
juce::String pairingUrl (const juce::String& address, juce::uint32 port, const std::string& key);
// The ordering and filtering rule of listLanAddresses over dotted address texts, in the order found.
juce::StringArray orderLanAddresses (const juce::StringArray& dottedAddresses);

// The per-instance HTTP/1.1 server that serves the page to a phone and keeps one WebSocket
// session with it. The listener thread answers HTTP requests itself, serving many connections
// at once over non-blocking sockets, each with its own deadline; an upgrade hands its socket to
// the session thread. The owner sets the callbacks before calling listen.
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
    // An answer that moves no byte for this long is given up.
    static constexpr juce::uint32 replyStallLimitMs = 10000;
    // Connections served at once, in all and from one peer address. Beyond them the oldest
    // connection still waiting for its request head makes room (of the peer itself, or of the
    // peer holding the most), so a flood of idle connections cannot shut a phone out.
    static constexpr std::size_t maxConnections = 64;
    static constexpr std::size_t maxConnectionsPerPeer = 16;
    static constexpr juce::uint32 sessionIdleLimitMs = 5000;
    static constexpr std::size_t maxQueuedFrames = 256;

private:
    using Socket = platform::TcpSocket;
    struct Connection;

    juce::uint32 now() const;
    // Why an upgrade request is refused, as the log line says it; empty when it may upgrade.
    std::string refuseUpgrade (const std::string& head) const;
    void admitConnection (std::unique_ptr<Socket> socket);
    bool makeRoomFor (const std::string& peer);
    bool serviceConnection (Connection& connection, const Socket::Wait& wait);
    bool readRequestHead (Connection& connection, bool readable);
    bool writeReply (Connection& connection, bool writable);
    void handleConnection (Connection& connection);
    void serveHttp (Connection& connection, const std::string& head);
    void startReply (Connection& connection, std::string head, std::string body = {}, std::string truncatedLine = {});
    void upgradeToWebSocket (std::unique_ptr<Socket> socket, const std::string& head);
    void endSessionLocked();
    void runSession();
    void sessionLoop();
    bool parseFrames (std::string& buffer, WebSocketReader& reader);
    bool flushOutgoing();
    void sendFrameNow (const std::string& payload, std::uint8_t opcode, bool giveUpOnStop, int maxFailures);

    std::unique_ptr<Socket> listenerSocket;
    // The connections being read or answered, oldest first; the listener thread's own.
    std::vector<std::unique_ptr<Connection>> connections;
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
