// The update check against a release manifest served on loopback.
#include "shared/editor/BrowserLauncher.h"
#include "shared/editor/ReleaseSettings.h"
#include "shared/editor/UpdateCheck.h"
#include "shared/editor/UpdateCheckThreads.h"
#include "tests/pairing-bridge/PairingTestSupport.h"
#include "tests/update-check/ManifestServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace marvane::ui;
using marvane::test::ManifestServer;
using marvane::test::pumpUntil;

namespace
{
// These are compared word for word. In the tests below, reach goes with a failed connection or an
// HTTP error, unreadable with a body or download address that is refused, unlisted with a missing
// product, and noDownload with a product that has no usable entry for this platform.
const char* const reach = "Could not reach the update server. Check your internet connection and try again.";
const char* const unreadable = "The update server gave an answer we could not read. Try again later.";
const char* const unlisted = "The update server does not list this plugin yet. Try again later.";
const char* const noDownload = "The update server does not list a Linux download for this plugin yet. Try again later.";

std::string release (const char* version, const char* url, const char* notes = nullptr, const char* key = "linux")
{
    std::string r = std::string ("{\"version\": \"") + version + "\"";
    if (url != nullptr)
        r += std::string (", \"") + key + "\": {\"url\": \"" + url + "\"}";
    if (notes != nullptr)
        r += std::string (", \"notes\": \"") + notes + "\"";
    return r + "}";
}

// The releases keep the order given, which the newest-first and newest-last cases rely on.
std::string manifest (const std::vector<std::string>& releases, const char* product = "dravlen")
{
    std::string list;
    for (const auto& r : releases)
        list += (list.empty() ? "" : ", ") + r;
    return std::string ("{\"products\": {\"") + product + "\": {\"releases\": [" + list + "]}}}";
}

// Printing on one line lets a test compare a whole status object as text, so the order of its
// properties counts too.
juce::String text (const juce::var& v) { return juce::JSON::toString (v, true); }

// Waits (bounded) until no check thread is still working.
bool checksFinished() { return pumpUntil ([] { return runningUpdateChecks() == 0; }, 5000); }
} // namespace

TEST (UpdateCheck, VersionsAreThreeRunsOfDigitsThatFitAnInt)
{
    struct Case
    {
        const char* text;
        bool valid;
        std::array<int, 3> value;
    };
    // The limits sit around 2147483647, the largest int: one more is refused, while nineteen
    // leading zeros before a 7 do no harm. 4294967301 is 2^32 + 5, which would wrap round to 5 in
    // 32 bits.
    const Case cases[] = {
        { "1.10.0", true, { 1, 10, 0 } },         { "0.1.5", true, { 0, 1, 5 } },
        { "01.2.3", true, { 1, 2, 3 } },          { "2147483647.0.0", true, { 2147483647, 0, 0 } },
        { "0.0.0000000000000000007", true, { 0, 0, 7 } },
        { "2147483648.0.0", false, {} },          { "0.1.4294967301", false, {} },
        { "1.2", false, {} },                     { "1.2.3.4", false, {} },
        { "1..3", false, {} },                    { "1.2.3-beta", false, {} },
        { " 1.2.3", false, {} },                  { "", false, {} },
        { "1.2.", false, {} },                    { ".1.2", false, {} },
        { "1.2.+3", false, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto parsed = parseVersion (c.text);
        // A mismatch ends the test here, so the optional is not dereferenced while empty.
        ASSERT_EQ (parsed.has_value(), c.valid);
        if (c.valid)
            EXPECT_EQ (*parsed, c.value);
    }
    // Compared as text, 1.9.9 would come after 1.10.0; the parts have to be compared as numbers.
    EXPECT_TRUE (isNewerVersion ("1.10.0", "1.9.9"));
    EXPECT_FALSE (isNewerVersion ("1.9.9", "1.10.0"));
    EXPECT_FALSE (isNewerVersion ("2.0.0", "2.0.0"));
    // If the missing third part were read as zero, 1.0 would beat 0.0.1. A malformed version is
    // not newer than anything it is tried against here.
    EXPECT_FALSE (isNewerVersion ("1.0", "0.0.1"));
    EXPECT_FALSE (isNewerVersion ("0.1.4294967301", "0.1.4")); // not read as 0.1.5
}

TEST (UpdateCheck, ManifestCasesBecomeStatusesAndNotices)
{
    struct Case
    {
        const char* what;
        int http;
        std::string body;
        // 0 is nothing newer, 1 a newer release with a download, 2 a failed fetch, and 3 an answer
        // that offers nothing usable.
        int status;
        const char* latest;
        const char* url;
        const char* notes;
        const char* notice;
    };
    // This is a well-formed object, so the unreadable notice expected for it comes down to its
    // size: 300 * 1024 = 307,200 characters of padding.
    const std::string big = "{\"pad\": \"" + std::string (300 * 1024, 'x') + "\"}";
    // In these rows url is filled in just for status 1, and a refused address still reports the
    // version it belonged to. Order matters in the invalid-version row: 1.0 comes first and does
    // not parse, 0.2.0 fails to displace it, and the outcome is status 0 with 1.0 as latest.
    const Case cases[] = {
        { "a newer release", 200, manifest ({ release ("0.1.5", "https://dl.example/u", "N") }), 1, "0.1.5",
          "https://dl.example/u", "N", "" },
        { "the same release", 200, manifest ({ release ("0.1.4", "https://dl.example/u", "N") }), 0, "0.1.4", "", "", "" },
        { "a release without this platform's download is ignored", 200,
          manifest ({ release ("0.2.0", nullptr), release ("0.1.9", "https://dl.example/9") }), 1, "0.1.9",
          "https://dl.example/9", "", "" },
        { "the newest wins in either order", 200,
          manifest ({ release ("0.1.7", "https://dl.example/7"), release ("0.1.9", "https://dl.example/9") }), 1, "0.1.9",
          "https://dl.example/9", "", "" },
        { "the newest wins, newest first", 200,
          manifest ({ release ("0.1.9", "https://dl.example/9"), release ("0.1.7", "https://dl.example/7") }), 1, "0.1.9",
          "https://dl.example/9", "", "" },
        { "an invalid first version stays best and is not newer", 200,
          manifest ({ release ("1.0", "https://dl.example/a"), release ("0.2.0", "https://dl.example/b") }), 0, "1.0", "", "", "" },
        { "a version beyond int is not newer", 200, manifest ({ release ("0.1.4294967301", "https://dl.example/x") }), 0,
          "0.1.4294967301", "", "", "" },
        { "only a Windows download", 200, manifest ({ release ("0.1.5", "https://dl.example/w", nullptr, "windows") }), 3,
          "", "", "", noDownload },
        { "an empty url", 200, manifest ({ release ("0.1.5", "") }), 3, "", "", "", noDownload },
        { "no releases", 200, R"({"products": {"dravlen": {}}})", 3, "", "", "", noDownload },
        { "a plain http download is refused", 200, manifest ({ release ("0.1.5", "http://dl.example/u") }), 3, "0.1.5",
          "", "", unreadable },
        { "a download address a shell would expand is refused", 200,
          manifest ({ release ("0.1.5", "https://dl.example/$(touch x)") }), 3, "0.1.5", "", "", unreadable },
        { "another product only", 200, manifest ({ release ("0.1.5", "https://dl.example/u") }, "zirra"), 3, "", "", "",
          unlisted },
        { "products not an object", 200, R"({"products": [1]})", 3, "", "", "", unlisted },
        { "an HTML page", 200, "<html><body>hello</body></html>", 3, "", "", "", unreadable },
        { "a JSON array", 200, "[1, 2]", 3, "", "", "", unreadable },
        { "a body beyond the cap", 200, big, 3, "", "", "", unreadable },
        { "not found", 404, manifest ({ release ("0.1.5", "https://dl.example/u") }), 2, "", "", "", reach },
        { "server error", 500, "", 2, "", "", "", reach },
    };
    ManifestServer server;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server.answer (c.http, c.body);
        // The fetch returns its result directly, so no message pumping is needed. The answer must
        // be set before the call.
        const auto r = UpdateCheckClient::fetchManifest (server.address(), "dravlen", "0.1.4");
        EXPECT_EQ (r.status, c.status);
        EXPECT_EQ (r.currentVersion, "0.1.4");
        EXPECT_EQ (r.latestVersion, c.latest);
        EXPECT_EQ (r.url, c.url);
        EXPECT_EQ (r.notes, c.notes);
        EXPECT_EQ (r.notice, c.notice);
    }

    // Nobody listening.
    const auto closedPort = marvane::test::findFreePortBlock (1);
    // A refused connection has to end in the same status and notice as an HTTP error.
    const auto r = UpdateCheckClient::fetchManifest ("http://127.0.0.1:" + juce::String (closedPort) + "/m.json", "dravlen", "0.1.4");
    EXPECT_EQ (r.status, 2);
    EXPECT_EQ (r.notice, reach);
}

// Release manifests are served over https: the client must open TLS for such an address.
TEST (UpdateCheck, AnHttpsAddressIsAskedOverTls)
{
    ManifestServer server;
    // The server speaks no TLS: changing the scheme makes the client send a hello, which is
    // counted and dropped. One hello shows there was no retry, and zero requests shows there was
    // no fall back to plain HTTP.
    const auto r = UpdateCheckClient::fetchManifest (server.address().replace ("http://", "https://"), "dravlen", "0.1.4");
    EXPECT_EQ (server.tlsHellos(), 1);
    EXPECT_EQ (server.requests(), 0);
    EXPECT_EQ (r.status, 2); // the server hung up
    EXPECT_EQ (r.notice, reach);
}

TEST (UpdateCheck, TheBridgeChecksOnceForADoubleCallAndReportsTheStatusObject)
{
    ManifestServer server;
    server.answer (200, manifest ({ release ("0.1.5", "https://dl.example/u", "N") }));
    // Held before the first call, so the second call is certain to meet a check that is still
    // running.
    server.holdAnswers();
    int changes = 0;
    // The callback runs while the test pumps messages, so a plain int will do as a counter. The
    // bridge is declared after the server and the counter, and is therefore destroyed before them.
    UpdateBridge bridge ("dravlen", "0.1.4", [&] { ++changes; });
    bridge.client.manifestUrl = server.address();
    const auto options = bridge.attach (juce::WebBrowserComponent::Options());
    const auto& natives = options.getNativeFunctions();
    ASSERT_EQ (natives.size(), 3u);
    // The answer is returned as soon as the native function does, so this works for functions that
    // complete before returning; a later completion would write to a local that is gone.
    const auto call = [&] (const char* name)
    {
        juce::var answer;
        natives.at (name) ({}, [&] (juce::var v) { answer = std::move (v); });
        return answer;
    };

    // Before a first check has ended, the object has just these three properties, with no result
    // fields.
    EXPECT_EQ (text (call ("getUpdateStatus")), R"({"checking": false, "checked": false, "currentVersion": "0.1.4"})");
    EXPECT_TRUE ((bool) call ("checkForUpdate")["checking"]);
    EXPECT_TRUE ((bool) call ("checkForUpdate")["checking"]);
    // The release waits for the request to arrive; otherwise the hold could be over before it was
    // tested.
    ASSERT_TRUE (pumpUntil ([&] { return server.requests() == 1; }));
    server.release();
    ASSERT_TRUE (pumpUntil ([&] { return changes == 1; }, 5000));
    // Two calls, one request. A duplicate that arrived late would still upset the final count of
    // 2.
    EXPECT_EQ (server.requests(), 1);
    EXPECT_EQ (text (call ("getUpdateStatus")),
               R"({"checking": false, "checked": true, "currentVersion": "0.1.4", "updateAvailable": true, )"
               R"("latestVersion": "0.1.5", "url": "https://dl.example/u", "notes": "N", "notice": ""})");

    // A second check keeps the last result visible while it runs.
    server.answer (404, "");
    server.holdAnswers();
    // The pending answer is a 404, so the 0.1.5 seen here can have come from the first check
    // alone.
    const auto during = call ("checkForUpdate");
    EXPECT_TRUE ((bool) during["checking"]);
    EXPECT_TRUE ((bool) during["checked"]);
    EXPECT_EQ (during["latestVersion"].toString(), "0.1.5");
    server.release();
    ASSERT_TRUE (pumpUntil ([&] { return changes == 2; }, 5000));
    // A failed check does not keep the earlier offer: updateAvailable turns false and the version,
    // address and notes are emptied.
    EXPECT_EQ (text (call ("getUpdateStatus")),
               juce::String (R"({"checking": false, "checked": true, "currentVersion": "0.1.4", "updateAvailable": false, )"
                             R"("latestVersion": "", "url": "", "notes": "", "notice": ")") + reach + "\"}");
    EXPECT_EQ (server.requests(), 2);
    EXPECT_TRUE (checksFinished());
}

TEST (UpdateCheck, TheDownloadOpensOnlyForAnAvailableHttpsUpdate)
{
    struct Case
    {
        const char* what;
        std::string body;
        int opened;
    };
    const Case cases[] = {
        { "an update", manifest ({ release ("0.1.5", "https://dl.example/u") }), 1 },
        { "up to date", manifest ({ release ("0.1.4", "https://dl.example/u") }), 0 },
        { "plain http", manifest ({ release ("0.1.5", "http://dl.example/u") }), 0 },
        { "nothing usable", "<html/>", 0 },
    };
    ManifestServer server;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::StringArray opened;
        // Addresses land in a list owned by this row, and the bridge is new for each row too, so
        // no earlier result can make openDownload act.
        ScopedBrowserLauncher launcher ([&] (const juce::String& address) { opened.add (address); return true; });
        bool changed = false;
        UpdateBridge bridge ("dravlen", "0.1.4", [&] { changed = true; });
        bridge.client.manifestUrl = server.address();
        server.answer (200, c.body);

        // With no result yet there is no address to open, and the call must do nothing.
        bridge.openDownload(); // before any check
        EXPECT_TRUE (opened.isEmpty());
        bridge.beginCheck();
        // The result reaches the bridge through the message queue, so openDownload has to wait for
        // the callback.
        ASSERT_TRUE (pumpUntil ([&] { return changed; }, 5000));
        bridge.openDownload();
        EXPECT_EQ (opened.size(), c.opened);
        if (c.opened > 0)
            EXPECT_EQ (opened[0], "https://dl.example/u");
    }
    EXPECT_TRUE (checksFinished());
}

TEST (UpdateCheck, OnlyPlainHttpsAddressesReachTheBrowser)
{
    int launched = 0;
    // Counts the launch and returns true, since the count is above zero by then;
    // openInSystemBrowser is expected to pass that success on.
    ScopedBrowserLauncher launcher ([&] (const juce::String&) { return ++launched > 0; });
    // The first row shows that query, percent and fragment characters pass. The others each break
    // one rule: the scheme must be lower-case https, a host must follow it, and no space, line
    // break, quote, backslash, backtick or $( may appear.
    const struct
    {
        const char* address;
        bool opens;
    } cases[] = {
        { "https://dl.example/files/DRAVLEN-0.1.5.tar.gz?x=1&y=%20#top", true },
        { "http://dl.example/u", false },     { "HTTPS://dl.example/u", false },     { "https://", false },
        { "https:///path", false },           { "ftp://dl.example/u", false },       { "https://dl.example/$(id)", false },
        { "https://dl.example/`id`", false }, { "https://dl.example/\"x", false },  { "https://dl.example/a b", false },
        { "https://dl.example/a\\b", false }, { "https://dl.example/\nx", false },   { "javascript:alert(1)", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        // The counter runs on over all rows, so each row is judged by the difference it makes.
        const int before = launched;
        EXPECT_EQ (openInSystemBrowser (c.address), c.opens);
        EXPECT_EQ (launched - before, c.opens ? 1 : 0);
    }
}

TEST (UpdateCheck, ABridgeGoingAwayMidCheckGetsNoCallbackAndItsThreadEnds)
{
    ManifestServer server;
    server.answer (200, manifest ({ release ("0.1.5", "https://dl.example/u") }));
    bool changed = false;

    // Gone while the server still holds its answer: the connection is cut and the thread ends.
    server.holdAnswers();
    auto bridge = std::make_unique<UpdateBridge> ("dravlen", "0.1.4", [&] { changed = true; });
    bridge->client.manifestUrl = server.address();
    bridge->beginCheck();
    // Once the server has counted the request, the check is waiting for an answer, and the reset
    // below strikes in the middle of it.
    ASSERT_TRUE (pumpUntil ([&] { return server.requests() == 1; }));
    bridge.reset();
    // This must come before release(). The 5000 ms limit is shorter than the server's 10 second
    // hold, so passing means the thread ended without an answer.
    EXPECT_TRUE (checksFinished());
    server.release();

    // Gone with the result already posted to the message thread.
    bridge = std::make_unique<UpdateBridge> ("dravlen", "0.1.4", [&] { changed = true; });
    bridge->client.manifestUrl = server.address();
    bridge->beginCheck();
    const auto end = juce::Time::getMillisecondCounter() + 5000;
    while (runningUpdateChecks() > 0 && juce::Time::getMillisecondCounter() < end)
        std::this_thread::yield(); // the message thread is not pumped: the result waits in its queue
    EXPECT_EQ (runningUpdateChecks(), 0);
    bridge.reset();
    // Delivers the queued result now that its bridge is gone; it must be dropped without calling
    // back.
    marvane::test::pumpPending();
    EXPECT_FALSE (changed);
    EXPECT_EQ (server.requests(), 2);
}

TEST (UpdateCheck, FinishingTheModulesChecksCutsAHangingOneShort)
{
    ManifestServer server;
    server.holdAnswers(); // never answers while the check runs
    // A bridge takes a null callback; the result is then read from the bridge itself.
    UpdateBridge bridge ("dravlen", "0.1.4", nullptr);
    bridge.client.manifestUrl = server.address();
    bridge.beginCheck();
    ASSERT_TRUE (pumpUntil ([&] { return server.requests() == 1; }));
    EXPECT_EQ (runningUpdateChecks(), 1);
    const auto start = juce::Time::getMillisecondCounter();
    // Returns once the running check has ended, as the count of 0 straight after it requires. The
    // server would hold its answer for 10 seconds, twice the limit allowed here.
    finishUpdateChecks(); // what unloading the module does
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 5000u); // not the server's hold or the read time-out
    EXPECT_EQ (runningUpdateChecks(), 0);
    // The check that was cut short still posts a result, which shows up in the bridge after
    // pumping, as status 2.
    marvane::test::pumpPending();
    EXPECT_EQ (bridge.result.status, 2);
}

TEST (UpdateCheck, TheBuildSettingsReachTheClient)
{
    // A client made without arguments takes its address from the settings; the other tests
    // overwrite it with the loopback one.
    EXPECT_EQ (UpdateCheckClient().manifestUrl, ReleaseSettings::manifestUrl());
    EXPECT_TRUE (ReleaseSettings::manifestUrl().endsWith ("/releases/manifest.json"));
    EXPECT_TRUE (isOpenableAddress (ReleaseSettings::supportPageUrl()));
    EXPECT_EQ (ReleaseSettings::productId ("fenox").isEmpty(), false);
}
