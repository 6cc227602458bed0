#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace marvane::ui
{

/** The outcome of one release-manifest check. */
struct UpdateCheckResult
{
    int status = 2; // 0 up to date, 1 update available, 2 server not reachable, 3 answer not usable
    juce::String currentVersion;
    juce::String latestVersion;
    juce::String url;
    juce::String notes;
    juce::String notice;
};

/** Three dot-separated runs of decimal digits, or nothing. */
std::optional<std::array<int, 3>> parseVersion (const juce::String& text);
bool isNewerVersion (const juce::String& a, const juce::String& b);

/** Fetches and evaluates the release manifest on a short-lived thread of its own. */
class UpdateCheckClient
{
public:
    UpdateCheckClient();
    ~UpdateCheckClient();

    /** Returns at once; the completion runs later on the message thread unless this client is gone. */
    void check (const juce::String& productId, const juce::String& currentVersion,
                std::function<void (const UpdateCheckResult&)> completion);

    static UpdateCheckResult fetchManifest (const juce::String& manifestAddress, const juce::String& productId,
                                            const juce::String& currentVersion);
    static UpdateCheckResult readRelease (const juce::var& entry, const juce::String& currentVersion,
                                          UpdateCheckResult result);

    juce::String manifestUrl;

private:
    std::shared_ptr<std::atomic<bool>> alive;
};

/** The editor-facing side: the native functions "getUpdateStatus", "checkForUpdate", "openDownload". */
class UpdateBridge
{
public:
    UpdateBridge (juce::String productId, juce::String currentVersion, std::function<void()> onChanged);
    ~UpdateBridge();

    juce::WebBrowserComponent::Options attach (juce::WebBrowserComponent::Options options);
    juce::var statusToVar() const;
    void beginCheck();
    void openDownload();

    juce::String productId;
    juce::String currentVersion;
    UpdateCheckClient client;
    std::function<void()> onChanged;
    bool checking = false;
    bool checked = false;
    UpdateCheckResult result;
};

} // namespace marvane::ui
