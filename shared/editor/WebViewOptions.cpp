/*
 * Assembles the options an editor's web page is created with, and keeps the light or dark choice
 * on disk. withCommonOptions and ThemePreferenceBridge::attach each take options by value and
 * return them extended, so either may come first. withAsciiAnswers wraps just the functions,
 * scripts and values already present, so it has to come last. The theme has no copy in memory:
 * both native functions go through the file on each call.
 */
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
                                           // The arguments are level, then text, and either may be
                                           // missing: an empty call is logged at level "log", and
                                           // ["warn"] alone gives "[page:warn] " with no text.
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
    // The WebView2 options start from a fresh value, so they replace any that the caller had
    // already set.
    return options.withWinWebView2Options (webView2);
}

namespace
{
// Writes its value's JSON instead of its own, with ASCII escapes. JUCE's JSON writer asks each
// object to write itself, so this object stands for any value in a message to the page.
class AsciiJson final : public juce::DynamicObject
{
public:
    explicit AsciiJson (juce::var v) : value (v.isUndefined() ? juce::var() : std::move (v)) {}

    void writeAsJSON (juce::OutputStream& out, const juce::JSON::FormatOptions& format) override
    {
        juce::JSON::writeToStream (out, value, format.withEncoding (juce::JSON::Encoding::ascii));
    }

private:
    juce::var value;
};
} // namespace

// The reference-counted wrapper lives as long as a var holds it. It is for sending only: C++ code
// that asks the result for a property finds none, since the value shows in its JSON alone.
juce::var asciiJson (juce::var value) { return juce::var (new AsciiJson (std::move (value))); }

// A setting that is not read from the source and set again here is absent from the result, so an
// option newly used elsewhere needs its own step in this function.
juce::WebBrowserComponent::Options withAsciiAnswers (const juce::WebBrowserComponent::Options& from)
{
    using Options = juce::WebBrowserComponent::Options;
    // Options keeps its functions private: a copy with other functions is built from its parts.
    auto o = Options()
                 .withBackend (from.getBackend())
                 .withUserAgent (from.getUserAgent())
                 .withWinWebView2Options (from.getWinWebView2BackendOptions())
                 .withAppleWkWebViewOptions (from.getAppleWkWebViewOptions())
                 .withNativeIntegrationEnabled (from.getNativeIntegrationsEnabled())
                 .withResourceProvider (from.getResourceProvider(), from.getAllowedOrigin());
    if (from.keepsPageLoadedWhenBrowserIsHidden())
        o = o.withKeepPageLoadedWhenBrowserIsHidden();
    // function and complete are captured by copy, so the answer may come after this call has
    // returned and the source options are gone.
    for (const auto& [name, function] : from.getNativeFunctions())
        o = o.withNativeFunction (name,
                                  [function] (const juce::Array<juce::var>& args,
                                              juce::WebBrowserComponent::NativeFunctionCompletion complete)
                                  { function (args, [complete] (const juce::var& answer) { complete (asciiJson (answer)); }); });
    for (const auto& [id, listener] : from.getEventListeners())
        o = o.withEventListener (id, listener);
    for (const auto& script : from.getUserScripts())
        o = o.withUserScript (asciiScript (script));
    // Only values are wrapped; names go in as given and so need to be ASCII already.
    for (const auto& [name, value] : from.getInitialisationData())
        o = o.withInitialisationData (name, asciiJson (value));
    for (auto* listener : from.getLifetimeListeners())
        o = o.withWebViewLifetimeListener (listener);
    return o;
}

juce::String asciiScript (const juce::String& script)
{
    juce::String out;
    out.preallocateBytes (script.getNumBytesAsUTF8());
    for (auto p = script.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c < 128)
        {
            out += juce::String::charToString (c);
            continue;
        }
        // Beyond the basic plane JavaScript reads a pair of UTF-16 escapes.
        juce::CharPointer_UTF16::CharType units[3] {};
        juce::CharPointer_UTF16 (units).write (c);
        // The unit type can be signed, and 0xD83D would then widen to ffffd83d; going through
        // uint16_t keeps it at four digits. Padding turns e9 into 00e9.
        for (int i = 0; i < 2 && units[i] != 0; ++i)
            out << "\\u" << juce::String::toHexString (static_cast<int> (static_cast<uint16_t> (units[i]))).paddedLeft ('0', 4);
    }
    return out;
}

juce::File themePreferenceFile()
{
    const auto base = platform::marvaneFolder (platform::roamingAppDataFolder());
    return base == juce::File() ? juce::File() : base.getChildFile ("preferences.marvane-prefs");
}

juce::var readThemePreference()
{
    const auto file = themePreferenceFile();
    // Just the exact lower-case word counts, once surrounding space is trimmed, so a missing file,
    // an empty one or any other text reads as light.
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
    // JUCE writes a temporary file and then puts it in place of the old one, so another instance
    // reading meanwhile gets a whole word.
    file.replaceWithText (dark ? "dark" : "light", false, false, nullptr);
}

// The lambdas capture nothing, so the returned options stay usable after the bridge is gone.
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
                                 // Answers with what the file now holds, not with what was asked:
                                 // with no roaming folder, a request for dark is answered with
                                 // false.
                                 complete (readThemePreference());
                             });
}

} // namespace marvane::ui
