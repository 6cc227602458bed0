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

// The Linux web view hands every message to and from its helper process with the length of its
// text counted in characters but written in UTF-8 bytes: a message holding any non-ASCII
// character arrives cut short and is dropped, and a native call with such an answer never
// settles in the page. These keep what goes to the page ASCII, with the page reading the same
// values (the page escapes what it sends itself).
//
// asciiJson: a value whose JSON is the given value's, with \u escapes for every non-ASCII
// character (and null for an undefined value, which the page's JSON reader refuses).
juce::var asciiJson (juce::var value);

// The options with every native function's answer passed through asciiJson.
juce::WebBrowserComponent::Options withAsciiAnswers (const juce::WebBrowserComponent::Options& options);

// A script with each non-ASCII character written as a \u escape (JavaScript reads them the same
// in strings, names, regular expressions and comments).
juce::String asciiScript (const juce::String& script);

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
