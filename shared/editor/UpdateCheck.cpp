#include "shared/editor/UpdateCheck.h"

namespace marvane::ui
{

std::optional<std::array<int, 3>> parseVersion (const juce::String&) { return std::nullopt; }

bool isNewerVersion (const juce::String&, const juce::String&) { return false; }

UpdateCheckClient::UpdateCheckClient() : alive (std::make_shared<std::atomic<bool>> (true)) {}

UpdateCheckClient::~UpdateCheckClient() { alive->store (false); }

void UpdateCheckClient::check (const juce::String&, const juce::String& currentVersion,
                               std::function<void (const UpdateCheckResult&)> completion)
{
    UpdateCheckResult r;
    r.currentVersion = currentVersion;
    if (completion != nullptr)
        completion (r);
}

UpdateCheckResult UpdateCheckClient::fetchManifest (const juce::String&, const juce::String&,
                                                    const juce::String& currentVersion)
{
    UpdateCheckResult r;
    r.currentVersion = currentVersion;
    return r;
}

UpdateCheckResult UpdateCheckClient::readRelease (const juce::var&, const juce::String&, UpdateCheckResult result)
{
    return result;
}

UpdateBridge::UpdateBridge (juce::String id, juce::String version, std::function<void()> changed)
    : productId (std::move (id)), currentVersion (std::move (version)), onChanged (std::move (changed))
{
}

UpdateBridge::~UpdateBridge() = default;

juce::WebBrowserComponent::Options UpdateBridge::attach (juce::WebBrowserComponent::Options options)
{
    return options;
}

juce::var UpdateBridge::statusToVar() const
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("checking", checking);
    o->setProperty ("checked", checked);
    o->setProperty ("currentVersion", currentVersion);
    return juce::var (o);
}

void UpdateBridge::beginCheck() {}

void UpdateBridge::openDownload() {}

} // namespace marvane::ui
