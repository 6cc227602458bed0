/*
 * Checks how page files and settings reach a web view: table look-up, MIME types, the script added
 * for phones, the options of the editor's view, the theme preference and the log file. A phone's
 * page gets the pairing script, while the editor's provider returns the table's bytes as they are.
 * Tests that need per-user folders redirect them through environment variables for the life of a
 * helper object, which has to exist before the code that looks the folders up. Opening the log
 * file replaces JUCE's process-wide logger, so that test puts the former one back.
 */
#include "PairingTestSupport.h"

#include "shared/editor/LogFile.h"
#include "shared/editor/ResourceProvider.h"
#include "shared/editor/WebViewOptions.h"
#include "shared/pairing/PairingHost.h"
#include "zirra/ZirraWebUi.h"

using namespace marvane::test;
namespace ui = marvane::ui;

namespace
{
// The tests refer to rows by index, with the HTML page at 4, so a file added to the table can
// shift these numbers.
const auto& table() { return marvane::zirra::webUiResources(); }

// A temporary folder standing in for every per-user base folder.
struct UserFolders
{
    // Members are set up in the order they are declared, so root has to come first: both variables
    // take their value from it.
    UserFolders()
        : root (juce::File::createTempFile ("marvane-folders")),
          local ("LOCALAPPDATA", root.getChildFile ("local").getFullPathName().toRawUTF8()),
          roaming ("XDG_CONFIG_HOME", root.getChildFile ("roaming").getFullPathName().toRawUTF8())
    {
        root.createDirectory();
    }
    // This body runs before the members are destroyed, so the folder is deleted while the
    // variables still point into it.
    ~UserFolders() { root.deleteRecursively(); }

    juce::File root;
    ScopedEnv local, roaming;
};

// No folder can be found at all.
struct NoUserFolders
{
    // HOME has to go as well, because by the XDG rules the data and config folders fall back to
    // places below it.
    ScopedEnv a { "LOCALAPPDATA", nullptr }, b { "XDG_DATA_HOME", nullptr }, c { "XDG_CONFIG_HOME", nullptr },
        d { "HOME", nullptr };
};

// A missing name gives an empty function. Calling that throws, so a test that uses a wrong name
// fails and does not pass unnoticed.
juce::WebBrowserComponent::NativeFunction nativeFunction (const juce::WebBrowserComponent::Options& options, const char* name)
{
    const auto& functions = options.getNativeFunctions();
    const auto found = functions.find (juce::Identifier (name));
    return found == functions.end() ? nullptr : found->second;
}

// The starting text tells a function that never answered from one that answered void. The callback
// refers to a local variable, so this suits only functions that answer before they return.
juce::var callNative (const juce::WebBrowserComponent::Options& options, const char* name, juce::Array<juce::var> args)
{
    juce::var answer ("not answered");
    nativeFunction (options, name) (args, [&] (juce::var v) { answer = v; });
    return answer;
}
} // namespace

TEST (PageResources, TableLookupAndMimeTypes)
{
    const std::vector<std::string> paths { "/app.css", "/app.js", "/chunk-init.js", "/chunk-webworkerAll.js", "/index.html" };
    ASSERT_EQ (table().size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
    {
        EXPECT_EQ (std::string (table()[i].path), paths[i]);
        EXPECT_GT (table()[i].size, 0u);
    }

    struct Case
    {
        const char* path;
        int row; // -1: not found
        const char* mime;
    };
    // The look-up is exact: case counts, the leading slash is needed and a query is not removed.
    // Only the empty path and the single slash are mapped, both to the HTML page in row 4.
    const Case cases[] = {
        { "/", 4, "text/html;charset=utf-8" },
        { "", 4, "text/html;charset=utf-8" },
        { "/index.html", 4, "text/html;charset=utf-8" },
        { "/app.js", 1, "text/javascript;charset=utf-8" },
        { "/chunk-webworkerAll.js", 3, "text/javascript;charset=utf-8" },
        { "/app.css", 0, "text/css;charset=utf-8" },
        { "/App.js", -1, "" },
        { "/favicon.ico", -1, "" },
        { "/app.js?v=1", -1, "" },
        { "app.js", -1, "" },
    };
    for (const auto& c : cases)
    {
        const auto file = ui::findWebUiResource (c.path, table().data(), table().size());
        ASSERT_EQ (file.has_value(), c.row >= 0) << c.path;
        if (! file)
            continue;
        // This compares pointers and not contents, so the look-up has to hand out the table's own
        // data without a copy.
        EXPECT_EQ (file->data, table()[static_cast<size_t> (c.row)].data) << c.path;
        EXPECT_EQ (file->mimeType, c.mime) << c.path;
    }

    // The suffix is matched with its case, so HTML in capitals is not taken for a page. A suffix
    // that is not known, png among them, gets the general binary type.
    const std::pair<const char*, const char*> suffixes[] = {
        { "/x.map", "application/json;charset=utf-8" }, { "/x.svg", "image/svg+xml" },
        { "/x.woff2", "font/woff2" },                    { "/x.HTML", "application/octet-stream" },
        { "/x.png", "application/octet-stream" },
    };
    for (const auto& [path, mime] : suffixes)
        EXPECT_EQ (ui::mimeTypeForPath (path), mime) << path;
}

TEST (PageResources, PairingScriptGoesInFrontOfTheFirstHeadEndOnce)
{
    const juce::String script (ui::pairingScript);
    EXPECT_TRUE (script.startsWith ("<script>"));
    EXPECT_TRUE (script.endsWith ("</script>"));
    // The closing tag has 9 characters and is first found at the very end, so nothing inside the
    // script can end the element early.
    EXPECT_EQ (script.indexOf ("</script>"), script.length() - 9); // one element

    struct Case
    {
        const char* html;
        juce::String expected;
    };
    // Only the first closing head tag in lower case counts, and the later one in the body stays as
    // it is. Without such a tag, or with one in capitals, the script goes at the end, so an empty
    // page becomes the script alone.
    const Case cases[] = {
        { "<head><title>t</title></head><body></head></body>", "<head><title>t</title>" + script + "</head><body></head></body>" },
        { "<p>no head</p>", "<p>no head</p>" + script },
        { "", script },
        { "<HEAD></HEAD>", "<HEAD></HEAD>" + script },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ui::injectPairingScript (c.html), c.expected) << c.html;

    // What the phone's page is told: its own host, ws or wss as the page was served.
    EXPECT_TRUE (script.contains ("__MARVANE_PAIR__=(l.protocol===\"https:\"?\"wss://\":\"ws://\")+l.host"));
    EXPECT_TRUE (script.contains ("/__marvane_log?m="));
    EXPECT_TRUE (script.contains ("page loaded, awaiting bundle"));
}

TEST (PageResources, HostServesHtmlWithTheScriptAndOtherFilesAsTheyAre)
{
    marvane::net::PairingBridge bridge;
    ui::PairingHost host (bridge);
    host.firstPort = findFreePortBlock (1);
    host.listenAddress = "127.0.0.1";
    host.start (ui::PairingHost::Identity { "zirra", "ZIRRA", {} }, table().data(), table().size());

    const auto html = host.serveAsset ("/");
    ASSERT_TRUE (html.has_value());
    EXPECT_EQ (html->contentType, "text/html;charset=utf-8");
    // The length comes from the table, so the bytes need no zero at their end.
    const std::string embedded (static_cast<const char*> (table()[4].data), table()[4].size);
    EXPECT_EQ (html->body, ui::injectPairingScript (juce::String::fromUTF8 (embedded.data(), static_cast<int> (embedded.size())))
                               .toStdString());

    const auto css = host.serveAsset ("/app.css");
    ASSERT_TRUE (css.has_value());
    EXPECT_EQ (css->body, std::string (static_cast<const char*> (table()[0].data), table()[0].size));
    EXPECT_FALSE (host.serveAsset ("/App.js").has_value());
}

TEST (PageResources, EditorOptionsGetPairingInfo)
{
    marvane::net::PairingBridge bridge;
    ui::PairingHost host (bridge);
    const auto options = host.attach (juce::WebBrowserComponent::Options());
    // This host was never started, so the answer still has every field but reports no listener,
    // port 0 and empty lists.
    EXPECT_EQ (juce::JSON::toString (callNative (options, "pairingInfo", {}), true),
               juce::JSON::toString (juce::JSON::parse (R"({"listening":false,"port":0,"addresses":[],"key":"","urls":[]})"), true));
}

TEST (PageResources, EditorProviderServesTheFilesUnchangedAndLogs)
{
    LogCapture log;
    const auto provider = ui::makeResourceProvider (table().data(), table().size());
    const auto index = provider ("/");
    ASSERT_TRUE (index.has_value());
    EXPECT_EQ (index->mimeType, "text/html;charset=utf-8");
    ASSERT_EQ (index->data.size(), table()[4].size);
    EXPECT_EQ (std::memcmp (index->data.data(), table()[4].data, table()[4].size), 0);
    // An empty path is served like a single slash. The log below shows the resolved name for both,
    // while a miss is logged with the path as it was asked for.
    EXPECT_TRUE (provider ("").has_value());
    EXPECT_FALSE (provider ("/App.js").has_value());
    EXPECT_EQ (log.lines(), (std::vector<std::string> { "[resource] /index.html", "[resource] /index.html",
                                                         "[resource] MISS /App.js" }));
}

TEST (WebViewOptions, CommonOptionsLogPageLinesAndCarryTheInitialisationData)
{
    // Has to be in place before withCommonOptions, which creates the web view's data folder below
    // it.
    UserFolders folders;
    const auto options = ui::withCommonOptions (juce::WebBrowserComponent::Options(), "ZIRRA", "0.1.4.unknown");
    EXPECT_TRUE (options.getNativeIntegrationsEnabled());
    EXPECT_EQ (options.getBackend(), juce::WebBrowserComponent::Options::Backend::defaultBackend);

    struct Case
    {
        juce::Array<juce::var> args;
        std::string line;
    };
    // Without arguments the level becomes log and the text stays empty, and a third argument is
    // ignored. The prefix with a colon differs from the one the bridge writes for a phone's page.
    const Case cases[] = {
        { {}, "[page:log] " },
        { { "warn" }, "[page:warn] " },
        { { "error", "boom", "x" }, "[page:error] boom" },
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        EXPECT_TRUE (callNative (options, "logToHost", c.args).isVoid());
        EXPECT_EQ (log.lines(), std::vector<std::string> { c.line });
    }

    const auto& init = options.getInitialisationData();
    ASSERT_EQ (init.size(), 3u);
    EXPECT_EQ (init[0].first, "pluginName");
    EXPECT_EQ (init[0].second.toString(), "ZIRRA");
    EXPECT_EQ (init[1].first, "version");
    EXPECT_EQ (init[1].second.toString(), "0.1.4.unknown");
    EXPECT_EQ (init[2].first, "devServer");
    // The type is checked as well as the value, since the text false would count as true in the
    // page's script.
    EXPECT_TRUE (init[2].second.isBool());
    EXPECT_FALSE (static_cast<bool> (init[2].second));

    const auto folder = folders.root.getChildFile ("local/MARVANE/WebView2");
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (options.getWinWebView2BackendOptions().getUserDataFolder(), folder);
}

TEST (WebViewOptions, ThemePreferenceFile)
{
    UserFolders folders;
    const auto file = folders.root.getChildFile ("roaming/MARVANE/preferences.marvane-prefs");
    EXPECT_EQ (ui::themePreferenceFile(), file);

    // The bridge object is a temporary that is gone after this statement, so the functions it adds
    // must not refer to it.
    const auto options = ui::ThemePreferenceBridge().attach (juce::WebBrowserComponent::Options());
    const auto isDark = [] (const juce::var& answer) { return static_cast<bool> (answer["dark"]); };

    // No file has been written yet, and that reads as light.
    EXPECT_FALSE (isDark (callNative (options, "getThemePreference", {})));
    EXPECT_TRUE (isDark (callNative (options, "setThemePreference", { true })));
    EXPECT_EQ (file.loadFileAsString(), "dark");
    // A call without an argument counts as false, so it overwrites the stored dark with light.
    EXPECT_FALSE (isDark (callNative (options, "setThemePreference", {})));
    EXPECT_EQ (file.loadFileAsString(), "light");

    // White space around the word is ignored but its case is not: only dark in lower case turns
    // the dark theme on.
    const std::pair<const char*, bool> contents[] = { { "  dark\n", true }, { "DARK", false }, { "Dark", false }, { "light", false } };
    for (const auto& [text, dark] : contents)
    {
        file.replaceWithText (text);
        EXPECT_EQ (isDark (ui::readThemePreference()), dark) << text;
    }

    file.deleteFile();
    file.createDirectory(); // a folder of that name is not a preference
    EXPECT_FALSE (isDark (ui::readThemePreference()));
}

TEST (WebViewOptions, NoFolderMeansNoFileAnywhere)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // Entries are counted before and after, so a file that landed in the working directory for
    // want of a base folder would be noticed.
    const auto before = cwd.findChildFiles (juce::File::findFilesAndDirectories, false).size();
    {
        NoUserFolders none;
        EXPECT_EQ (ui::themePreferenceFile(), juce::File());
        EXPECT_EQ (ui::logFilePath ("ZIRRA"), juce::File());
        EXPECT_EQ (ui::webViewDataFolder(), juce::File());

        // With nowhere to write, the choice is dropped, and reading it back gives the light
        // default.
        ui::writeThemePreference (true);
        EXPECT_FALSE (static_cast<bool> (ui::readThemePreference()["dark"]));
        const auto options = ui::withCommonOptions (juce::WebBrowserComponent::Options(), "ZIRRA", "0.1.4.unknown");
        EXPECT_EQ (options.getWinWebView2BackendOptions().getUserDataFolder(), juce::File());

        // Without a path no logger may be installed, so the current one has to stay the same
        // object.
        auto* before_logger = juce::Logger::getCurrentLogger();
        ui::openLogFile ("ZIRRA");
        EXPECT_EQ (juce::Logger::getCurrentLogger(), before_logger);
    }
    EXPECT_EQ (cwd.findChildFiles (juce::File::findFilesAndDirectories, false).size(), before);
    EXPECT_FALSE (juce::File ("/MARVANE").exists());
}

TEST (LogFile, PathOpeningLimitAndOneWelcome)
{
    UserFolders folders;
    const auto file = folders.root.getChildFile ("local/MARVANE/Logs/ZIRRA.log");
    EXPECT_EQ (ui::logFilePath ("ZIRRA"), file);

    // One byte over the limit is deleted when an editor opens.
    file.getParentDirectory().createDirectory();
    {
        // The stream is closed at the end of this block, so all its bytes are on disk before
        // openLogFile looks at the size.
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        out.writeRepeatedByte ('x', static_cast<size_t> (ui::logFileLimitBytes + 1));
    }
    auto* previous = juce::Logger::getCurrentLogger();
    ui::openLogFile ("ZIRRA"); // the first call in this process: installs the logger
    ASSERT_NE (juce::Logger::getCurrentLogger(), previous);
    // The old content is gone and only the short opening text is left.
    EXPECT_LT (file.getSize(), 1024);

    juce::Logger::writeToLog ("[pair] hello file");
    ui::openLogFile ("ZIRRA");
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("[pair] hello file"));
    // The first and the last match are at the same place, so the second open added no further
    // welcome. The next check rules out that both are -1, which would also be equal.
    EXPECT_EQ (text.indexOf ("MARVANE ZIRRA build "), text.lastIndexOf ("MARVANE ZIRRA build "));
    EXPECT_NE (text.indexOf ("MARVANE ZIRRA build "), -1);

    // Exactly the limit stays when an editor opens.
    file.deleteFile();
    {
        juce::FileOutputStream out (file);
        out.writeRepeatedByte ('y', static_cast<size_t> (ui::logFileLimitBytes));
    }
    ui::openLogFile ("ZIRRA");
    // The size is still exactly the limit, so this open neither deleted the file nor wrote to it.
    EXPECT_EQ (file.getSize(), ui::logFileLimitBytes);
    // The logger belongs to the whole process and its file lies in a folder that is deleted when
    // this test ends, so the former logger is put back first.
    juce::Logger::setCurrentLogger (previous);
}

TEST (LogFile, WritesKeepTheFileUnderItsLimit)
{
    UserFolders folders;
    const auto file = folders.root.getChildFile ("capped.log");
    // This logger is called directly and never made the current one, so nothing has to be restored
    // afterwards.
    ui::CappedFileLogger logger (file, "welcome", 64 * 1024);
    const juce::String line (juce::String::repeatedString ("z", 999));
    // 200 lines of 999 characters and a line ending come to about 200000 bytes, roughly three
    // times the limit of 65536, so the file has to be cut while it is being written.
    for (int i = 0; i < 200; ++i)
        logger.logMessage (line);
    // Never more than the limit plus one line, and the newest lines are kept.
    EXPECT_LE (file.getSize(), 64 * 1024 + 1100);
    // A line and its ending take at least 1000 bytes, so more than one line's worth has to be left
    // after a cut.
    EXPECT_GT (file.getSize(), 1000);
    // The line ending is trimmed off first, so that the file's last text can be compared with the
    // last line written.
    EXPECT_TRUE (file.loadFileAsString().trimEnd().endsWith (line));
}
