/*
 * Runs PairingHost objects, mostly on loopback ports, and checks them with HTTP requests, a
 * WebSocket client and direct calls on their bridge. The host serves the page files, tells its
 * owner when a phone comes or goes, and moves chosen calls to the message thread. The test's own
 * thread is that message thread, so posted work waits until the test pumps it. Several tests use
 * this to look at the state before and after the queue runs, or to destroy the host in between.
 */
#include "PairingTestSupport.h"

#include "shared/pairing/PairingHost.h"
#include "zirra/ZirraWebUi.h"

using marvane::net::PairingBridge;
using marvane::ui::PairingHost;
using namespace marvane::test;

namespace
{
// Without an instance callback, the instance route reports an empty instance string.
PairingHost::Identity zirraIdentity (std::function<juce::String()> instance = {})
{
    return { "zirra", "ZIRRA", std::move (instance) };
}

// A bridge and its host, bound to loopback ports of the test's own range.
struct HostFixture
{
    // These fields have to be set before start, which uses them to bind and to log. The empty
    // address list keeps the machine's own addresses out of the log, so tests can compare whole
    // log lines.
    explicit HostFixture (int firstPort)
    {
        host.firstPort = firstPort;
        host.listenAddress = "127.0.0.1";
        host.lanAddresses = [] { return juce::StringArray(); };
    }

    void start (PairingHost::Identity identity = zirraIdentity())
    {
        const auto& table = marvane::zirra::webUiResources();
        host.start (std::move (identity), table.data(), table.size());
    }

    // Gives 0 while no listener is bound.
    int port() const { return static_cast<int> (host.getServer().getPort()); }

    // The host works on this bridge, so the bridge is declared first and destroyed last.
    PairingBridge bridge;
    PairingHost host { bridge };
};

// Takes the place of a view publisher, as attachViewPublisher accepts a type with just a
// setPhoneSink method. Clearing the sink also counts as a call, so a test can tell an empty sink
// that was set from one that was never touched.
struct FakePublisher
{
    void setPhoneSink (PairingHost::Sink s)
    {
        sink = std::move (s);
        ++calls;
    }
    PairingHost::Sink sink;
    int calls = 0;
};
} // namespace

TEST (PairingHost, TakesTheFirstFreePortAndTheSeventeenthIsUnavailable)
{
    // Asks for a whole run of free ports, so that host number i can be expected on exactly base +
    // i.
    const int base = findFreePortBlock (PairingHost::portCount);
    LogCapture log;
    // Each fixture stays at one address while the vector grows, which matters because its host
    // refers to its own bridge. It also lets one host be destroyed alone later on.
    std::vector<std::unique_ptr<HostFixture>> hosts;
    for (int i = 0; i < PairingHost::portCount; ++i)
    {
        hosts.push_back (std::make_unique<HostFixture> (base));
        hosts.back()->start();
        ASSERT_EQ (hosts.back()->port(), base + i);
    }
    EXPECT_EQ (log.startingWith ("[pair] listening on port ").size(), 16u);

    log.clear();
    // The ports base to base + 15 are all taken now, so no candidate is left. The failed start
    // shows as port 0 and one log line.
    HostFixture seventeenth (base);
    seventeenth.start();
    EXPECT_EQ (seventeenth.port(), 0);
    EXPECT_EQ (log.lines(), std::vector<std::string> { "[pair] could not bind a listener - pairing unavailable" });
    EXPECT_FALSE (static_cast<bool> (seventeenth.host.getServer().pairingInfo()["listening"]));

    // A failed start may be retried, and takes the port that became free.
    hosts[3].reset();
    log.clear();
    // Another identity is used here so that the last start, which passes the default one, can be
    // seen to leave the name alone.
    seventeenth.start (PairingHost::Identity { "dravlen", "DRAVLEN", {} });
    EXPECT_EQ (seventeenth.port(), base + 3);
    EXPECT_EQ (log.lines(), std::vector<std::string> { "[pair] listening on port " + std::to_string (base + 3) });

    // A start while listening changes nothing and logs nothing.
    log.clear();
    seventeenth.start();
    EXPECT_EQ (seventeenth.port(), base + 3);
    EXPECT_TRUE (log.lines().empty());
    EXPECT_EQ (seventeenth.host.getIdentity().name, "DRAVLEN");
}

TEST (PairingHost, LogsEveryAddressToOpenPrivateFirst)
{
    const int base = findFreePortBlock (1);
    HostFixture f (base);
    // The public address is given first, so the private one leading in the log shows that
    // orderLanAddresses moved it.
    f.host.lanAddresses = [] { return marvane::net::orderLanAddresses ({ "85.1.2.3", "192.168.1.5" }); };
    LogCapture log;
    f.start();
    const auto p = std::to_string (base);
    EXPECT_EQ (log.lines(), (std::vector<std::string> { "[pair] listening on port " + p,
                                                         "[pair] open this on a phone: http://192.168.1.5:" + p + "/",
                                                         "[pair] open this on a phone: http://85.1.2.3:" + p + "/" }));
}

TEST (PairingHost, InstanceRouteDescribesTheInstance)
{
    const int base = findFreePortBlock (1);
    HostFixture f (base);
    f.start();

    const auto idle = parseJson (bodyOf (httpGet (base, "/__marvane_instance")));
    EXPECT_EQ (keysOf (idle), juce::StringArray ({ "plugin", "name", "instance", "port", "paired", "version" }));
    // Both sides are printed from parsed values, so the order of the properties counts but the
    // spacing does not.
    EXPECT_EQ (juce::JSON::toString (idle, true),
               juce::JSON::toString (juce::JSON::parse ("{\"plugin\":\"zirra\",\"name\":\"ZIRRA\",\"instance\":\"\",\"port\":"
                                                        + juce::String (base) + ",\"paired\":false,\"version\":\"0.1.4.unknown\"}"),
                                     true));

    WsClient phone;
    ASSERT_TRUE (phone.connect (base));
    // Waits for the hello frame, which shows that the session has begun. Asking the route straight
    // after connect could be too early.
    ASSERT_TRUE (phone.nextTextContaining ("\"hello\"").has_value());
    const auto paired = parseJson (bodyOf (httpGet (base, "/__marvane_instance")));
    EXPECT_TRUE (static_cast<bool> (paired["paired"]));
}

TEST (PairingHost, SessionStartAndEndReachBridgeAndOwner)
{
    const int base = findFreePortBlock (1);
    HostFixture f (base);
    // The counters are atomic because the callbacks may run on a server thread while this thread
    // reads them.
    std::atomic<int> connects { 0 }, disconnects { 0 }, bridgeDisconnects { 0 };
    // One callback reports both the start and the end of a session; the condition picks the
    // counter to raise.
    f.host.pairedChanged = [&] (bool paired) { ++(paired ? connects : disconnects); };
    f.bridge.onDisconnect = [&] { ++bridgeDisconnects; };
    f.start (zirraIdentity ([] { return juce::String ("1234"); }));
    f.bridge.registerFunction ("fromSessionThread", [] (const juce::var&) { return juce::var ("session"); });
    f.host.registerOnMessageThread ("fromMessageThread",
                                    [] (const juce::var& params)
                                    {
                                        EXPECT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
                                        return juce::var (params[0].toString() + "!");
                                    });

    LogCapture log;
    WsClient phone;
    ASSERT_TRUE (phone.connect (base));
    const auto hello = phone.nextText();
    ASSERT_TRUE (hello.has_value());
    EXPECT_EQ (parseJson (*hello)["t"].toString(), "hello");
    EXPECT_EQ (parseJson (*hello)["init"]["pluginName"][0].toString(), "ZIRRA");

    // Sends one call and waits for its completion. If none arrives the answer is void, so a lost
    // reply fails the comparison below and does not crash the test.
    const auto call = [&] (const char* name, int id)
    {
        phone.sendText ("{\"t\":\"msg\",\"p\":"
                        + juce::JSON::toString (juce::var (juce::String ("{\"eventId\":\"__juce__invoke\",\"payload\":{\"name\":\"")
                                                           + name + "\",\"params\":[\"hi\"],\"resultId\":" + juce::String (id) + "}}"))
                              .toStdString()
                        + "}");
        const auto reply = phone.nextTextContaining ("__juce__complete");
        return reply ? payloadOf (*reply) : juce::var();
    };
    EXPECT_EQ (call ("fromMessageThread", 5)["result"].toString(), "hi!");
    EXPECT_EQ (static_cast<int> (call ("fromMessageThread", 5)["promiseId"]), 5);
    EXPECT_EQ (call ("fromSessionThread", 6)["result"].toString(), "session");
    // A bare bridge answers pairingInfo with true when its function is empty. Here the host has
    // supplied one that reports the server's state.
    const auto info = call ("pairingInfo", 8)["result"];
    EXPECT_TRUE (static_cast<bool> (info["listening"]));
    EXPECT_EQ (static_cast<int> (info["port"]), base);

    phone.sendText ("{\"t\":\"ping\"}");
    EXPECT_EQ (phone.nextText(), std::optional<std::string> ("{\"t\":\"pong\"}"));

    phone.close();
    // The host learns of the close on its own time, so the test pumps until the owner is told. The
    // bridge's count is then read without a further wait, so onDisconnect has to have run by the
    // time pairedChanged reports the end.
    ASSERT_TRUE (pumpUntil ([&] { return disconnects.load() == 1; }));
    EXPECT_EQ (connects.load(), 1);
    EXPECT_EQ (bridgeDisconnects.load(), 1);
    EXPECT_TRUE (log.contains ("[pair] device connected"));
    EXPECT_TRUE (log.contains ("[pair] device gone"));
}

TEST (PairingHost, MessageThreadCallsRunInOrderAndNeverAnswerOnceTheHostIsGone)
{
    PairingBridge bridge;
    std::vector<std::string> order;
    auto host = std::make_unique<PairingHost> (bridge);
    host->registerOnMessageThread ("panic", [&] (const juce::var&) {
        order.push_back ("call");
        return juce::var (7);
    });
    ASSERT_EQ (bridge.functions.count ("panic"), 1u); // replaced the built-in entry

    juce::var answer;
    juce::MessageManager::callAsync ([&] { order.push_back ("queued before"); });
    // Although this already is the message thread, the call is posted and not run in place. It
    // therefore comes after the work queued on the line before, and the answer is still void until
    // the queue is pumped.
    bridge.functions["panic"] ({}, [&] (juce::var r) { answer = r; });
    EXPECT_TRUE (answer.isVoid()); // the session thread is not held
    pumpPending();
    EXPECT_EQ (order, (std::vector<std::string> { "queued before", "call" }));
    EXPECT_EQ (static_cast<int> (answer), 7);

    bool answered = false;
    // This copy stays usable whatever the host does to the map when it goes. The call is posted
    // before the host is destroyed, and then neither the function nor its completion may run, so
    // the order list keeps its 2 entries.
    auto wrapper = bridge.functions["panic"];
    wrapper ({}, [&] (juce::var) { answered = true; });
    host.reset();
    pumpPending();
    EXPECT_FALSE (answered);
    EXPECT_EQ (order.size(), 2u);
}

TEST (PairingHost, ViewPublisherPhoneSinkFollowsThePairingState)
{
    PairingBridge bridge;
    std::vector<std::string> queued, latest;
    bridge.send = [&] (const std::string& t) { queued.push_back (t); };
    bridge.sendLatest = [&] (const std::string& t)
    {
        latest.push_back (t);
        return false;
    };
    FakePublisher publisher;
    auto host = std::make_unique<PairingHost> (bridge);

    host->attachViewPublisher (publisher, true);
    EXPECT_EQ (publisher.calls, 0); // posted, not applied on the calling thread
    pumpPending();
    ASSERT_TRUE (publisher.sink != nullptr);
    // The last argument chooses the way out, as it does for emit: true goes to the latest slot and
    // false to the queue.
    publisher.sink ("snapshot", juce::var (1), true);
    publisher.sink ("simEvent", juce::var (2), false);
    ASSERT_EQ (latest.size(), 1u);
    ASSERT_EQ (queued.size(), 1u);
    EXPECT_EQ (parseJson (latest[0])["e"].toString(), "snapshot");
    EXPECT_EQ (parseJson (queued[0])["e"].toString(), "simEvent");

    // A quick end-start-end is applied in order; the last one wins.
    host->attachViewPublisher (publisher, false);
    host->attachViewPublisher (publisher, true);
    host->attachViewPublisher (publisher, false);
    pumpPending();
    // The first attach made 1 call and the three quick ones made 3 more, so no change was merged
    // with another or left out.
    EXPECT_EQ (publisher.calls, 4);
    EXPECT_TRUE (publisher.sink == nullptr);

    host->attachViewPublisher (publisher, true);
    host.reset();
    pumpPending();
    // The host was destroyed with this change still in the queue, so the publisher is not touched
    // and the count stays at 4.
    EXPECT_EQ (publisher.calls, 4);
}

TEST (PairingHost, PhonePagesCarryThePairingScript)
{
    const int base = findFreePortBlock (1);
    HostFixture f (base);
    f.start();
    const auto& table = marvane::zirra::webUiResources();
    // Row 4 of the table is the HTML page and row 1 is app.js.
    const std::string embeddedHtml (static_cast<const char*> (table[4].data), table[4].size);
    const std::string embeddedJs (static_cast<const char*> (table[1].data), table[1].size);

    const auto page = httpGet (base, "/");
    EXPECT_NE (page.find ("Content-Type: text/html;charset=utf-8\r\n"), std::string::npos);
    const auto body = bodyOf (page);
    const std::string script (marvane::ui::pairingScript);
    // The script has to appear once, directly in front of the closing head tag. Cutting it out
    // again must give the embedded page byte for byte.
    const auto at = body.find (script);
    ASSERT_NE (at, std::string::npos);
    EXPECT_EQ (body.find (script, at + 1), std::string::npos);
    EXPECT_EQ (body.compare (at + script.size(), 7, "</head>"), 0);
    EXPECT_EQ (body.substr (0, at) + body.substr (at + script.size()), embeddedHtml);

    // The query has to be removed before the table is searched, since findWebUiResource does not
    // match a path that still has one.
    const auto js = httpGet (base, "/app.js?v=1");
    EXPECT_NE (js.find ("Content-Type: text/javascript;charset=utf-8\r\n"), std::string::npos);
    EXPECT_EQ (bodyOf (js), embeddedJs);
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // status line as a prefix.
    EXPECT_EQ (httpGet (base, "/favicon.ico").rfind ("HTTP/1.1 404 Not Found\r\n", 0), 0u);
}

TEST (PairingHost, AFloodOfCallsLeavesTheMessageThreadQueueBounded)
{
    PairingBridge bridge;
    std::vector<juce::var> answers;
    bridge.send = [&] (const std::string& text)
    {
        const auto frame = parseJson (text);
        if (frame["e"].toString() == "__juce__complete")
            answers.push_back (payloadOf (text)["result"]);
    };
    PairingHost host (bridge);
    int ran = 0;
    host.registerOnMessageThread ("getScales", [&] (const juce::var&)
                                  {
                                      ++ran;
                                      return juce::var ("scales");
                                  });
    const auto call = [&] (int id)
    {
        bridge.handleSocketText ("{\"t\":\"msg\",\"p\":"
                                 + juce::JSON::toString (juce::var ("{\"eventId\":\"__juce__invoke\",\"payload\":{\"name\":"
                                                                    "\"getScales\",\"params\":[],\"resultId\":"
                                                                    + juce::String (id) + "}}"))
                                       .toStdString()
                                 + "}");
    };
    // The bound is read from the bridge, so the numbers below follow it if it changes.
    const int limit = bridge.postedWork.limit();
    LogCapture log;
    const auto floodLines = [&] { return log.startingWith ("[pair] the phone sends more than the instrument can answer").size(); };

    // The message thread (this test's thread) is busy while 10000 calls arrive.
    constexpr int flood = 10000;
    for (int i = 0; i < flood; ++i)
        call (i);
    // Nothing has been pumped yet, so no call has run. With a bound of 64, for example, 64 calls
    // would wait and 9936 would already have their void answer.
    EXPECT_EQ (ran, 0);
    EXPECT_EQ (bridge.postedWork.waiting(), limit);
    ASSERT_EQ (answers.size(), static_cast<size_t> (flood - limit)) << "every call over the bound is answered at once";
    EXPECT_TRUE (answers.back().isVoid());
    EXPECT_EQ (floodLines(), 1u) << "logged once per burst";

    ASSERT_TRUE (pumpUntil ([&] { return ran == limit; }));
    // One more pass would bring out a call that was queued beyond the bound.
    pumpPending();
    EXPECT_EQ (ran, limit);
    EXPECT_EQ (bridge.postedWork.waiting(), 0);
    // The calls refused at once and those that ran add up to the whole flood, so each call was
    // answered once.
    ASSERT_EQ (answers.size(), static_cast<size_t> (flood));
    EXPECT_EQ (answers.back().toString(), "scales");

    // Once drained, calls are taken again; a new burst is logged again.
    for (int i = 0; i <= limit; ++i)
        call (i);
    // The loop makes limit + 1 calls, so all but one wait. The single refused call begins a new
    // burst and gives the second log line.
    EXPECT_EQ (bridge.postedWork.waiting(), limit);
    EXPECT_EQ (floodLines(), 2u);
    pumpPending();
    EXPECT_EQ (ran, 2 * limit);
}
