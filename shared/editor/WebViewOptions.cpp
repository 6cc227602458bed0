#include "shared/editor/WebViewOptions.h"
#include "shared/pairing/PairingKey.h"
#include "shared/platform/Folders.h"

namespace marvane::ui
{

juce::File webViewDataFolder()
{
    const auto base = platform::marvaneFolder (platform::localAppDataFolder());
    return base == juce::File() ? juce::File() : base.getChildFile ("WebView2");
}

juce::WebBrowserComponent::Options withCommonOptions (juce::WebBrowserComponent::Options options,
                                                      const juce::String& pluginName, const juce::String& version)
{
    options = options.withNativeIntegrationEnabled()
                  .withNativeFunction ("logToHost",
                                       [] (const juce::Array<juce::var>& args,
                                           juce::WebBrowserComponent::NativeFunctionCompletion complete)
                                       {
                                           const auto level = args.isEmpty() ? juce::String ("log") : args[0].toString();
                                           const auto text = args.size() < 2 ? juce::String() : args[1].toString();
                                           // The page may quote its own address, which holds the pairing key.
                                           juce::Logger::writeToLog ("[page:" + level + "] "
                                                                     + juce::String (net::withoutPairingKeys (text.toStdString())));
                                           complete (juce::var());
                                       })
                  .withInitialisationData ("pluginName", pluginName)
                  .withInitialisationData ("version", version)
                  .withInitialisationData ("devServer", false);

    // One profile folder for every product and instance. The Linux web view keeps the platform's
    // own back end; the folder is still given for the back end that reads it.
    auto webView2 = juce::WebBrowserComponent::Options::WinWebView2();
    if (const auto folder = webViewDataFolder(); folder != juce::File())
    {
        folder.createDirectory();
        webView2 = webView2.withUserDataFolder (folder);
    }
    return options.withWinWebView2Options (webView2);
}

juce::File themePreferenceFile()
{
    const auto base = platform::marvaneFolder (platform::roamingAppDataFolder());
    return base == juce::File() ? juce::File() : base.getChildFile ("preferences.marvane-prefs");
}

juce::var readThemePreference()
{
    const auto file = themePreferenceFile();
    const bool dark = file != juce::File() && file.existsAsFile() && file.loadFileAsString().trim() == "dark";
    auto* answer = new juce::DynamicObject();
    answer->setProperty ("dark", dark);
    return juce::var (answer);
}

void writeThemePreference (bool dark)
{
    const auto file = themePreferenceFile();
    if (file == juce::File())
        return;
    file.getParentDirectory().createDirectory();
    file.replaceWithText (dark ? "dark" : "light", false, false, nullptr);
}

juce::WebBrowserComponent::Options ThemePreferenceBridge::attach (juce::WebBrowserComponent::Options options) const
{
    using Completion = juce::WebBrowserComponent::NativeFunctionCompletion;
    return options
        .withNativeFunction ("getThemePreference",
                             [] (const juce::Array<juce::var>&, Completion complete) { complete (readThemePreference()); })
        .withNativeFunction ("setThemePreference",
                             [] (const juce::Array<juce::var>& args, Completion complete)
                             {
                                 writeThemePreference (! args.isEmpty() && static_cast<bool> (args[0]));
                                 complete (readThemePreference());
                             });
}

} // namespace marvane::ui
