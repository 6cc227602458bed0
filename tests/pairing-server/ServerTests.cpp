/*
 * Runs a pairing server on loopback and checks it from outside with raw sockets: HTTP replies, the
 * websocket handshake, frames in both directions, timeouts, replaced sessions, queueing and
 * shutdown. The fixture starts the server before a test body runs, and its callbacks record
 * lookups, texts, connects and disconnects, which the tests then compare with the bytes a client
 * read. Callbacks can run while the test thread is working, so the shared records are atomics or
 * sit behind one mutex, and tests wait on a counter before relying on what it stands for. Server
 * time comes from a fake clock that stands still until a test advances it, so deadlines are tested
 * to the millisecond without sleeping.
 */
#include "PairingTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace marvane::net;
using namespace marvane::test;

namespace
{
// The accept value in the 101 response below is computed from this key, so the two constants have
// to change together.
const std::string sampleKey = "dGhlIHNhbXBsZSBub25jZQ==";
const std::string pairingKey = "Qm9vdHN0cmFwLWtleS0xMjM0NTY3ODkw";
const std::string switching = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

std::string status (const std::string& text)
{
    return "HTTP/1.1 " + text + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Server frames out of a byte stream (unmasked, short or 16/64-bit lengths).
std::vector<std::pair<int, std::string>> serverFrames (const std::string& stream, std::size_t* used = nullptr)
{
    std::vector<std::pair<int, std::string>> out;
    std::size_t pos = 0;
    // An incomplete frame leaves the loop with pos still at its first byte, so a caller can add
    // more bytes and parse again from there.
    while (stream.size() - pos >= 2)
    {
        // The cast comes first because char may be signed: 0x81 would otherwise widen to a
        // negative number and spoil the shifts below.
        const auto b = [&] (std::size_t i) { return static_cast<std::uint8_t> (stream[pos + i]); };
        std::uint64_t n = b (1) & 0x7F;
        std::size_t header = 2;
        if (n == 126)
        {
            if (stream.size() - pos < 4) break;
            // The length is sent high byte first: 0x01 0x00 gives (1 << 8) | 0 = 256.
            n = (std::uint64_t { b (2) } << 8) | b (3);
            header = 4;
        }
        else if (n == 127)
        {
            if (stream.size() - pos < 10) break;
            n = 0;
            // Eight bytes, high byte first, are folded into one number. An 8 MiB event arrives as
            // 00 00 00 00 00 80 00 00, which gives 8388608.
            for (std::size_t i = 0; i < 8; ++i)
                n = (n << 8) | b (2 + i);
            header = 10;
        }
        if (stream.size() - pos < header + n)
            break;
        // The low four bits are the opcode, so a first byte of 0x81 is stored as 1. The
        // final-fragment bit is dropped, so fragments of one message would show up as separate
        // entries.
        out.emplace_back (b (0) & 0x0F, stream.substr (pos + header, static_cast<std::size_t> (n)));
        pos += header + static_cast<std::size_t> (n);
    }
    if (used != nullptr)
        *used = pos;
    return out;
}

// Holds one listening server per test, on a port the system picks, so that tests don't collide
// over a fixed number.
class PairingServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // With this clock in place a timeout cannot expire because the machine is slow, and a
        // connection closed while fakeNow is unchanged was closed for some other reason.
        server.millisecondClock = [this] { return fakeNow.load(); };
        server.pairingKey = pairingKey;
        server.assetLookup = [this] (const std::string& path) -> std::optional<HttpAsset>
        {
            {
                // The lock covers just the recording and is released before the asset is built,
                // which for /big means filling 32 MiB.
                const std::lock_guard<std::mutex> lock (mutex);
                lookups.push_back (path);
            }
            if (path == "/" || path == "/index.html")
                return HttpAsset { "<html>hi</html>", "text/html; charset=utf-8" };
            if (path == "/app.js")
                return HttpAsset { "console.log(1)", "text/javascript" };
            // 33554432 bytes are meant to be far more than the socket buffers take, so a peer that
            // does not read leaves the server stuck partway through the reply.
            if (path == "/big")
                return HttpAsset { std::string (32 * 1024 * 1024, 'b'), "application/octet-stream" };
            return std::nullopt;
        };
        server.onConnected = [this]
        {
            juce::Logger::writeToLog ("[pair] device connected");
            // The hook runs before the counter rises. Once connectSession sees the new count,
            // everything the hook sent has been queued and the log line above has been written.
            if (connectHook)
                connectHook();
            ++connects;
        };
        server.onDisconnected = [this]
        {
            juce::Logger::writeToLog ("[pair] device gone");
            // Counted after the log line, so a test that has waited for the count will also find
            // the line.
            ++disconnects;
        };
        server.onText = [this] (const std::string& text)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            texts.push_back (text);
        };
        // Port 0 asks the system for a free port, and getPort then tells which one it was. Request
        // lines that name the port can therefore be built only after this point.
        ASSERT_TRUE (server.listen (0, "127.0.0.1"));
        port = static_cast<int> (server.getPort());
        ASSERT_NE (port, 0);
    }

    void TearDown() override { server.stop(); }

    // Sends one request on its own connection and collects the answer up to the close. The check
    // inside is an EXPECT because a fatal ASSERT cannot be used in a function that returns a
    // value.
    std::string request (const std::string& raw, int timeoutMs = 2000)
    {
        RawClient client (port);
        EXPECT_TRUE (client.connected());
        client.send (raw);
        return client.readUntilClosed (timeoutMs);
    }

    std::string hostLine() const { return "Host: 127.0.0.1:" + std::to_string (port) + "\r\n"; }

    // Builds a complete upgrade request, by default one that the server accepts. Text in
    // extraHeaders must end each header with its own \r\n, since the blank line that closes the
    // head follows directly. A non-empty host replaces the whole address and port of the Host
    // header.
    std::string upgradeHead (const std::string& extraHeaders = {}, const std::string& target = "/ws?key=" + pairingKey,
                             const std::string& host = {}) const
    {
        return "GET " + target + " HTTP/1.1\r\n" + (host.empty() ? hostLine() : "Host: " + host + "\r\n")
               + "Upgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: " + sampleKey + "\r\nSec-WebSocket-Version: 13\r\n" + extraHeaders + "\r\n";
    }

    // A live session: the 101 response was read and onConnected has run.
    std::unique_ptr<RawClient> connectSession (const std::string& behindHead = {})
    {
        // Read before connecting. Taken later, the count might already include this session and
        // the wait below would never see it rise.
        const int before = connects.load();
        auto client = std::make_unique<RawClient> (port);
        EXPECT_TRUE (client->connected());
        // Head and extra bytes go out in one send, so frames can reach the server together with
        // the request head and must not be lost when the session takes over.
        client->send (upgradeHead() + behindHead);
        EXPECT_EQ (client->readHead (2000), switching);
        EXPECT_TRUE (waitUntil ([&] { return connects.load() > before; }));
        return client;
    }

    // Returns a copy taken under the lock, so a test can compare it while further texts arrive.
    std::vector<std::string> receivedTexts()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return texts;
    }

    CapturingLogger logger;
    std::atomic<juce::uint32> fakeNow { 1000 };
    std::atomic<int> connects { 0 }, disconnects { 0 };
    // Runs inside onConnected. Change it only when no connect is in progress, since the server's
    // callback reads it without a lock.
    std::function<void()> connectHook;
    std::mutex mutex;
    std::vector<std::string> lookups, texts;
    // Declared after the logger, counters, mutex and vectors, so it is destroyed before them. Its
    // callbacks reach those members through this.
    PairingServer server;
    int port = 0;
};
} // namespace

// Compares whole responses byte for byte, and also the exact log lines and the paths handed to
// assetLookup. An empty list in a case means that nothing may be logged or looked up.
TEST_F (PairingServerTest, HttpRoutes)
{
    server.instanceJson = [] { return std::string ("{\"plugin\":\"zirra\"}"); };
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    struct Case
    {
        std::string request;
        std::string response;
        std::vector<std::string> log;
        std::vector<std::string> lookups;
    };
    const std::string h = hostLine();
    // Log messages are percent-decoded, with + as a space, so a%20b+c becomes "a b c"; broken
    // escapes such as %zz stay as they are, control characters are dropped and 500 characters are
    // cut to 400. Asset paths lose their query but are not decoded: /%2e%2e/x reaches the lookup
    // unchanged. A path runs up to the next space, so "GET /" without one looks up an empty
    // string, and a path may even span a line break. Its control characters reach the lookup but
    // not the log.
    const Case cases[] = {
        { "POST / HTTP/1.1\r\n" + h + "\r\n", status ("405 Method Not Allowed"), {}, {} },
        { "get / HTTP/1.1\r\n" + h + "\r\n", status ("405 Method Not Allowed"), {}, {} },
        { "GET /__marvane_log?m=a%20b+c HTTP/1.1\r\n" + h + "\r\n", status ("204 No Content"), { "[page] early: a b c" }, {} },
        { "GET /__marvane_log?m=%zz%4 HTTP/1.1\r\n\r\n", status ("204 No Content"), { "[page] early: %zz%4" }, {} },
        { "GET /__marvane_log?m=" + std::string (500, 'q') + " HTTP/1.1\r\n\r\n", status ("204 No Content"),
          { "[page] early: " + std::string (400, 'q') }, {} },
        { "GET /__marvane_log?x=1&m=hi HTTP/1.1\r\n\r\n", status ("204 No Content"), { "[page] early: hi" }, {} },
        { "GET /__marvane_log?xm=hi HTTP/1.1\r\n\r\n", status ("204 No Content"), { "[page] early: " }, {} },
        { "GET /__marvane_log?m=line%0D%0A[pair]%20fake%1B[0m HTTP/1.1\r\n\r\n", status ("204 No Content"),
          { "[page] early: line[pair] fake[0m" }, {} },
        { "GET /__marvane_instance HTTP/1.1\r\n" + h + "\r\n",
          ok + "Content-Type: application/json\r\nContent-Length: 18\r\nAccess-Control-Allow-Origin: *\r\n"
               "Cache-Control: no-store\r\nConnection: close\r\n\r\n{\"plugin\":\"zirra\"}", {}, {} },
        { "GET / HTTP/1.1\r\n" + h + "\r\n",
          ok + "Content-Type: text/html; charset=utf-8\r\nContent-Length: 15\r\nCache-Control: no-store\r\n"
               "Connection: close\r\n\r\n<html>hi</html>", { "[pair] http /" }, { "/" } },
        { "GET /app.js?v=3#x HTTP/1.1\r\n" + h + "\r\n",
          ok + "Content-Type: text/javascript\r\nContent-Length: 14\r\nCache-Control: no-store\r\n"
               "Connection: close\r\n\r\nconsole.log(1)", { "[pair] http /app.js" }, { "/app.js" } },
        { "GET /App.js HTTP/1.1\r\n" + h + "\r\n", status ("404 Not Found"), { "[pair] http MISS /App.js" }, { "/App.js" } },
        { "GET /%2e%2e/x HTTP/1.1\r\n\r\n", status ("404 Not Found"), { "[pair] http MISS /%2e%2e/x" }, { "/%2e%2e/x" } },
        { "GET /\r\n\r\n", status ("404 Not Found"), { "[pair] http MISS " }, { "" } },
        { "GET /a\x1b[2J\r\nX: y\r\n\r\n", status ("404 Not Found"), { "[pair] http MISS /a[2JX:" }, { "/a\x1b[2J\r\nX:" } },
        { "GET / HTTP/1.1\r\nHost: phone.local:47821\r\n\r\n",
          ok + "Content-Type: text/html; charset=utf-8\r\nContent-Length: 15\r\nCache-Control: no-store\r\n"
               "Connection: close\r\n\r\n<html>hi</html>", { "[pair] http /" }, { "/" } },
        { "GET /?key=" + pairingKey + " HTTP/1.1\r\n" + h + "\r\n",
          ok + "Content-Type: text/html; charset=utf-8\r\nContent-Length: 15\r\nCache-Control: no-store\r\n"
               "Connection: close\r\n\r\n<html>hi</html>", { "[pair] http /" }, { "/" } },
        { "GET /app.js HTTP/1.1\r\nHost: localhost:47821\r\n\r\n",
          ok + "Content-Type: text/javascript\r\nContent-Length: 14\r\nCache-Control: no-store\r\n"
               "Connection: close\r\n\r\nconsole.log(1)", { "[pair] http /app.js" }, { "/app.js" } },
    };
    for (const auto& c : cases)
    {
        logger.clear();
        {
            // The inner scope releases the lock before the request goes out. Holding it longer
            // would block assetLookup on the same mutex, and the answer would not come.
            const std::lock_guard<std::mutex> lock (mutex);
            lookups.clear();
        }
        EXPECT_EQ (request (c.request), c.response) << c.request;
        // Read after the connection has closed, so the server has to log and look up before it
        // finishes the reply.
        EXPECT_EQ (logger.lines(), c.log) << c.request;
        const std::lock_guard<std::mutex> lock (mutex);
        EXPECT_EQ (lookups, c.lookups) << c.request;
    }

    // with the callbacks empty: "{}" and a plain miss
    server.instanceJson = nullptr;
    server.assetLookup = nullptr;
    logger.clear();
    EXPECT_EQ (request ("GET /__marvane_instance HTTP/1.1\r\n\r\n"),
               ok + "Content-Type: application/json\r\nContent-Length: 2\r\nAccess-Control-Allow-Origin: *\r\n"
                    "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}");
    EXPECT_EQ (request ("GET /index.html HTTP/1.1\r\n\r\n"), status ("404 Not Found"));
    EXPECT_EQ (logger.lines(), std::vector<std::string> { "[pair] http MISS /index.html" });
}

// A head that grows too long without its blank line is dropped silently, while a complete one of
// 9000 bytes is still answered.
TEST_F (PairingServerTest, RequestHeadLimits)
{
    bool closed = false;
    RawClient tooLong (port);
    // 9005 bytes and no blank line. The clock stands still, so the close comes from the size and
    // not from the head deadline.
    tooLong.send ("GET /" + std::string (9000, 'a'));
    EXPECT_EQ (tooLong.readUntilClosed (2000, &closed), "");
    EXPECT_TRUE (closed);

    std::string padded = "GET /app.js HTTP/1.1\r\nX-Pad: ";
    // The text so far is 29 bytes and the closing line breaks take 4, so 9000 - 29 - 4 = 8967
    // letters bring the head to exactly 9000.
    padded += std::string (9000 - padded.size() - 4, 'p') + "\r\n\r\n";
    ASSERT_EQ (padded.size(), 9000u);
    // 17 is the length of the status line with its \r\n, so the comparison ignores the headers and
    // the body.
    EXPECT_EQ (request (padded).substr (0, 17), "HTTP/1.1 200 OK\r\n");

    // the peer closing before its blank line gets no answer, and the listener carries on
    RawClient quitter (port);
    quitter.send ("GET / HTTP/1.1\r\n");
    quitter.close();
    EXPECT_EQ (request ("GET /app.js HTTP/1.1\r\n\r\n").substr (0, 17), "HTTP/1.1 200 OK\r\n");
}

// One client sends nothing and one stops in the middle of a header. Neither may delay a third, and
// both are cut off once the head deadline has passed.
TEST_F (PairingServerTest, SilentClientsDoNotHoldOthersAndMeetTheirDeadline)
{
    RawClient silent (port);
    RawClient partial (port);
    ASSERT_TRUE (silent.connected() && partial.connected());
    ASSERT_TRUE (partial.send ("GET / HTTP/1.1\r\nHost: 127"));
    RawClient second (port);
    ASSERT_TRUE (second.send ("GET /app.js HTTP/1.1\r\n\r\n"));
    bool closed = false;
    EXPECT_EQ (second.readUntilClosed (1000, &closed).substr (0, 17), "HTTP/1.1 200 OK\r\n") << "served beside the idle ones";
    EXPECT_TRUE (closed);

    // Fake time has not moved since the clients connected, so their age is now exactly the limit.
    // The deadline is exceeded at limit + 1, not at the limit itself.
    fakeNow += PairingServer::requestHeadDeadlineMs;
    EXPECT_TRUE (silent.silentFor (100)) << "exactly at the deadline it still waits";
    // The 100 ms spent on the first client have passed for this one too, so a look without waiting
    // is enough.
    EXPECT_TRUE (partial.silentFor (0));
    fakeNow += 1;
    for (auto* client : { &silent, &partial })
    {
        EXPECT_EQ (client->readUntilClosed (1000, &closed), "") << "dropped without an answer";
        EXPECT_TRUE (closed);
    }
}

// A download that nobody reads must not stop other requests, and it is given up when no progress
// is made for longer than the stall limit.
TEST_F (PairingServerTest, ReaderThatStopsReadingDoesNotHoldOthers)
{
    RawClient stalled (port);
    ASSERT_TRUE (stalled.send ("GET /big HTTP/1.1\r\n\r\n"));
    // The log line shows that the server has taken up the request. Advancing the clock before that
    // would not test a stalled reply.
    ASSERT_TRUE (logger.waitFor ("[pair] http /big"));
    EXPECT_EQ (request ("GET /app.js HTTP/1.1\r\n\r\n", 1000).substr (0, 17), "HTTP/1.1 200 OK\r\n");

    fakeNow += PairingServer::replyStallLimitMs + 1;
    // The number is the size of the whole body, not what was left: 32 * 1024 * 1024 = 33554432.
    EXPECT_TRUE (logger.waitFor ("[pair] http TRUNCATED /big (33554432 bytes owed)"));
    bool closed = false;
    const std::string got = stalled.readUntilClosed (5000, &closed);
    EXPECT_TRUE (closed);
    // The client still receives what was already on its way, but not the full body.
    EXPECT_LT (got.size(), std::size_t { 32 * 1024 * 1024 });
}

TEST_F (PairingServerTest, PhoneGetsPageAndHelloWhileManyConnectionsStayIdle)
{
    connectHook = [this] { server.sendEvent ("{\"type\":\"hello\"}"); };
    // peers is the number of source addresses the idle connections are spread over, and bound is
    // how many of them may remain open afterwards.
    struct Case { const char* what; int peers; std::size_t bound; };
    const Case cases[] = {
        { "250 from the phone's own address", 1, PairingServer::maxConnectionsPerPeer },
        { "250 from 25 other addresses", 25, PairingServer::maxConnections },
    };
    for (const auto& c : cases)
    {
        // slow request heads (slowloris); the clock stands still, so only the bounds make room
        std::vector<std::unique_ptr<RawClient>> idle;
        for (int i = 0; i < 250; ++i)
        {
            const std::string from = c.peers == 1 ? std::string() : "127.0.0." + std::to_string (2 + i % c.peers);
            // a burst this fast can fill the accept queue on a loaded machine: the kernel then
            // retries the connect after a second
            idle.push_back (std::make_unique<RawClient> (port, from, 5000));
            ASSERT_TRUE (idle.back()->connected()) << c.what << " " << i;
            idle.back()->send ("GET / HTTP/1.1\r\n");
        }

        // Page, handshake and hello share one budget of 1000 ms, so a slow step leaves less time
        // for the next.
        const auto started = std::chrono::steady_clock::now();
        const auto msLeft = [&started]
        {
            const auto spent = std::chrono::steady_clock::now() - started;
            // Kept at 1 or more so that an exhausted budget still gives a valid timeout. The read
            // loop below takes the value 1 as its signal to stop.
            return std::max (1, 1000 - static_cast<int> (std::chrono::duration_cast<std::chrono::milliseconds> (spent).count()));
        };
        const std::string page = request ("GET / HTTP/1.1\r\n" + hostLine() + "\r\n", msLeft());
        EXPECT_NE (page.find ("\r\n\r\n<html>hi</html>"), std::string::npos) << c.what;

        RawClient phone (port);
        phone.send (upgradeHead());
        std::string stream = phone.readHead (msLeft());
        ASSERT_EQ (stream, switching) << c.what;
        stream.clear();
        while (serverFrames (stream).empty() && msLeft() > 1)
            stream += phone.readBytes (1, msLeft());
        EXPECT_EQ (serverFrames (stream), (std::vector<std::pair<int, std::string>> { { 1, "{\"type\":\"hello\"}" } })) << c.what;

        // Some idle connections must have been dropped to make room, but not all of them, hence
        // the upper bound and the check against zero.
        std::size_t stillOpen = 0;
        for (auto& client : idle)
            stillOpen += client->silentFor (0) ? 1 : 0;
        EXPECT_LE (stillOpen, c.bound) << c.what;
        EXPECT_GT (stillOpen, 0u) << c.what;
        phone.close();
        // The session has to be over before the next round, or that round's phone would replace a
        // live session instead of starting a fresh one.
        ASSERT_TRUE (waitUntil ([this] { return ! server.sessionLive(); }));
    }
}

// The key header alone decides between an upgrade and plain HTTP.
TEST_F (PairingServerTest, HandshakeSelection)
{
    // any case of the key header's name upgrades; the key keeps its case
    {
        RawClient client (port);
        // There is no Host, Upgrade, Connection or version header here, and the path is not /ws,
        // yet the upgrade succeeds. The expected accept value matches only if the key's letters
        // keep their case.
        client.send ("GET /?key=" + pairingKey + " HTTP/1.1\r\nSEC-WEBSOCKET-KEY: " + sampleKey + "\r\n\r\n");
        EXPECT_EQ (client.readHead (2000), switching);
        EXPECT_TRUE (waitUntil ([this] { return server.sessionLive(); }));
    }
    // an empty key, or only a longer name ending in the key's name, is plain HTTP
    for (const std::string header : { std::string ("Sec-WebSocket-Key: \r\n"), "X-Sec-WebSocket-Key: " + sampleKey + "\r\n" })
        EXPECT_EQ (request ("GET /app.js HTTP/1.1\r\n" + header + "\r\n").substr (0, 17), "HTTP/1.1 200 OK\r\n") << header;
}

TEST_F (PairingServerTest, UpgradesWithoutTheKeyOrFromAnotherOriginAreRefused)
{
    const std::string p = std::to_string (port);
    const std::string own = "127.0.0.1:" + p;
    const std::string keyed = "/ws?key=" + pairingKey;
    std::string otherKey = pairingKey;
    // Changes the last character and keeps the length, so a comparison that stopped early would
    // let this key through.
    otherKey.back() = otherKey.back() == 'A' ? 'B' : 'A';
    const std::string noKey = "[pair] refused websocket upgrade without the pairing key";
    const std::string wrongKey = "[pair] refused websocket upgrade with a wrong pairing key";
    struct Case { std::string target, headers, log; };
    const Case refused[] = {
        { "/", "", noKey },
        { "/ws?key=", "", noKey },
        { "/ws?xkey=" + pairingKey, "", noKey },
        { "/ws?key=" + otherKey, "", wrongKey },
        { "/ws?key=" + pairingKey.substr (0, pairingKey.size() - 1), "", wrongKey },
        { "/ws?key=" + pairingKey + "A", "", wrongKey },
        { "/ws?key=" + pairingKey.substr (0, 8), "Origin: http://" + own + "\r\n", wrongKey },
        { keyed, "Origin: http://evil.example\r\n", "[pair] refused websocket upgrade from origin http://evil.example" },
        { keyed, "Origin: null\r\n", "[pair] refused websocket upgrade from origin null" },
        { keyed, "Origin: http://192.168.7.7:" + p + "\r\n", "[pair] refused websocket upgrade from origin http://192.168.7.7:" + p },
        // another server on the same address, and the same server by another scheme or port
        { keyed, "Origin: http://127.0.0.1:9999\r\n", "[pair] refused websocket upgrade from origin http://127.0.0.1:9999" },
        { keyed, "Origin: https://" + own + "\r\n", "[pair] refused websocket upgrade from origin https://" + own },
        { keyed, "Origin: http://127.0.0.1\r\n", "[pair] refused websocket upgrade from origin http://127.0.0.1" },
    };

    // A phone plays while every refused client tries: none of them replaces it or reaches it.
    auto phone = connectSession();
    const int connectsBefore = connects.load();
    // Cleared after the phone has connected, because its own "upgrade requested" line would fail
    // the check further down.
    logger.clear();
    for (const auto& c : refused)
    {
        RawClient client (port);
        // A text frame follows straight behind the refused head. It must not reach onText, which
        // the exact list of received texts confirms below.
        client.send (upgradeHead (c.headers, c.target) + maskedFrame ("from " + c.target, 0x81));
        EXPECT_EQ (client.readUntilClosed (2000), status ("403 Forbidden")) << c.target << " " << c.headers;
        EXPECT_TRUE (logger.waitFor (c.log)) << c.target << " " << c.headers;
    }
    EXPECT_TRUE (server.sessionLive());
    EXPECT_EQ (connects.load(), connectsBefore) << "no session for a refused upgrade";
    EXPECT_EQ (disconnects.load(), 0);
    phone->send (maskedFrame ("still playing", 0x81));
    EXPECT_TRUE (waitUntil ([this] { return receivedTexts() == std::vector<std::string> { "still playing" }; }));
    for (const auto& line : logger.lines())
    {
        // Looks for the first eight characters only, so a log line showing a shortened key fails
        // too. The altered and cut-off keys begin with the same eight.
        EXPECT_EQ (line.find (pairingKey.substr (0, 8)), std::string::npos) << line;
        EXPECT_EQ (line.find ("upgrade requested"), std::string::npos) << line;
    }

    // The key opens a session from the page's own origin, from a client that is no browser, and
    // by a host name (a phone that opened the page as phone.local).
    struct Accepted { std::string headers, host; };
    // The last two cases change Host and Origin together: the origin is compared with the name the
    // client used, not with the address the server listens on. A client that sends no Origin needs
    // just the key.
    const Accepted accepted[] = {
        { "Origin: http://" + own + "\r\n", {} },
        { "", {} },
        { "Origin: http://phone.local:" + p + "\r\n", "phone.local:" + p },
        { "Origin: http://localhost:" + p + "\r\n", "localhost:" + p },
    };
    for (const auto& c : accepted)
    {
        const int before = connects.load();
        RawClient client (port);
        client.send (upgradeHead (c.headers, keyed, c.host));
        EXPECT_EQ (client.readHead (2000), switching) << c.headers;
        EXPECT_TRUE (waitUntil ([&] { return connects.load() > before; })) << c.headers;
    }
}

TEST_F (PairingServerTest, ClientFramesPingAndClose)
{
    // One masked frame that must arrive as "Hello". It is written out byte by byte, so it also
    // tests the server independently of maskedFrame.
    const std::string hello = bytes ({ 0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58 });
    auto client = connectSession (maskedFrame ("behind the head", 0x81));

    for (const char c : hello) // one byte per segment
    {
        client->send (std::string (1, c));
        // The pause keeps the bytes from being joined into one segment, so the server has to put
        // header, mask and payload together across many reads.
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    // Two frames in one send: the server must go on parsing after the first instead of waiting for
    // more input.
    client->send (maskedFrame ("a", 0x81) + maskedFrame ("b", 0x81));
    client->send (maskedFrame ("x", 0x89));
    // The pong is 0x8A, the length 1 and the ping's own payload, 0x78 for "x".
    EXPECT_EQ (client->readBytes (3, 2000), bytes ({ 0x8A, 0x01, 0x78 }));
    // a fragmented message with a ping between its fragments
    client->send (maskedFrame ("frag", 0x01) + maskedFrame ("y", 0x89));
    EXPECT_EQ (client->readBytes (3, 2000), bytes ({ 0x8A, 0x01, 0x79 }));
    client->send (maskedFrame ("mented", 0x80));
    // Five texts although more frames were sent: the two fragments make one message, and pings are
    // not passed on as text.
    EXPECT_TRUE (waitUntil ([this] { return receivedTexts().size() == 5; }));
    EXPECT_EQ (receivedTexts(), (std::vector<std::string> { "behind the head", "Hello", "a", "b", "fragmented" }));

    // every frame that ends a session: a close frame says why, then the socket closes
    const std::string unmasked = bytes ({ 0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f });
    // Announces 0x100001 = 1048577 bytes, one more than 1 MiB, and sends neither mask nor payload.
    // The server has to refuse on the length alone.
    const std::string oversize = bytes ({ 0x81, 0xFF, 0, 0, 0, 0, 0, 0x10, 0x00, 0x01 });
    // The code goes out high byte first: 1002 is 0x03EA, so the payload is 03 EA.
    const auto closeFrame = [] (int code) { return bytes ({ 0x88, 0x02, code >> 8, code & 0xFF }); };
    struct Ender { std::string frame; std::string reply; };
    // An empty close is answered with an empty one, and a close with a code gets that code back
    // without its text. 1002 covers an unmasked frame, a continuation with nothing to continue, a
    // reserved bit and a new message inside an unfinished one. 1007 is for text that is invalid
    // UTF-8 once its fragments are joined: 0xCE needs a continuation byte, and "(" is not one.
    const Ender enders[] = {
        { maskedFrame ("", 0x88), bytes ({ 0x88, 0x00 }) },
        { maskedFrame (bytes ({ 0x03, 0xE8 }) + "done", 0x88), closeFrame (1000) },
        { unmasked, closeFrame (1002) },
        { maskedFrame ("lo", 0x80), closeFrame (1002) },
        { maskedFrame ("r", 0xC1), closeFrame (1002) },
        { maskedFrame ("Hel", 0x01) + maskedFrame ("lo", 0x81), closeFrame (1002) },
        { maskedFrame ("\xCE", 0x01) + maskedFrame ("(", 0x80), closeFrame (1007) },
        { oversize, closeFrame (1009) },
    };
    for (const auto& ender : enders)
    {
        // The first round goes on with the session used above. Later rounds need a new one,
        // because each ender closes its connection.
        if (client == nullptr)
            client = connectSession();
        const int before = disconnects.load();
        client->send (ender.frame);
        bool closed = false;
        EXPECT_EQ (client->readUntilClosed (2000, &closed), ender.reply);
        EXPECT_TRUE (closed);
        EXPECT_TRUE (waitUntil ([&] { return disconnects.load() == before + 1; }));
        EXPECT_FALSE (server.sessionLive());
        client.reset();
    }
}

// Steps the fake clock around the idle limit, where exactly 5000 ms without input is still allowed
// and 5001 is not.
TEST_F (PairingServerTest, IdleRuleWithInjectedClock)
{
    auto client = connectSession();
    for (int i = 0; i < 4; ++i) // a ping every 2000 ms keeps the session
    {
        fakeNow += 2000;
        client->send (maskedFrame ("", 0x89));
        // Waiting for the pong makes sure the ping was handled at the current fake time, before
        // the clock moves again. The four steps add up to 8000 ms, so the session survives only
        // because each ping restarts the count.
        ASSERT_EQ (client->readBytes (2, 2000), bytes ({ 0x8A, 0x00 }));
    }
    fakeNow += 5000;
    EXPECT_TRUE (client->silentFor (100));
    EXPECT_TRUE (server.sessionLive()) << "exactly 5000 ms is not yet idle";

    fakeNow += 1;
    bool closed = false;
    EXPECT_EQ (client->readUntilClosed (2000, &closed), "") << "ends without a close frame";
    EXPECT_TRUE (closed);
    EXPECT_TRUE (waitUntil ([this] { return disconnects.load() == 1; }));
}

TEST_F (PairingServerTest, NewerSessionReplacesTheLiveOne)
{
    logger.clear();
    auto first = connectSession();
    auto second = connectSession();
    bool closed = false;
    // 03 E9 is 1001, the code sent to the session that has to give way.
    EXPECT_EQ (first->readUntilClosed (2000, &closed), bytes ({ 0x88, 0x02, 0x03, 0xE9 }));
    EXPECT_TRUE (closed);
    // The old session is reported gone before the new one is reported connected, so listeners
    // don't see two at once.
    EXPECT_EQ (logger.lines(), (std::vector<std::string> { "[pair] websocket upgrade requested", "[pair] device connected",
                                                           "[pair] websocket upgrade requested (replacing live session)",
                                                           "[pair] device gone", "[pair] device connected" }));
    second->send (maskedFrame ("still here", 0x81));
    EXPECT_TRUE (waitUntil ([this] { return receivedTexts() == std::vector<std::string> { "still here" }; }));
}

TEST_F (PairingServerTest, ReplacedSessionBusySendingStillGetsItsCloseFrame)
{
    // The old session is in the middle of flushing a long queue when the newer phone arrives:
    // its peer must still see the 1001 close frame, and nothing after it.
    for (int round = 0; round < 5; ++round)
    {
        connectHook = [this]
        {
            // 200 frames of 64 KiB make 13107200 bytes, enough to keep the flush busy, and the
            // count stays below the 257 frames that overflow the queue in the next test.
            for (int i = 0; i < 200; ++i)
                server.sendEvent (std::string (64 * 1024, 'q'));
        };
        auto first = connectSession();
        // Safe to change now, since connectSession returns after the hook has finished. The second
        // session must not queue anything of its own.
        connectHook = nullptr;
        std::string stream;
        // Reads while the second phone connects, so the flush keeps moving. Nothing between here
        // and join may return early, because destroying a joinable thread ends the process.
        std::thread reader ([&] { stream = first->readUntilClosed (5000); });
        // Waits 12, 14, 16, 18 and 20 ms, so the replacement hits the flush at different points.
        std::this_thread::sleep_for (std::chrono::milliseconds (12 + 2 * round));
        auto second = connectSession();
        reader.join();
        // the flush may have been given up inside a frame; nothing follows the close frame
        const std::string close = bytes ({ 0x88, 0x02, 0x03, 0xE9 });
        // Without this check, a stream shorter than the close frame would make the subtraction
        // below wrap around.
        ASSERT_GE (stream.size(), close.size()) << round;
        EXPECT_EQ (stream.substr (stream.size() - close.size()), close) << "round " << round << ", " << stream.size() << " bytes";
    }
}

TEST_F (PairingServerTest, QueueOrderLatestSlotAndOverflow)
{
    // before any session: the slot keeps only the newest, counting each overwrite
    const auto superseded = server.supersededCount();
    // sendLatest returns true when it overwrites a state that was still waiting: s1 finds the slot
    // empty, while s2 and s3 each replace one, hence + 2.
    EXPECT_FALSE (server.sendLatest ("s1"));
    EXPECT_TRUE (server.sendLatest ("s2"));
    EXPECT_TRUE (server.sendLatest ("s3"));
    EXPECT_EQ (server.supersededCount(), superseded + 2);

    // a new session drops what was queued before it; queued frames go before the latest one
    connectHook = [this]
    {
        server.sendEvent ("e1");
        server.sendLatest ("old");
        server.sendLatest ("new");
        server.sendEvent ("e2");
    };
    auto client = connectSession();
    std::string stream;
    while (serverFrames (stream).size() < 3 && client->socket->isConnected())
    {
        const auto more = client->readBytes (1, 1000);
        if (more.empty())
            break;
        stream += more;
    }
    EXPECT_EQ (serverFrames (stream), (std::vector<std::pair<int, std::string>> { { 1, "e1" }, { 1, "e2" }, { 1, "new" } }));
    EXPECT_TRUE (client->silentFor (100));

    // 257 frames queued: the last is refused and the session ends at the next flush
    connectHook = [this]
    {
        for (int i = 0; i < 257; ++i)
            server.sendEvent ("f" + std::to_string (i));
    };
    // The new session is made before the old client is released by the assignment, so it replaces
    // one that is still connected.
    client = connectSession();
    bool closed = false;
    // Not even the 256 accepted frames arrive, and there is no close frame: the overflow ends the
    // session before anything is flushed.
    EXPECT_EQ (client->readUntilClosed (2000, &closed), "");
    EXPECT_TRUE (closed);
    EXPECT_TRUE (waitUntil ([this] { return ! server.sessionLive(); }));

    // the next session starts with empty queues
    connectHook = nullptr;
    client = connectSession();
    EXPECT_TRUE (client->silentFor (100));
}

// Offers states faster than the client reads them. Some are skipped, but the newest must arrive,
// and the order must hold.
TEST_F (PairingServerTest, SlowReaderGetsOnlyTheNewestState)
{
    auto client = connectSession();
    const auto supersededBefore = server.supersededCount();
    constexpr int count = 80;
    // Padding makes each state a little over 256 KiB, about 20 MiB for all 80, so they cannot all
    // vanish into the socket buffers.
    const std::string pad (256 * 1024, '.');
    for (int i = 0; i < count; ++i)
        server.sendLatest (std::to_string (i) + ":" + pad);

    std::string stream;
    std::vector<int> order;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while ((order.empty() || order.back() != count - 1) && std::chrono::steady_clock::now() < until)
    {
        stream += client->readBytes (1 << 20, 50);
        std::size_t used = 0;
        // Each state starts with its number, so "12:..." gives 12.
        for (const auto& frame : serverFrames (stream, &used))
            order.push_back (std::stoi (frame.second.substr (0, frame.second.find (':'))));
        // Removes the complete frames and keeps the start of an unfinished one for the next round.
        stream.erase (0, used);
    }
    ASSERT_FALSE (order.empty());
    EXPECT_EQ (order.back(), count - 1) << "the newest state always arrives";
    for (std::size_t i = 1; i < order.size(); ++i)
        EXPECT_LT (order[i - 1], order[i]) << "never repeated or reordered";
    const auto superseded = server.supersededCount() - supersededBefore;
    EXPECT_GT (superseded, 0u) << "a reader that falls behind skips states";
    // Every state is either delivered or counted as superseded, so if 12 arrive, the counter must
    // have risen by 68.
    EXPECT_EQ (order.size() + superseded, static_cast<std::size_t> (count));
}

TEST_F (PairingServerTest, PeersVanishingMidSendDoNotHurtTheProcess)
{
    {
        RawClient client (port);
        client.send ("GET /big HTTP/1.1\r\n\r\n");
        // Some data has arrived, so the reply is under way when the client closes at the end of
        // the block.
        EXPECT_FALSE (client.readBytes (100, 2000).empty());
    } // closed with most of 32 MiB unread: the server's next sends fail (no SIGPIPE)
    // The fake clock has not moved, so the failed send ends this reply and not the stall limit.
    EXPECT_TRUE (logger.waitFor ("[pair] http TRUNCATED /big (33554432 bytes owed)", 5000));

    // gone before the answer starts (a clean close, so the server's later sends meet a reset peer)
    for (int i = 0; i < 5; ++i)
    {
        RawClient client (port);
        client.send ("GET /big HTTP/1.1\r\n\r\n");
    }

    auto session = connectSession();
    const auto abandoned = server.abandonedCount();
    // One event of 8 MiB, large enough that part of it is still unsent when the client goes away.
    server.sendEvent (std::string (8 * 1024 * 1024, 'e'));
    EXPECT_FALSE (session->readBytes (100, 2000).empty());
    session.reset();
    EXPECT_TRUE (waitUntil ([this] { return ! server.sessionLive(); }, 5000));
    // A session that ends partway through a frame raises the count by one.
    EXPECT_EQ (server.abandonedCount(), abandoned + 1);

    EXPECT_EQ (request ("GET /app.js HTTP/1.1\r\n\r\n").substr (0, 17), "HTTP/1.1 200 OK\r\n");
}

// stop() has to return within two seconds even when a session and a download are both stuck on
// peers that don't read.
TEST_F (PairingServerTest, StopKeepsItsTimeLimitWithPeersThatDoNotRead)
{
    const auto info = server.pairingInfo();
    EXPECT_TRUE (static_cast<bool> (info["listening"]));
    EXPECT_EQ (static_cast<int> (info["port"]), port);

    auto session = connectSession();
    // Four events of 8 MiB put 32 MiB in the queue, and this client reads none of it.
    for (int i = 0; i < 4; ++i)
        server.sendEvent (std::string (8 * 1024 * 1024, 'e'));
    RawClient download (port); // keeps the listener inside a send of 32 MiB
    download.send ("GET /big HTTP/1.1\r\n\r\n");
    ASSERT_TRUE (logger.waitFor ("[pair] http /big"));
    // Gives both sends time to fill the socket buffers and get stuck before stop() is called.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));

    // Measured with the real clock. Fake time stands still, so stop() cannot rely on the stall
    // limit to free it.
    const auto started = std::chrono::steady_clock::now();
    server.stop();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - started);
    EXPECT_LT (took.count(), 2000);
    // Checked without waiting: the disconnect callback must have run by the time stop() returns.
    EXPECT_EQ (disconnects.load(), 1);
    EXPECT_FALSE (server.sessionLive());

    const auto stopped = server.pairingInfo();
    EXPECT_FALSE (static_cast<bool> (stopped["listening"]));
    EXPECT_EQ (static_cast<int> (stopped["port"]), 0);
    EXPECT_EQ (stopped["addresses"].size(), 0);

    // listening again after a stop works, on the same port
    EXPECT_TRUE (server.listen (port, "127.0.0.1"));
    // The asset is still found, so the callbacks set before the stop remain in place for the new
    // listener.
    EXPECT_EQ (request ("GET /app.js HTTP/1.1\r\n\r\n").substr (0, 17), "HTTP/1.1 200 OK\r\n");
}
