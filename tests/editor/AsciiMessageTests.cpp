// What the editor hands the web view for the page: ASCII only, reading as the same values. The
// Linux web view drops any message with a non-ASCII character; the plug-in-level editor tests
// send such text both ways through the real page.
#include "shared/editor/WebViewOptions.h"

#include <gtest/gtest.h>

using namespace marvane;

namespace
{
bool isAscii (const juce::String& text)
{
    // Steps through whole characters, not bytes, so one beyond 127 counts once however many bytes
    // it takes.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (p.getAndAdvance() >= 128)
            return false;
    return true;
}

// As JUCE's web view writes a native call's answer: inside its completion object.
juce::String asCompletion (const juce::var& answer)
{
    // The var made in the return statement takes ownership of this object and frees it when the
    // text has been written.
    auto* event = new juce::DynamicObject();
    event->setProperty ("promiseId", 7);
    event->setProperty ("result", answer);
    return juce::JSON::toString (juce::var (event), true);
}

juce::var withName (const juce::String& name)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("name", name);
    o->setProperty ("tags", juce::Array<juce::var> { "Maq\xc4\x81m", 3 });
    return o;
}
} // namespace

TEST (AsciiMessages, AnswersAndEventsReadAsTheSameValuesInAsciiJson)
{
    // Holds characters of two, three and four UTF-8 bytes. The last lies beyond U+FFFF and needs
    // two escapes in JSON.
    const auto text = juce::String::fromUTF8 ("Th\xc3\xa9 scale \xc2\xb7 \xe2\x86\x97 \xf0\x9f\x98\x80");
    const juce::var values[] = { text, juce::Array<juce::var> { text, 1.5 }, withName (text), juce::var(), 42, true };
    for (const auto& v : values)
    {
        const auto written = asCompletion (ui::asciiJson (v));
        EXPECT_TRUE (isAscii (written)) << written;
        // Being ASCII isn't enough: the answer is parsed again and must give the value that went
        // in, so an escape written twice would fail.
        EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (written)["result"], true), juce::JSON::toString (v, true)) << written;
    }
    // An undefined answer would reach the page as text its JSON reader refuses.
    EXPECT_EQ (asCompletion (ui::asciiJson (juce::var::undefined())), "{\"promiseId\": 7, \"result\": null}");
    // U+1F600 becomes a surrogate pair: less 0x10000 it is 0xF600, whose upper ten bits give d83d
    // and lower ten de00. The page's script reads the pair as the one character again.
    EXPECT_EQ (ui::asciiScript (juce::String::fromUTF8 ("log('\xc3\xa9\xf0\x9f\x98\x80');")), "log('\\u00e9\\ud83d\\ude00');");
}

TEST (AsciiMessages, OptionsKeepEveryPartWithTheirAnswersInAsciiJson)
{
    int listened = 0;
    // Sets the options one by one so that each can be looked for after rebuilding. pluginName is
    // given twice on purpose: both entries must survive, in this order.
    const auto original = juce::WebBrowserComponent::Options()
                              .withNativeIntegrationEnabled()
                              .withKeepPageLoadedWhenBrowserIsHidden()
                              .withUserAgent ("agent")
                              .withResourceProvider ([] (const juce::String& path)
                                                     {
                                                         return path == "/x" ? std::optional (juce::WebBrowserComponent::Resource {})
                                                                             : std::nullopt;
                                                     })
                              .withNativeFunction ("echo", [] (const juce::Array<juce::var>& args, auto complete) { complete (args[0]); })
                              .withNativeFunction ("nothing", [] (const juce::Array<juce::var>&, auto complete) { complete (juce::var()); })
                              .withEventListener ("ev", [&listened] (const juce::var&) { ++listened; })
                              .withUserScript (juce::String::fromUTF8 ("var s = '\xc3\xa9';"))
                              .withInitialisationData ("pluginName", juce::String::fromUTF8 ("Z\xc3\xa9"))
                              .withInitialisationData ("pluginName", "second");
    const auto rebuilt = ui::withAsciiAnswers (original);

    EXPECT_TRUE (rebuilt.getNativeIntegrationsEnabled());
    EXPECT_TRUE (rebuilt.keepsPageLoadedWhenBrowserIsHidden());
    EXPECT_EQ (rebuilt.getUserAgent(), "agent");
    // Fatal if there is no provider, because calling an empty function would throw.
    ASSERT_TRUE (rebuilt.getResourceProvider());
    EXPECT_TRUE (rebuilt.getResourceProvider() ("/x").has_value());
    EXPECT_FALSE (rebuilt.getResourceProvider() ("/y").has_value());

    ASSERT_EQ (rebuilt.getNativeFunctions().size(), 2u);
    const auto text = juce::String::fromUTF8 ("caf\xc3\xa9");
    juce::var answer;
    // The completion stores what the rebuilt function hands over, which stands in for the web
    // view. Wrapped as JUCE would write it, the accented letter must come out as an escape.
    rebuilt.getNativeFunctions().at ("echo") ({ text }, [&answer] (const juce::var& v) { answer = v; });
    EXPECT_EQ (asCompletion (answer), "{\"promiseId\": 7, \"result\": \"caf\\u00e9\"}");

    ASSERT_EQ (rebuilt.getEventListeners().size(), 1u);
    // Calling the listener directly shows that the rebuilt options hold the caller's own callback,
    // since the counter it captured goes up.
    rebuilt.getEventListeners()[0].second (juce::var());
    EXPECT_EQ (listened, 1);

    EXPECT_EQ (rebuilt.getUserScripts(), juce::StringArray ("var s = '\\u00e9';"));
    const auto& data = rebuilt.getInitialisationData();
    ASSERT_EQ (data.size(), 2u);
    EXPECT_EQ (data[0].first, "pluginName");
    // Initialisation data is escaped as well, since it reaches the page along with the scripts and
    // not as an answer.
    EXPECT_EQ (juce::JSON::toString (data[0].second), "\"Z\\u00e9\"");
    EXPECT_EQ (juce::JSON::toString (data[1].second), "\"second\"");
}
