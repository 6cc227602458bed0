/*
 * Checks how the pairing key is created, read back, repaired and shared, using real files, threads
 * and loopback servers. Two tests work on a key file in a scratch folder and expect later loads to
 * return the key the first load gave. Another takes the folder away and expects a key that lasts
 * for the process. The last one starts two hosts, compares the key each server holds with the one
 * on disk, then opens a session on both ports.
 */
#include "PairingTestSupport.h"

#include "shared/pairing/PairingHost.h"
#include "shared/pairing/PairingKey.h"
#include "tests/common/TempFolder.h"
#include "zirra/ZirraWebUi.h"

#include <sys/stat.h>

#include <atomic>
#include <thread>

using marvane::net::PairingBridge;
using marvane::ui::PairingHost;
using namespace marvane::test;
namespace net = marvane::net;

namespace
{
// The MARVANE folder under the root is not created here, so a test that skips that step also
// checks that the loader makes it.
struct ScratchFolder
{
    ScratchFolder() : root (makeTempFolder ("marvane-key-")) {}
    ~ScratchFolder() { root.deleteRecursively(); }
    juce::File keyFile() const { return root.getChildFile ("MARVANE").getChildFile ("pairing.key"); }
    juce::File root;
};

// A missing file gives 0, which fails the comparison with 0600. The mask drops the file type bits
// that stat also reports.
unsigned modeOf (const juce::File& file)
{
    struct stat st {};
    return ::stat (file.getFullPathName().toRawUTF8(), &st) == 0 ? static_cast<unsigned> (st.st_mode & 0777) : 0u;
}

std::string textOf (const juce::File& file) { return file.loadFileAsString().toStdString(); }
} // namespace

TEST (PairingKey, InstancesStartingTogetherOnAFreshFolderAgreeOnOnePrivateKey)
{
    // Whether the starters collide depends on timing, so the race is run twenty times, each on a
    // new folder.
    for (int round = 0; round < 20; ++round)
    {
        ScratchFolder folder;
        constexpr int starters = 8;
        std::atomic<int> ready { 0 };
        // Sized before the threads start. Each thread writes just its own element, so the vector
        // needs no lock.
        std::vector<std::string> keys (starters);
        std::vector<std::thread> threads;
        // The index is captured by value because the loop changes it; the rest is captured by
        // reference and lives until after the joins.
        for (int i = 0; i < starters; ++i)
            threads.emplace_back ([&, i]
                                  {
                                      ++ready;
                                      while (ready.load() < starters) {} // all start at the same moment
                                      keys[static_cast<size_t> (i)] = net::loadOrCreatePairingKey (folder.keyFile());
                                  });
        for (auto& t : threads)
            t.join();

        ASSERT_TRUE (net::isValidPairingKey (keys[0])) << keys[0];
        EXPECT_GE (keys[0].size(), 22u);
        for (const auto& k : keys)
            ASSERT_EQ (k, keys[0]) << "round " << round;
        // Compares the whole file, so even a trailing newline would fail here.
        EXPECT_EQ (textOf (folder.keyFile()), keys[0]) << "the key text only";
        EXPECT_EQ (modeOf (folder.keyFile()), 0600u);
        EXPECT_EQ (folder.keyFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1) << "no temp file left";
        EXPECT_EQ (net::loadOrCreatePairingKey (folder.keyFile()), keys[0]) << "the next start reads the same key";
    }
    EXPECT_NE (net::makePairingKey(), net::makePairingKey());
}

TEST (PairingKey, DamagedFilesGetANewKeyAndGoodOnesAreKeptPrivate)
{
    const std::string good = "Z29vZC1rZXktd2l0aC1lbm91Z2gtYml0cw";
    struct Case { std::string content; int mode; bool kept; };
    // 21 characters is one below the 22 the first test asks for. The row ending in "+/==" has 24,
    // so its length is not what rules it out.
    const Case cases[] = {
        { good, 0600, true },
        { good + "\n", 0600, true }, // left by an editor
        { good, 0644, true },        // a copy readable by others is made private
        { "", 0600, false },
        { good.substr (0, 21), 0600, false },
        { good.substr (0, 20) + "+/==", 0600, false },
        { std::string ("\xff\xfe") + good, 0600, false },
        { std::string (4000, 'a'), 0600, false },
    };
    for (const auto& c : cases)
    {
        ScratchFolder folder;
        folder.keyFile().getParentDirectory().createDirectory();
        ASSERT_TRUE (folder.keyFile().replaceWithData (c.content.data(), c.content.size()));
        ::chmod (folder.keyFile().getFullPathName().toRawUTF8(), static_cast<mode_t> (c.mode));

        const auto key = net::loadOrCreatePairingKey (folder.keyFile());
        EXPECT_TRUE (net::isValidPairingKey (key)) << c.content;
        if (c.kept)
            EXPECT_EQ (key, good);
        else
            EXPECT_EQ (textOf (folder.keyFile()), key) << "repaired in place: " << c.content;
        EXPECT_EQ (modeOf (folder.keyFile()), 0600u) << c.content;
        // A second load shows that the key was stored and not just returned.
        EXPECT_EQ (net::loadOrCreatePairingKey (folder.keyFile()), key);
    }
}

TEST (PairingKey, WithoutAUsableFolderTheProcessPairsWithAKeyOfItsOwn)
{
    ScratchFolder folder;
    // A plain file stands where a folder is needed, so no directory can be created beneath it.
    const auto blocker = folder.root.getChildFile ("not-a-folder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    // An empty string reports that no key could be stored; userPairingKey below must still give a
    // valid one.
    EXPECT_EQ (net::loadOrCreatePairingKey (blocker.getChildFile ("MARVANE").getChildFile ("pairing.key")), "");
    EXPECT_EQ (net::loadOrCreatePairingKey (juce::File()), "");

    ScopedEnv local ("LOCALAPPDATA", blocker.getFullPathName().toRawUTF8());
    LogCapture log;
    const auto first = net::userPairingKey();
    EXPECT_TRUE (net::isValidPairingKey (first));
    EXPECT_EQ (net::userPairingKey(), first) << "one key for the whole process";
    for (const auto& line : log.lines())
        EXPECT_EQ (line.find (first), std::string::npos) << line;
}

TEST (PairingKey, InstancesShareTheUsersKeyAndTheShownAddressLeavesItOut)
{
    // Both hosts start looking at the same port, so the second has to move on to base + 1.
    const int base = findFreePortBlock (2);
    LogCapture log;
    // Declared before the hosts, so the bridges are destroyed after them.
    PairingBridge bridges[2];
    PairingHost first (bridges[0]), second (bridges[1]);
    for (auto* host : { &first, &second })
    {
        host->firstPort = base;
        host->listenAddress = "127.0.0.1";
        // A fixed address makes the logged line the same on each machine.
        host->lanAddresses = [] { return juce::StringArray { "192.168.1.5" }; };
        const auto& table = marvane::zirra::webUiResources();
        host->start ({ "zirra", "ZIRRA", {} }, table.data(), table.size());
    }
    ASSERT_EQ (second.getServer().getPort(), static_cast<juce::uint32> (base + 1));

    const auto key = WsClient::userKeyOnDisk();
    ASSERT_TRUE (net::isValidPairingKey (key));
    EXPECT_EQ (first.getServer().pairingKey, key);
    EXPECT_EQ (second.getServer().pairingKey, key);
    EXPECT_TRUE (log.contains ("[pair] open this on a phone: http://192.168.1.5:" + std::to_string (base) + "/"));

    // what the pair dialog shows and encodes: every address with the key
    EXPECT_EQ (net::pairingUrl ("192.168.1.5", 47821, "k3y"), "http://192.168.1.5:47821/?key=k3y");
    const auto info = first.getServer().pairingInfo();
    EXPECT_EQ (info["key"].toString().toStdString(), key);
    ASSERT_EQ (info["urls"].size(), info["addresses"].size());
    for (int i = 0; i < info["urls"].size(); ++i)
        EXPECT_EQ (info["urls"][i].toString(), net::pairingUrl (info["addresses"][i].toString(), static_cast<juce::uint32> (base), key));

    // one key opens either instance, so the page's instance list can move between them
    for (const int port : { base, base + 1 })
    {
        WsClient phone, stranger;
        ASSERT_TRUE (phone.connect (port));
        EXPECT_TRUE (phone.nextTextContaining ("\"hello\"").has_value());
        // The explicit empty string sends a request without a key; leaving the argument out would
        // read the key from disk.
        EXPECT_FALSE (stranger.connect (port, {}, std::string()));
        EXPECT_EQ (stranger.responseHead.rfind ("HTTP/1.1 403 Forbidden\r\n", 0), 0u);
    }
    for (const auto& line : log.lines())
        EXPECT_EQ (line.find (key), std::string::npos) << line;
}
