#include "shared/pairing/PairingServer.h"

#include "shared/pairing/HttpRequestHead.h"
#include "shared/pairing/PairingKey.h"
#include "shared/pairing/Sha1.h"
#include "shared/pairing/WebSocketFrames.h"

#include <algorithm>

namespace marvane::net
{

namespace
{
constexpr int readyWaitMs = 200;
constexpr int maxSendFailures = 50;
constexpr std::size_t maxSendPiece = 65536;
constexpr std::size_t maxHeadBytes = 8192;
constexpr std::size_t logBeaconMaxBytes = 400;
constexpr std::size_t loggedTextMaxBytes = 256;

void logLine (const std::string& utf8)
{
    juce::Logger::writeToLog (juce::String::fromUTF8 (utf8.data(), static_cast<int> (utf8.size())));
}

std::string statusResponse (const std::string& status)
{
    return "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Sends every byte or gives up: after more than maxFailures consecutive waits or sends that
// move nothing (each wait up to 200 ms), when the socket fails or closes, or when giveUp says
// so. giveUp is asked before every wait, which keeps the callers' stop limits.
bool sendWithRetries (platform::TcpSocket& socket, const std::uint8_t* data, std::size_t size,
                      int maxFailures, const std::function<bool()>& giveUp)
{
    std::size_t sent = 0;
    int failures = 0;
    while (sent < size)
    {
        if (giveUp && giveUp())
            return false;
        if (! socket.isConnected())
            return false;
        const int ready = socket.waitWritable (readyWaitMs);
        if (ready < 0)
            return false;
        if (ready == 0)
        {
            if (++failures > maxFailures)
                return false;
            continue;
        }
        const long n = socket.sendSome (data + sent, std::min (size - sent, maxSendPiece));
        if (n < 0)
            return false;
        if (n > 0)
        {
            sent += static_cast<std::size_t> (n);
            failures = 0;
        }
        else if (++failures > maxFailures)
        {
            return false;
        }
    }
    return true;
}

// A whole buffer from the listener thread (or whichever thread calls), honouring that
// thread's exit request.
bool sendAll (platform::TcpSocket& socket, const std::string& bytes)
{
    if (bytes.empty())
        return true;
    return sendWithRetries (socket, reinterpret_cast<const std::uint8_t*> (bytes.data()), bytes.size(),
                            maxSendFailures, [] { return juce::Thread::currentThreadShouldExit(); });
}

bool parseLeadingNumber (const juce::String& dotted, int& value)
{
    int digits = 0;
    value = 0;
    while (digits < dotted.length() && juce::CharacterFunctions::isDigit (dotted[digits]))
    {
        value = value * 10 + (dotted[digits] - '0');
        ++digits;
    }
    return digits >= 1 && digits <= 3 && digits < dotted.length() && dotted[digits] == '.';
}

bool isPrivateAddress (const juce::String& dotted)
{
    if (dotted.startsWith ("10.") || dotted.startsWith ("192.168."))
        return true;
    if (! dotted.startsWith ("172."))
        return false;
    int second = 0;
    return parseLeadingNumber (dotted.substring (4), second) && second >= 16 && second <= 31;
}
} // namespace

//==============================================================================
juce::StringArray orderLanAddresses (const juce::StringArray& dottedAddresses)
{
    juce::StringArray privateOnes, others;
    for (const auto& address : dottedAddresses)
    {
        int first = 0;
        if (! parseLeadingNumber (address, first) || first == 0 || first == 127 || first >= 224)
            continue;
        (isPrivateAddress (address) ? privateOnes : others).add (address);
    }
    privateOnes.addArray (others);
    return privateOnes;
}

juce::StringArray listLanAddresses()
{
    juce::StringArray dotted;
    for (const auto& address : juce::IPAddress::getAllAddresses (false))
    {
        if (address.isIPv6 || address.isNull())
            continue;
        dotted.add (address.toString());
    }
    return orderLanAddresses (dotted);
}

juce::String pairingUrl (const juce::String& address, juce::uint32 port, const std::string& key)
{
    return "http://" + address + ":" + juce::String (port) + "/?key=" + juce::String (key);
}

//==============================================================================
PairingServer::Session::Session (PairingServer& server)
    : juce::Thread ("marvane-pairing-session"), owner (&server)
{
}

PairingServer::Session::~Session()
{
    stopThread (2000);
}

void PairingServer::Session::run()
{
    owner->runSession();
}

//==============================================================================
PairingServer::PairingServer() : juce::Thread ("marvane-pairing") {}

PairingServer::~PairingServer()
{
    stop();
}

juce::uint32 PairingServer::now() const
{
    return millisecondClock ? millisecondClock() : juce::Time::getMillisecondCounter();
}

bool PairingServer::listen (int portNumber, const std::string& localAddress)
{
    if (listenerSocket != nullptr || isThreadRunning())
        return false;
    auto socket = Socket::listenOn (portNumber, localAddress);
    if (socket == nullptr)
        return false;
    listenerSocket = std::move (socket);
    port = static_cast<juce::uint32> (listenerSocket->localPort());
    startThread();
    return true;
}

void PairingServer::stop()
{
    signalThreadShouldExit();
    if (listenerSocket != nullptr)
        listenerSocket->close();
    endSession();
    stopThread (2000);
    listenerSocket.reset();
    port = 0;
}

void PairingServer::run()
{
    while (! threadShouldExit())
    {
        Socket* listener = listenerSocket.get();
        if (listener == nullptr || ! listener->isConnected())
            return;
        if (auto client = listener->accept (readyWaitMs))
            handleConnection (std::move (client));
    }
}

juce::var PairingServer::pairingInfo() const
{
    const auto listeningPort = port.load();
    auto* info = new juce::DynamicObject();
    info->setProperty ("listening", listeningPort != 0);
    info->setProperty ("port", static_cast<int> (listeningPort));
    juce::Array<juce::var> addresses, urls;
    if (listeningPort != 0)
        for (const auto& address : listLanAddresses())
        {
            addresses.add (address);
            urls.add (pairingUrl (address, listeningPort, pairingKey));
        }
    info->setProperty ("addresses", addresses);
    // The page shows and encodes these: the address a phone opens, with the key it must present.
    info->setProperty ("key", listeningPort != 0 ? juce::String (pairingKey) : juce::String());
    info->setProperty ("urls", urls);
    return juce::var (info);
}

//==============================================================================
void PairingServer::handleConnection (std::unique_ptr<Socket> socket)
{
    std::string head;
    if (! readRequestHead (*socket, head))
    {
        socket->close();
        return;
    }

    if (! findHeaderValue (head, "sec-websocket-key").empty())
    {
        if (const auto refusal = refuseUpgrade (head); ! refusal.empty())
        {
            // The log line names the reason only: a key, right or wrong, is never written down.
            logLine ("[pair] refused websocket upgrade " + refusal);
            sendAll (*socket, statusResponse ("403 Forbidden"));
            socket->close();
            return;
        }
        upgradeToWebSocket (std::move (socket), head);
        return;
    }

    serveHttp (*socket, head);
    socket->close();
}

bool PairingServer::readRequestHead (Socket& socket, std::string& head)
{
    const juce::uint32 start = now();
    char buffer[1024];
    for (;;)
    {
        if (head.size() >= 4 && head.find ("\r\n\r\n") != std::string::npos)
            return true;
        if (threadShouldExit() || head.size() > maxHeadBytes)
            return false;
        if (now() - start > requestHeadDeadlineMs)
            return false;
        if (! socket.isConnected())
            return false;
        const int ready = socket.waitReadable (readyWaitMs);
        if (ready < 0)
            return false;
        if (ready == 0)
            continue;
        const long n = socket.receiveSome (buffer, sizeof (buffer));
        if (n == Socket::kWouldBlock)
            continue;
        if (n <= 0)
            return false;
        head.append (buffer, static_cast<std::size_t> (n));
    }
}

void PairingServer::serveHttp (Socket& socket, const std::string& head)
{
    if (extractRequestMethod (head) != "GET")
    {
        sendAll (socket, statusResponse ("405 Method Not Allowed"));
        return;
    }

    const std::string path = extractRequestPath (head);

    if (path == "/__marvane_log")
    {
        const std::string message = queryParameter (extractRequestQuery (head), "m");
        logLine ("[page] early: " + sanitiseForLog (withoutPairingKeys (message), logBeaconMaxBytes));
        sendAll (socket, statusResponse ("204 No Content"));
        return;
    }

    if (path == "/__marvane_instance")
    {
        const std::string body = instanceJson ? instanceJson() : std::string ("{}");
        const std::string responseHead = "HTTP/1.1 200 OK\r\n"
                                         "Content-Type: application/json\r\n"
                                         "Content-Length: " + std::to_string (body.size()) + "\r\n"
                                         "Access-Control-Allow-Origin: *\r\n"
                                         "Cache-Control: no-store\r\n"
                                         "Connection: close\r\n\r\n";
        if (sendAll (socket, responseHead))
            sendAll (socket, body);
        return;
    }

    const std::string loggedPath = sanitiseForLog (path, loggedTextMaxBytes);
    const std::optional<HttpAsset> asset = assetLookup ? assetLookup (path) : std::nullopt;
    if (! asset.has_value())
    {
        logLine ("[pair] http MISS " + loggedPath);
        sendAll (socket, statusResponse ("404 Not Found"));
        return;
    }

    logLine ("[pair] http " + loggedPath);
    const std::string responseHead = "HTTP/1.1 200 OK\r\n"
                                     "Content-Type: " + asset->contentType + "\r\n"
                                     "Content-Length: " + std::to_string (asset->body.size()) + "\r\n"
                                     "Cache-Control: no-store\r\n"
                                     "Connection: close\r\n\r\n";
    if (! sendAll (socket, responseHead))
        return;
    if (! sendAll (socket, asset->body))
        logLine ("[pair] http TRUNCATED " + loggedPath + " (" + std::to_string (asset->body.size()) + " bytes owed)");
}

//==============================================================================
std::string PairingServer::refuseUpgrade (const std::string& head) const
{
    switch (checkUpgradeRequest (head, pairingKey))
    {
        case UpgradeRefusal::missingKey: return "without the pairing key";
        case UpgradeRefusal::wrongKey: return "with a wrong pairing key";
        case UpgradeRefusal::foreignOrigin:
            return "from origin " + sanitiseForLog (findHeaderValue (head, "origin"), loggedTextMaxBytes);
        case UpgradeRefusal::none: break;
    }
    return {};
}

void PairingServer::upgradeToWebSocket (std::unique_ptr<Socket> socket, const std::string& head)
{
    logLine (std::string ("[pair] websocket upgrade requested")
             + (sessionLiveFlag.load() ? " (replacing live session)" : ""));

    const std::string response = "HTTP/1.1 101 Switching Protocols\r\n"
                                 "Upgrade: websocket\r\n"
                                 "Connection: Upgrade\r\n"
                                 "Sec-WebSocket-Accept: " + webSocketAcceptValue (findHeaderValue (head, "sec-websocket-key"))
                                 + "\r\n\r\n";
    if (! sendAll (*socket, response))
    {
        socket->close();
        return;
    }

    const std::lock_guard<std::mutex> control (sessionControlMutex);
    if (threadShouldExit())
    {
        // stop() has already ended the sessions; do not start one behind its back
        socket->close();
        return;
    }
    endSessionLocked();
    {
        const std::lock_guard<std::mutex> lock (socketMutex);
        sessionSocket = std::move (socket);
    }
    const std::size_t blank = head.find ("\r\n\r\n");
    pendingBytes = blank == std::string::npos ? std::string() : head.substr (blank + 4);
    stopRequested = false;
    sessionThread = std::make_unique<Session> (*this);
    sessionThread->startThread();
}

void PairingServer::endSession()
{
    const std::lock_guard<std::mutex> control (sessionControlMutex);
    endSessionLocked();
}

void PairingServer::endSessionLocked()
{
    if (sessionThread == nullptr)
        return;
    // Asked first so that a frame the session thread is sending gives up instead of holding
    // the socket; the close frame itself gets a short budget of its own.
    stopRequested = true;
    sendFrameNow (std::string ("\x03\xE9", 2), static_cast<std::uint8_t> (WebSocketOpcode::close), false, 2);
    sessionThread->signalThreadShouldExit();
    {
        const std::lock_guard<std::mutex> lock (socketMutex);
        if (sessionSocket != nullptr)
            sessionSocket->close();
    }
    sessionThread->stopThread (2000);
    sessionThread.reset();
    const std::lock_guard<std::mutex> lock (socketMutex);
    sessionSocket.reset();
}

void PairingServer::runSession()
{
    sessionLiveFlag = true;
    lastReceiveTime = now();
    {
        const std::lock_guard<std::mutex> lock (queueMutex);
        outgoingFrames.clear();
        latestFrame.clear();
        latestPending = false;
        overflowed = false;
    }
    if (onConnected)
        onConnected();

    sessionLoop();

    sessionLiveFlag = false;
    {
        // A session ended by endSession leaves its socket to it: the close frame goes out after
        // the stop request, and must still find the socket.
        const std::lock_guard<std::mutex> lock (socketMutex);
        if (! stopRequested.load())
        {
            if (sessionSocket != nullptr)
                sessionSocket->close();
            sessionSocket.reset();
        }
    }
    if (onDisconnected)
        onDisconnected();
}

bool PairingServer::parseFrames (std::string& buffer)
{
    return parseWebSocketFrames (buffer, [this] (std::uint8_t opcode, const std::string& payload)
    {
        if (opcode == static_cast<std::uint8_t> (WebSocketOpcode::text))
        {
            if (onText)
                onText (payload);
        }
        else if (opcode == static_cast<std::uint8_t> (WebSocketOpcode::ping))
        {
            sendFrameNow (payload, static_cast<std::uint8_t> (WebSocketOpcode::pong), true, maxSendFailures);
        }
    });
}

void PairingServer::sessionLoop()
{
    std::string buffer;
    buffer.swap (pendingBytes);
    if (! buffer.empty() && ! parseFrames (buffer))
        return;

    char chunk[4096];
    for (;;)
    {
        if (stopRequested.load() || threadShouldExit())
            return;
        Socket* socket = nullptr;
        {
            const std::lock_guard<std::mutex> lock (socketMutex);
            if (sessionSocket == nullptr || ! sessionSocket->isConnected())
                return;
            // only closed, never destroyed, by other threads while this thread runs
            socket = sessionSocket.get();
        }
        const int ready = socket->waitReadable (8);
        if (ready < 0)
            return;
        if (ready == 1)
        {
            const long n = socket->receiveSome (chunk, sizeof (chunk));
            if (n == 0 || n == -1)
                return;
            if (n > 0)
            {
                buffer.append (chunk, static_cast<std::size_t> (n));
                lastReceiveTime = now();
                if (! parseFrames (buffer))
                    return;
            }
        }
        if (! flushOutgoing())
            return;
        if (now() - lastReceiveTime.load() > sessionIdleLimitMs)
            return;
    }
}

bool PairingServer::flushOutgoing()
{
    bool latestTaken = false;
    for (;;)
    {
        std::vector<std::uint8_t> frame;
        {
            const std::lock_guard<std::mutex> lock (queueMutex);
            if (overflowed)
                return false;
            if (! outgoingFrames.empty())
            {
                frame = std::move (outgoingFrames.front());
                outgoingFrames.pop_front();
            }
            else if (latestPending && ! latestTaken)
            {
                frame = latestFrame;
                latestPending = false;
                latestTaken = true;
            }
            else
            {
                return true;
            }
        }
        // Sent under the socket mutex so that a pong or the close frame never lands inside it.
        const std::lock_guard<std::mutex> lock (socketMutex);
        if (sessionSocket == nullptr
            || ! sendWithRetries (*sessionSocket, frame.data(), frame.size(), maxSendFailures,
                                  [this] { return stopRequested.load() || threadShouldExit(); }))
        {
            ++abandonedFrames;
            return false;
        }
    }
}

void PairingServer::sendFrameNow (const std::string& payload, std::uint8_t opcode, bool giveUpOnStop, int maxFailures)
{
    const auto frame = encodeWebSocketFrame (payload, opcode);
    const std::lock_guard<std::mutex> lock (socketMutex);
    if (sessionSocket == nullptr || ! sessionSocket->isConnected())
        return;
    const auto giveUp = [this, giveUpOnStop] { return giveUpOnStop && stopRequested.load(); };
    if (! sendWithRetries (*sessionSocket, frame.data(), frame.size(), maxFailures, giveUp))
        ++abandonedFrames;
}

void PairingServer::sendEvent (const std::string& text)
{
    auto frame = encodeWebSocketFrame (text, static_cast<std::uint8_t> (WebSocketOpcode::text));
    const std::lock_guard<std::mutex> lock (queueMutex);
    if (outgoingFrames.size() < maxQueuedFrames)
        outgoingFrames.push_back (std::move (frame));
    else
        overflowed = true;
}

bool PairingServer::sendLatest (const std::string& text)
{
    auto frame = encodeWebSocketFrame (text, static_cast<std::uint8_t> (WebSocketOpcode::text));
    const std::lock_guard<std::mutex> lock (queueMutex);
    const bool wasPending = latestPending;
    latestFrame = std::move (frame);
    latestPending = true;
    if (wasPending)
        ++supersededFrames;
    return wasPending;
}

} // namespace marvane::net
