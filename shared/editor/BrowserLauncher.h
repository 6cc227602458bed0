#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace marvane::ui
{
/** True for an https:// address with a host, made only of URL characters. The Linux launcher
    hands the address to a shell inside double quotes, so "$", "`", "\"", "\\", blanks and
    control characters are refused rather than escaped. */
bool isOpenableAddress (const juce::String& address);

/** Opens the address in the system browser when isOpenableAddress; false otherwise or when no
    browser could be started. Message thread. */
bool openInSystemBrowser (const juce::String& address);

/** Stands in for the system browser while it lives (tests). Message thread. */
class ScopedBrowserLauncher
{
public:
    explicit ScopedBrowserLauncher (std::function<bool (const juce::String&)> launcher);
    ~ScopedBrowserLauncher();

private:
    std::function<bool (const juce::String&)> previous;
};
} // namespace marvane::ui
