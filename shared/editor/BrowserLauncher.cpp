/*
 * Opens an address in the system browser, or passes it to a replacement kept in one function-local
 * static. ScopedBrowserLauncher swaps the replacement in and later restores the one before it. The
 * address check runs first, so a replacement never sees a refused address.
 */
#include "shared/editor/BrowserLauncher.h"

namespace marvane::ui
{
namespace
{
std::function<bool (const juce::String&)>& launcher()
{
    static std::function<bool (const juce::String&)> current;
    return current;
}
} // namespace

bool isOpenableAddress (const juce::String& address)
{
    if (! address.startsWith ("https://") || address.length() > 2048)
        return false;
    const auto rest = address.substring (8);
    if (rest.isEmpty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#')
        return false;
    // RFC 3986 unreserved, reserved and percent characters, less "$".
    static const juce::String allowed ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!&'()*+,;=%");
    return rest.containsOnly (allowed);
}

bool openInSystemBrowser (const juce::String& address)
{
    if (! isOpenableAddress (address))
        return false;
    if (auto& replaced = launcher())
        return replaced (address);
    return juce::URL (address).launchInDefaultBrowser();
}

ScopedBrowserLauncher::ScopedBrowserLauncher (std::function<bool (const juce::String&)> replacement)
    : previous (std::exchange (launcher(), std::move (replacement)))
{
}

// Nested scopes must end in reverse order, or an older launcher comes back too early.
ScopedBrowserLauncher::~ScopedBrowserLauncher() { launcher() = std::move (previous); }
} // namespace marvane::ui
