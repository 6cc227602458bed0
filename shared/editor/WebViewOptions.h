#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

namespace marvane::ui
{

// The shared web view data folder (local folder / MARVANE / WebView2), or File{} when the local
// folder cannot be found.
juce::File webViewDataFolder();

// What every editor's page needs: native integration, "logToHost", the initialisation values
// "pluginName", "version" and "devServer", and the web view data folder shared by all products.
juce::WebBrowserComponent::Options withCommonOptions (juce::WebBrowserComponent::Options options,
                                                      const juce::String& pluginName, const juce::String& version);

// The page's light or dark theme, one small per-user file shared by all products and instances.
// The file is File{} (and the preference reads as light, writes nothing) when the roaming folder
// cannot be found.
juce::File themePreferenceFile();
juce::var readThemePreference();
void writeThemePreference (bool dark);

// Adds the native functions "getThemePreference" and "setThemePreference".
class ThemePreferenceBridge
{
public:
    juce::WebBrowserComponent::Options attach (juce::WebBrowserComponent::Options options) const;
};

} // namespace marvane::ui
