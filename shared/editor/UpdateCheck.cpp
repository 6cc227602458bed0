#include "shared/editor/UpdateCheck.h"

#include "shared/editor/BrowserLauncher.h"
#include "shared/editor/ReleaseSettings.h"
#include "shared/editor/UpdateCheckThreads.h"

#if JUCE_LINUX
 #include <dlfcn.h>
#endif

#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace marvane::ui
{
namespace
{
#if JUCE_WINDOWS
constexpr const char* platformKey = "windows";
constexpr const char* platformName = "Windows";
#else // the modules are built for Windows and Linux only
constexpr const char* platformKey = "linux";
constexpr const char* platformName = "Linux";
#endif

constexpr int connectionTimeoutMs = 8000;
constexpr int redirectsToFollow = 5;
// A manifest is a few kilobytes; a longer body is not one, and is not held in memory.
constexpr int maxManifestBytes = 256 * 1024;
// A server dripping its body slowly still ends the check within this time.
constexpr juce::uint32 maxTransferMs = 20000;

const char* const reachNotice = "Could not reach the update server. Check your internet connection and try again.";
const char* const readNotice = "The update server gave an answer we could not read. Try again later.";
const char* const unlistedNotice = "The update server does not list this plugin yet. Try again later.";

juce::String noDownloadNotice()
{
    return juce::String ("The update server does not list a ") + platformName
           + " download for this plugin yet. Try again later.";
}

/** What a check thread shares with the client that started it: its connection, so the client
    can cut it short, and whether the thread has finished. */
struct CheckState
{
    const std::atomic<bool>* owner = nullptr; // the client's alive flag, compared, never read
    std::mutex lock;
    juce::WebInputStream* stream = nullptr;
    bool cancelled = false;
    std::atomic<bool> finished { false };

    void cancel()
    {
        const std::lock_guard<std::mutex> hold (lock);
        cancelled = true;
        if (stream != nullptr)
            stream->cancel();
    }
};

/** The module's check threads. Constructed at the first check, so destroyed (and its threads
    joined) before the JUCE statics the threads use. */
class CheckThreads
{
public:
    ~CheckThreads() { finishAll(); }

    void start (std::shared_ptr<CheckState> state, std::function<void()> body)
    {
        const std::lock_guard<std::mutex> hold (lock);
        reapFinished();
        running.push_back ({ std::move (state), std::thread (std::move (body)) });
    }

    void cancelChecksOf (const std::atomic<bool>* owner)
    {
        const std::lock_guard<std::mutex> hold (lock);
        for (auto& r : running)
            if (r.state->owner == owner)
                r.state->cancel();
    }

    int count()
    {
        const std::lock_guard<std::mutex> hold (lock);
        int n = 0;
        for (auto& r : running)
            n += r.state->finished.load() ? 0 : 1;
        return n;
    }

    void finishAll()
    {
        std::vector<Running> all;
        {
            const std::lock_guard<std::mutex> hold (lock);
            all.swap (running);
        }
        for (auto& r : all)
            r.state->cancel();
        for (auto& r : all)
            if (r.thread.joinable())
                r.thread.join();
    }

private:
    struct Running
    {
        std::shared_ptr<CheckState> state;
        std::thread thread;
    };

    void reapFinished()
    {
        for (auto it = running.begin(); it != running.end();)
        {
            if (it->state->finished.load())
            {
                it->thread.join(); // it has done its work and only returns
                it = running.erase (it);
            }
            else
                ++it;
        }
    }

    std::mutex lock;
    std::vector<Running> running;
};

CheckThreads& checkThreads()
{
    static CheckThreads threads;
    return threads;
}

#if JUCE_LINUX && JUCE_USE_CURL && JUCE_LOAD_CURL_SYMBOLS_LAZILY
/** Whether JUCE's web client can run: it opens libcurl at its first request, by these names, and
    dereferences a null table when none loads, which would take the DAW down. Without libcurl
    the check reports that the server could not be reached. */
bool webClientAvailable()
{
    static const bool available = []
    {
        for (const char* name : { "libcurl.so", "libcurl.so.4", "libcurl.so.3", "libcurl-gnutls.so.4", "libcurl-gnutls.so.3" })
            if (void* library = dlopen (name, RTLD_LAZY | RTLD_LOCAL))
            {
                // Kept open: JUCE opens the same library and keeps it for the process's life.
                if (dlsym (library, "curl_multi_init") != nullptr && dlsym (library, "curl_version_info") != nullptr)
                    return true;
                dlclose (library);
                return false; // the first name that loads is the one JUCE takes
            }
        return false;
    }();
    return available;
}
#else
bool webClientAvailable() { return true; }
#endif

UpdateCheckResult failed (UpdateCheckResult r, int status, const juce::String& notice)
{
    r.status = status;
    r.notice = notice;
    return r;
}

/** The manifest body, or nothing when the server could not be reached (or the check was cut
    short); bodyTooLong is set when it exceeded the cap. */
std::optional<juce::MemoryBlock> download (const juce::String& address, CheckState* state, bool& bodyTooLong)
{
    if (! webClientAvailable())
        return std::nullopt;
    juce::WebInputStream stream (juce::URL (address), false);
    stream.withConnectionTimeout (connectionTimeoutMs).withNumRedirectsToFollow (redirectsToFollow);
    if (state != nullptr)
    {
        const std::lock_guard<std::mutex> hold (state->lock);
        if (state->cancelled)
            return std::nullopt;
        state->stream = &stream;
    }
    struct Unregister
    {
        CheckState* state;
        ~Unregister()
        {
            if (state != nullptr)
            {
                const std::lock_guard<std::mutex> hold (state->lock);
                state->stream = nullptr;
            }
        }
    } unregister { state };

    if (! stream.connect (nullptr) || stream.getStatusCode() != 200)
        return std::nullopt;

    const auto start = juce::Time::getMillisecondCounter();
    const auto length = stream.getTotalLength(); // -1 when the server does not say
    if (length > maxManifestBytes)
    {
        bodyTooLong = true;
        return std::nullopt;
    }
    juce::MemoryOutputStream body;
    char chunk[4096];
    while (! stream.isExhausted())
    {
        // Never ask for more than the announced length: a read waits for all it asks for.
        auto wanted = static_cast<juce::int64> (sizeof (chunk));
        if (length >= 0)
            wanted = std::min (wanted, length - static_cast<juce::int64> (body.getDataSize()));
        if (wanted <= 0)
            break;
        const int n = stream.read (chunk, static_cast<int> (wanted));
        if (n <= 0)
            break;
        body.write (chunk, static_cast<size_t> (n));
        if (body.getDataSize() > static_cast<size_t> (maxManifestBytes))
        {
            bodyTooLong = true;
            return std::nullopt;
        }
        if (juce::Time::getMillisecondCounter() - start > maxTransferMs)
            return std::nullopt;
    }
    if (state != nullptr)
    {
        const std::lock_guard<std::mutex> hold (state->lock);
        if (state->cancelled)
            return std::nullopt;
    }
    return body.getMemoryBlock();
}

UpdateCheckResult fetch (const juce::String& address, const juce::String& productId, const juce::String& currentVersion,
                         CheckState* state)
{
    UpdateCheckResult r;
    r.currentVersion = currentVersion;

    bool tooLong = false;
    const auto body = download (address, state, tooLong);
    if (tooLong)
        return failed (r, 3, readNotice);
    if (! body)
        return failed (r, 2, reachNotice);

    const auto root = juce::JSON::parse (body->toString());
    if (root.getDynamicObject() == nullptr)
        return failed (r, 3, readNotice);
    const auto entry = root["products"][juce::Identifier (productId.isNotEmpty() ? productId : "-")];
    if (root["products"].getDynamicObject() == nullptr || entry.getDynamicObject() == nullptr)
        return failed (r, 3, unlistedNotice);
    return UpdateCheckClient::readRelease (entry, currentVersion, r);
}
} // namespace

std::optional<std::array<int, 3>> parseVersion (const juce::String& text)
{
    std::array<int, 3> parts {};
    int part = 0;
    bool digitSeen = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '.')
        {
            if (! digitSeen || ++part > 2)
                return std::nullopt;
            digitSeen = false;
        }
        else if (c >= '0' && c <= '9')
        {
            const int digit = static_cast<int> (c - '0');
            if (parts[static_cast<size_t> (part)] > (std::numeric_limits<int>::max() - digit) / 10)
                return std::nullopt; // too large for an int: not a version, rather than a wrapped one
            parts[static_cast<size_t> (part)] = parts[static_cast<size_t> (part)] * 10 + digit;
            digitSeen = true;
        }
        else
            return std::nullopt;
    }
    if (part != 2 || ! digitSeen)
        return std::nullopt;
    return parts;
}

bool isNewerVersion (const juce::String& a, const juce::String& b)
{
    const auto va = parseVersion (a), vb = parseVersion (b);
    if (! va || ! vb)
        return false;
    for (size_t i = 0; i < 3; ++i)
        if ((*va)[i] != (*vb)[i])
            return (*va)[i] > (*vb)[i];
    return false;
}

UpdateCheckClient::UpdateCheckClient()
    : manifestUrl (ReleaseSettings::manifestUrl()), alive (std::make_shared<std::atomic<bool>> (true))
{
}

UpdateCheckClient::~UpdateCheckClient()
{
    alive->store (false);
    // Not joined here: the message thread must not wait for a server. The thread finishes
    // promptly with its connection cut and is joined by the module (UpdateCheckThreads.h).
    checkThreads().cancelChecksOf (alive.get());
}

void UpdateCheckClient::check (const juce::String& productId, const juce::String& currentVersion,
                               std::function<void (const UpdateCheckResult&)> completion)
{
    auto state = std::make_shared<CheckState>();
    state->owner = alive.get();
    // The thread holds copies and shared state only, never this client.
    checkThreads().start (state, [state, aliveFlag = alive, address = manifestUrl, productId, currentVersion,
                                  completion = std::move (completion)]() mutable
                          {
                              auto result = fetch (address, productId, currentVersion, state.get());
                              {
                                  // Under the state's lock, which the client's destructor takes after
                                  // clearing the flag: once that returns, nothing more is posted, so
                                  // a module shutting JUCE down after its editors went sees no post.
                                  const std::lock_guard<std::mutex> hold (state->lock);
                                  if (aliveFlag->load())
                                      juce::MessageManager::callAsync (
                                          [aliveFlag, result = std::move (result), completion = std::move (completion)]
                                          {
                                              if (aliveFlag->load() && completion != nullptr)
                                                  completion (result);
                                          });
                              }
                              completion = nullptr;
                              state->finished.store (true);
                          });
}

UpdateCheckResult UpdateCheckClient::fetchManifest (const juce::String& manifestAddress, const juce::String& productId,
                                                    const juce::String& currentVersion)
{
    return fetch (manifestAddress, productId, currentVersion, nullptr);
}

UpdateCheckResult UpdateCheckClient::readRelease (const juce::var& entry, const juce::String& currentVersion,
                                                  UpdateCheckResult result)
{
    juce::String bestVersion, bestUrl, bestNotes;
    if (const auto* releases = entry["releases"].getArray())
        for (const auto& release : *releases)
        {
            const auto version = release["version"].toString();
            const auto url = release[platformKey]["url"].toString();
            if (url.isEmpty())
                continue;
            if (bestVersion.isEmpty() || (parseVersion (version) && parseVersion (bestVersion) && isNewerVersion (version, bestVersion)))
            {
                bestVersion = version;
                bestUrl = url;
                bestNotes = release["notes"].toString();
            }
        }

    result.currentVersion = currentVersion;
    result.url = {};
    result.notes = {};
    result.notice = {};
    if (bestVersion.isEmpty())
        return failed (result, 3, noDownloadNotice());

    result.latestVersion = bestVersion;
    if (! isNewerVersion (bestVersion, currentVersion))
    {
        result.status = 0;
        return result;
    }
    // The address goes to the system browser: only a plain https address is usable.
    if (! isOpenableAddress (bestUrl))
        return failed (result, 3, readNotice);
    result.status = 1;
    result.url = bestUrl;
    result.notes = bestNotes;
    return result;
}

UpdateBridge::UpdateBridge (juce::String id, juce::String version, std::function<void()> changed)
    : productId (std::move (id)), currentVersion (std::move (version)), onChanged (std::move (changed))
{
}

// The client, a member, sets its alive flag false as the bridge goes: a result still on its way
// is dropped and onChanged is not called.
UpdateBridge::~UpdateBridge() = default;

juce::WebBrowserComponent::Options UpdateBridge::attach (juce::WebBrowserComponent::Options options)
{
    using Completion = juce::WebBrowserComponent::NativeFunctionCompletion;
    return options
        .withNativeFunction ("getUpdateStatus", [this] (const juce::Array<juce::var>&, Completion complete)
                             { complete (statusToVar()); })
        .withNativeFunction ("checkForUpdate", [this] (const juce::Array<juce::var>&, Completion complete)
                             {
                                 beginCheck();
                                 complete (statusToVar());
                             })
        .withNativeFunction ("openDownload", [this] (const juce::Array<juce::var>&, Completion complete)
                             {
                                 openDownload();
                                 complete (juce::var());
                             });
}

juce::var UpdateBridge::statusToVar() const
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("checking", checking);
    o->setProperty ("checked", checked);
    o->setProperty ("currentVersion", currentVersion);
    if (checked)
    {
        const bool available = result.status == 1;
        o->setProperty ("updateAvailable", available);
        o->setProperty ("latestVersion", result.latestVersion);
        o->setProperty ("url", available ? result.url : juce::String());
        o->setProperty ("notes", available ? result.notes : juce::String());
        o->setProperty ("notice", result.notice);
    }
    return juce::var (o);
}

void UpdateBridge::beginCheck()
{
    if (checking)
        return; // one request at a time; the running one answers both calls
    checking = true;
    client.check (productId, currentVersion, [this] (const UpdateCheckResult& r)
                  {
                      checking = false;
                      checked = true;
                      result = r;
                      if (onChanged != nullptr)
                          onChanged();
                  });
}

void UpdateBridge::openDownload()
{
    if (checked && result.status == 1 && result.url.isNotEmpty())
        openInSystemBrowser (result.url);
}

int runningUpdateChecks() { return checkThreads().count(); }

void finishUpdateChecks() { checkThreads().finishAll(); }

} // namespace marvane::ui
