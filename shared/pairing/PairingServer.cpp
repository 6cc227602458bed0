/*
 * Serves pages over HTTP and one WebSocket session at a time to phones on the local network. The
 * listener thread accepts connections, reads request heads and writes answers in pieces, so that
 * slow peers share one loop. An upgrade that passes its check moves its socket to a session
 * thread, which replaces the previous session. That thread parses incoming frames and sends what
 * other threads queue through sendEvent and sendLatest. sessionControlMutex orders the start and
 * end of sessions, socketMutex guards the session socket and the writes to it, and queueMutex
 * guards the waiting frames.
 */
#include "shared/pairing/PairingServer.h"

#include "shared/pairing/HttpRequestHead.h"
#include "shared/pairing/PairingKey.h"
#include "shared/pairing/Sha1.h"
#include "shared/pairing/WebSocketFrames.h"

#include <algorithm>
#include <map>

namespace marvane::net
{

namespace
{
constexpr int readyWaitMs = 200;
// The 51st failure in a row gives up; with waits of 200 ms that is about 10 seconds without
// progress.
constexpr int maxSendFailures = 50;
constexpr std::size_t maxSendPiece = 65536;
constexpr std::size_t maxHeadBytes = 8192;
constexpr std::size_t logBeaconMaxBytes = 400;
constexpr std::size_t loggedTextMaxBytes = 256;
// How often the listener looks at its connections' deadlines while it has any.
constexpr int connectionStepMs = 20;
// Connections taken from the accept queue before the others are served again.
constexpr int maxAcceptsPerStep = 256;
// A close frame answering the client gets a short budget: the socket closes right after it.
constexpr int closeReplyFailures = 2;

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
        // A send that moves nothing counts as a failure even though the socket reported ready;
        // otherwise such a socket would keep this loop running without end.
        const long n = socket.sendSome (data + sent, std::min (size - sent, maxSendPiece));
        if (n < 0)
            return false;
        if (n > 0)
        {
            sent += static_cast<std::size_t> (n);
            // Progress restarts the count, so a slow peer that keeps taking bytes is not cut off.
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

// Reads the number before the first dot and succeeds for one to three digits followed by that dot,
// so an accepted value is at most 999; the callers check the range.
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
    // Index 4 is just past "172.": an address starting 172.20 leaves 20, which lies in 16 to 31,
    // while 172.32 falls outside the private block.
    return parseLeadingNumber (dotted.substring (4), second) && second >= 16 && second <= 31;
}
} // namespace

//==============================================================================
juce::StringArray orderLanAddresses (const juce::StringArray& dottedAddresses)
{
    // First numbers 0, 127 and 224 upwards are dropped, as they name no host a phone could reach:
    // unspecified, loopback, multicast and reserved. The rest keep their order within each group,
    // private ones in front.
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
    // The key goes in unescaped, which works because a valid key holds just letters, digits, "-"
    // and "_".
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
// One connection on the listener thread: first its request head is read (by a deadline), then
// its answer is written without blocking the others.
struct PairingServer::Connection
{
    std::unique_ptr<Socket> socket;
    std::string peer;
    juce::uint32 acceptedAt = 0;
    std::string head;

    bool replying = false;
    std::string replyHead, replyBody;
    // Counts through replyHead and on into replyBody as if they were one buffer.
    std::size_t sent = 0;
    std::string truncatedLine; // logged when the body is cut short
    juce::uint32 lastProgressAt = 0;
};

//==============================================================================
PairingServer::PairingServer() : juce::Thread ("marvane-pairing") {}

PairingServer::~PairingServer()
{
    // Both threads use members of this object, so they are ended before the members are destroyed.
    stop();
}

juce::uint32 PairingServer::now() const
{
    // Deadlines are unsigned differences of this counter, which stay right when it wraps: from
    // 4294967290 to 5 is 11 ms.
    return millisecondClock ? millisecondClock() : juce::Time::getMillisecondCounter();
}

bool PairingServer::listen (int portNumber, const std::string& localAddress)
{
    if (listenerSocket != nullptr || isThreadRunning())
        return false;
    auto socket = Socket::listenOn (portNumber, localAddress);
    if (socket == nullptr)
        return false;
    // Socket and port are set before the thread starts, because run reads listenerSocket at once
    // and leaves when it is null. The port is read back from the socket, since asking for port 0
    // leaves the choice to the system.
    listenerSocket = std::move (socket);
    port = static_cast<juce::uint32> (listenerSocket->localPort());
    startThread();
    return true;
}

void PairingServer::stop()
{
    // The exit flag goes up before endSession takes the control mutex. An upgrade that gets the
    // mutex later sees the flag and starts no session; one that got it earlier has its session
    // ended here.
    signalThreadShouldExit();
    if (listenerSocket != nullptr)
        listenerSocket->close();
    endSession();
    // A false result means the thread had to be killed, perhaps halfway through changing the list,
    // so the list is cleared here only after a normal exit.
    if (stopThread (2000))
        connections.clear();
    // Destroyed after the listener thread has been stopped, because run works with a raw pointer
    // to it.
    listenerSocket.reset();
    port = 0;
}

void PairingServer::run()
{
    std::vector<Socket::Wait> waits;
    while (! threadShouldExit())
    {
        Socket* listener = listenerSocket.get();
        if (listener == nullptr || ! listener->isConnected())
            break;

        waits.clear();
        // The listener takes entry 0, so connections[i] belongs to waits[i + 1]. The loop below
        // relies on this match.
        waits.push_back ({ listener, true, false });
        for (const auto& c : connections)
            waits.push_back ({ c->socket.get(), ! c->replying, c->replying });
        if (Socket::waitAny (waits, connections.empty() ? readyWaitMs : connectionStepMs) < 0)
        {
            wait (readyWaitMs); // a failed poll (out of memory) is retried, not spun on
            continue;
        }

        // Finished connections are set to null here and removed after the loop; erasing inside it
        // would shift the indices away from their waits. Connections are served even when nothing
        // is ready, because their deadlines are checked in the same calls.
        for (std::size_t i = 0; i < connections.size(); ++i)
            if (! serviceConnection (*connections[i], waits[i + 1]))
                connections[i].reset();
        connections.erase (std::remove (connections.begin(), connections.end(), nullptr), connections.end());

        if (waits[0].failed)
            break;
        // Newcomers are admitted after the others have been served, as they have no entry in waits
        // until the next pass.
        if (waits[0].readable)
            for (int i = 0; i < maxAcceptsPerStep && ! threadShouldExit(); ++i)
            {
                auto client = listener->accept (0);
                if (client == nullptr)
                    break;
                admitConnection (std::move (client));
            }
    }
    connections.clear();
}

void PairingServer::admitConnection (std::unique_ptr<Socket> socket)
{
    auto connection = std::make_unique<Connection>();
    connection->peer = socket->peerAddress();
    // Without room the newcomer is closed unanswered, before it enters the list.
    if (! makeRoomFor (connection->peer))
    {
        socket->close();
        return;
    }
    connection->socket = std::move (socket);
    connection->acceptedAt = now();
    connections.push_back (std::move (connection));
}

// Applies the limit per peer first and the total limit second. Connections being answered are not
// evicted, so when they alone fill a limit the newcomer is refused. New entries go to the back and
// erasing keeps the order, so the first match in the list is the oldest.
bool PairingServer::makeRoomFor (const std::string& peer)
{
    std::map<std::string, std::size_t> perPeer;
    for (const auto& c : connections)
        ++perPeer[c->peer];

    // The oldest connection still waiting for its head, of the given peer or of any.
    const auto oldestWaiting = [this] (const std::function<bool (const Connection&)>& of)
    {
        return std::find_if (connections.begin(), connections.end(),
                             [&of] (const auto& c) { return ! c->replying && of (*c); });
    };
    const auto evict = [this] (std::vector<std::unique_ptr<Connection>>::iterator it)
    {
        (*it)->socket->close();
        connections.erase (it);
    };

    if (perPeer[peer] >= maxConnectionsPerPeer)
    {
        const auto it = oldestWaiting ([&peer] (const Connection& c) { return c.peer == peer; });
        if (it == connections.end())
            return false;
        evict (it);
        // Keeps the count true for the search for the busiest peer below.
        --perPeer[peer];
    }
    if (connections.size() >= maxConnections)
    {
        // The peer holding the most connections gives one up: with five from one peer and one from
        // another, the oldest waiting one of the five goes, whoever is arriving. The count
        // includes connections being answered, but peers with none waiting are left out of the
        // maximum, so a waiting connection is found if there is one.
        std::size_t most = 0;
        for (const auto& c : connections)
            if (! c->replying)
                most = std::max (most, perPeer[c->peer]);
        const auto it = oldestWaiting ([&perPeer, most] (const Connection& c) { return perPeer[c.peer] == most; });
        if (it == connections.end())
            return false;
        evict (it);
    }
    return true;
}

bool PairingServer::serviceConnection (Connection& connection, const Socket::Wait& wait)
{
    if (connection.socket == nullptr)
        return false;
    // A failed wait is treated as ready, so that the send or read that follows runs into the error
    // and the connection is dropped.
    if (connection.replying)
        return writeReply (connection, wait.writable || wait.failed);
    if (! readRequestHead (connection, wait.readable || wait.failed))
    {
        connection.socket->close();
        return false;
    }
    if (connection.head.size() >= 4 && connection.head.find ("\r\n\r\n") != std::string::npos)
    {
        handleConnection (connection);
        // After an upgrade or a refusal replying is still false, so the entry is removed; an
        // upgraded socket has by then moved to the session. An HTTP answer gets its first write at
        // once instead of waiting for the next pass.
        return connection.replying && writeReply (connection, true);
    }
    return true;
}

juce::var PairingServer::pairingInfo() const
{
    // Read once, so that the fields agree with each other even if stop clears the port meanwhile.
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
    // The var takes over the reference-counted object made above.
    return juce::var (info);
}

//==============================================================================
void PairingServer::handleConnection (Connection& connection)
{
    std::unique_ptr<Socket>& socket = connection.socket;
    const std::string& head = connection.head;

    // The presence of this header alone decides between an upgrade and plain HTTP.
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

    serveHttp (connection, head);
}

// Takes what has arrived of the head; false when the connection is to be dropped unanswered
// (too long, peer gone, or past its deadline).
bool PairingServer::readRequestHead (Connection& connection, bool readable)
{
    std::string& head = connection.head;
    Socket& socket = *connection.socket;
    char buffer[1024];
    while (readable)
    {
        // Tested before each read, so reading stops once the blank line is in. Bytes that arrived
        // behind it stay in head, and upgradeToWebSocket hands them to the session.
        if (head.size() >= 4 && head.find ("\r\n\r\n") != std::string::npos)
            return true;
        // The size is checked before a read of up to 1024 bytes, so head can grow to 9216 bytes at
        // most.
        if (head.size() > maxHeadBytes)
            return false;
        const long n = socket.receiveSome (buffer, sizeof (buffer));
        // Told apart before the next test, which would take it for a lost peer and drop the
        // connection.
        if (n == Socket::kWouldBlock)
            break;
        if (n <= 0)
            return false;
        head.append (buffer, static_cast<std::size_t> (n));
    }
    if (head.size() >= 4 && head.find ("\r\n\r\n") != std::string::npos)
        return true;
    // The deadline runs from the accept, not from the last byte, so a peer that trickles its head
    // in gains no extra time.
    return socket.isConnected() && head.size() <= maxHeadBytes && now() - connection.acceptedAt <= requestHeadDeadlineMs;
}

// Stores the answer and sends nothing itself; writeReply does that, first from serviceConnection
// and then once per listener pass.
void PairingServer::startReply (Connection& connection, std::string head, std::string body, std::string truncatedLine)
{
    connection.replying = true;
    connection.replyHead = std::move (head);
    connection.replyBody = std::move (body);
    connection.truncatedLine = std::move (truncatedLine);
    connection.sent = 0;
    connection.lastProgressAt = now();
}

// Writes what the socket takes of the answer; false once it is all sent (the connection is
// closed: one request per connection) or given up.
bool PairingServer::writeReply (Connection& connection, bool writable)
{
    Socket& socket = *connection.socket;
    const std::size_t total = connection.replyHead.size() + connection.replyBody.size();
    bool failed = false;
    while (writable && connection.sent < total)
    {
        // With a head of 100 bytes and a body of 500, sent = 250 means the next byte is number 150
        // of the body.
        const bool inHead = connection.sent < connection.replyHead.size();
        const std::string& part = inHead ? connection.replyHead : connection.replyBody;
        const std::size_t at = inHead ? connection.sent : connection.sent - connection.replyHead.size();
        const long n = socket.sendSome (part.data() + at, std::min (part.size() - at, maxSendPiece));
        if (n < 0)
        {
            failed = true;
            break;
        }
        // The socket is full for now; the rest waits for a later pass.
        if (n == 0)
            break;
        connection.sent += static_cast<std::size_t> (n);
        connection.lastProgressAt = now();
    }
    if (connection.sent == total)
    {
        socket.close();
        return false;
    }
    // The limit counts from the last byte taken, so a large body may take long as long as it keeps
    // moving.
    if (! failed && socket.isConnected() && now() - connection.lastProgressAt <= replyStallLimitMs)
        return true;
    // Logged once the whole head is out, since by then the client has been promised the full
    // length.
    if (connection.sent >= connection.replyHead.size() && ! connection.truncatedLine.empty())
        logLine (connection.truncatedLine);
    socket.close();
    return false;
}

void PairingServer::serveHttp (Connection& connection, const std::string& head)
{
    if (extractRequestMethod (head) != "GET")
    {
        startReply (connection, statusResponse ("405 Method Not Allowed"));
        return;
    }

    const std::string path = extractRequestPath (head);

    if (path == "/__marvane_log")
    {
        const std::string message = queryParameter (extractRequestQuery (head), "m");
        // Keys are replaced before the text is cut to 400 bytes; the other way round, a cut
        // through a key could leave a part that no longer matches.
        logLine ("[page] early: " + sanitiseForLog (withoutPairingKeys (message), logBeaconMaxBytes));
        startReply (connection, statusResponse ("204 No Content"));
        return;
    }

    if (path == "/__marvane_instance")
    {
        const std::string body = instanceJson ? instanceJson() : std::string ("{}");
        // The wildcard origin lets pages from other origins read this answer; the other answers do
        // not carry it.
        const std::string responseHead = "HTTP/1.1 200 OK\r\n"
                                         "Content-Type: application/json\r\n"
                                         "Content-Length: " + std::to_string (body.size()) + "\r\n"
                                         "Access-Control-Allow-Origin: *\r\n"
                                         "Cache-Control: no-store\r\n"
                                         "Connection: close\r\n\r\n";
        startReply (connection, responseHead, body);
        return;
    }

    const std::string loggedPath = sanitiseForLog (path, loggedTextMaxBytes);
    // Runs on the listener thread, so a slow lookup holds up the other connections. With no lookup
    // set, the request gets a 404.
    std::optional<HttpAsset> asset = assetLookup ? assetLookup (path) : std::nullopt;
    if (! asset.has_value())
    {
        logLine ("[pair] http MISS " + loggedPath);
        startReply (connection, statusResponse ("404 Not Found"));
        return;
    }

    logLine ("[pair] http " + loggedPath);
    const std::string responseHead = "HTTP/1.1 200 OK\r\n"
                                     "Content-Type: " + asset->contentType + "\r\n"
                                     "Content-Length: " + std::to_string (asset->body.size()) + "\r\n"
                                     "Cache-Control: no-store\r\n"
                                     "Connection: close\r\n\r\n";
    // Built while the body still has its size, as the next statement moves it away. writeReply
    // logs the line if the answer stops short.
    const std::string truncated = "[pair] http TRUNCATED " + loggedPath + " (" + std::to_string (asset->body.size()) + " bytes owed)";
    startReply (connection, responseHead, std::move (asset->body), truncated);
}

//==============================================================================
std::string PairingServer::refuseUpgrade (const std::string& head) const
{
    // Gives the reason for the log, or an empty string when the upgrade may go ahead. The origin
    // is text from the client, so it passes through sanitiseForLog.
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
    // The handshake is sent before the old session is touched, so a client that fails here leaves
    // the live session running.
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
    // The old session thread must be gone before the lines below: it shares sessionSocket,
    // pendingBytes and stopRequested with the new one.
    endSessionLocked();
    {
        const std::lock_guard<std::mutex> lock (socketMutex);
        sessionSocket = std::move (socket);
    }
    // A client may send frames right behind its request. Those bytes are already in head and will
    // not arrive on the socket again, so they are kept for sessionLoop.
    const std::size_t blank = head.find ("\r\n\r\n");
    pendingBytes = blank == std::string::npos ? std::string() : head.substr (blank + 4);
    stopRequested = false;
    sessionThread = std::make_unique<Session> (*this);
    sessionThread->startThread();
}

void PairingServer::endSession()
{
    // The mutex is not recursive, so upgradeToWebSocket, which already holds it, calls
    // endSessionLocked directly.
    const std::lock_guard<std::mutex> control (sessionControlMutex);
    endSessionLocked();
}

void PairingServer::endSessionLocked()
{
    // A session that ended by itself still has its thread object, so it goes through the same
    // steps; its socket is gone and the close frame is skipped.
    if (sessionThread == nullptr)
        return;
    // Asked first so that a frame the session thread is sending gives up instead of holding
    // the socket; the close frame itself gets a short budget of its own.
    stopRequested = true;
    // giveUpOnStop is false because stopRequested has just been set and would cancel this frame
    // before its first byte.
    sendFrameNow (std::string ("\x03\xE9", 2), static_cast<std::uint8_t> (WebSocketOpcode::close), false, 2);
    sessionThread->signalThreadShouldExit();
    {
        const std::lock_guard<std::mutex> lock (socketMutex);
        if (sessionSocket != nullptr)
            sessionSocket->close();
    }
    // socketMutex is free during this wait, since runSession takes it on its way out. The socket
    // has been closed but is destroyed after the wait, because sessionLoop uses a raw pointer to
    // it without the lock.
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
        // Frames left from before this session are discarded. This comes ahead of onConnected, so
        // whatever that callback queues is kept.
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
    // Called on the session thread however the session ended, after the live flag has gone down.
    if (onDisconnected)
        onDisconnected();
}

bool PairingServer::parseFrames (std::string& buffer, WebSocketReader& reader)
{
    const auto result = parseWebSocketFrames (buffer, reader, [this] (std::uint8_t opcode, const std::string& payload)
    {
        // Text goes to onText on the session thread, and a ping is answered at once with its own
        // payload, ahead of the queued frames. Other opcodes passed to this callback do nothing.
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
    if (result.keepReading)
        return true;
    // The client's close is answered, and a frame that cannot be taken is refused with its
    // reason, before the socket closes.
    sendFrameNow (result.closePayload, static_cast<std::uint8_t> (WebSocketOpcode::close), true, closeReplyFailures);
    return false;
}

void PairingServer::sessionLoop()
{
    std::string buffer;
    WebSocketReader reader;
    buffer.swap (pendingBytes);
    // Handled before the first wait: if the client sends nothing more, the socket would not become
    // readable for these bytes.
    if (! buffer.empty() && ! parseFrames (buffer, reader))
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
        // Queuing a frame does not wake this thread, so this wait sets how long one may sit, about
        // 8 ms when nothing arrives. The mutex is not held, which lets other threads send or close
        // meanwhile.
        const int ready = socket->waitReadable (8);
        if (ready < 0)
            return;
        if (ready == 1)
        {
            const long n = socket->receiveSome (chunk, sizeof (chunk));
            // 0 and -1 end the session; other negative results fall through to the sending and the
            // idle check.
            if (n == 0 || n == -1)
                return;
            if (n > 0)
            {
                buffer.append (chunk, static_cast<std::size_t> (n));
                lastReceiveTime = now();
                if (! parseFrames (buffer, reader))
                    return;
            }
        }
        if (! flushOutgoing())
            return;
        // Received bytes count as life, sent ones do not: a phone that stays silent past the limit
        // loses its session even while frames go out to it.
        if (now() - lastReceiveTime.load() > sessionIdleLimitMs)
            return;
    }
}

bool PairingServer::flushOutgoing()
{
    // Limits a call to one latest frame. Without it, a thread calling sendLatest fast enough could
    // keep the loop here and the socket unread.
    bool latestTaken = false;
    for (;;)
    {
        std::vector<std::uint8_t> frame;
        {
            // Released before the send, so callers of sendEvent and sendLatest do not wait for a
            // slow socket.
            const std::lock_guard<std::mutex> lock (queueMutex);
            // An event has been lost, so the session ends rather than going on with a gap.
            if (overflowed)
                return false;
            if (! outgoingFrames.empty())
            {
                frame = std::move (outgoingFrames.front());
                outgoingFrames.pop_front();
            }
            else if (latestPending && ! latestTaken)
            {
                // Reached when the queue is empty, so queued events go out ahead of the latest
                // value.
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
            // Part of the frame may already be out, and another frame behind it would be
            // unreadable, so false ends the session.
            ++abandonedFrames;
            return false;
        }
    }
}

// Bypasses the queue. It is called by the session thread for pongs and close replies and by the
// thread ending a session, so the socket is looked up under the mutex and may already be gone.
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
    // Events keep their order and are not replaced. When the queue is full this one is lost, and
    // the flag makes flushOutgoing end the session.
    if (outgoingFrames.size() < maxQueuedFrames)
        outgoingFrames.push_back (std::move (frame));
    else
        overflowed = true;
}

bool PairingServer::sendLatest (const std::string& text)
{
    auto frame = encodeWebSocketFrame (text, static_cast<std::uint8_t> (WebSocketOpcode::text));
    const std::lock_guard<std::mutex> lock (queueMutex);
    // Returns whether an unsent frame was replaced: three calls before a flush give false, true,
    // true, add 2 to supersededFrames, and send just the third text.
    const bool wasPending = latestPending;
    latestFrame = std::move (frame);
    latestPending = true;
    if (wasPending)
        ++supersededFrames;
    return wasPending;
}

} // namespace marvane::net
