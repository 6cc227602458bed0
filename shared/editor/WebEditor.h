#pragma once

#include "shared/editor/RelayProperties.h"
#include "shared/editor/UpdateCheck.h"
#include "shared/editor/WebUiResources.h"
#include "shared/editor/WebViewOptions.h"
#include "shared/engine/PolledParameterAttachment.h"
#include "shared/pairing/GestureBridge.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>
#include <vector>

namespace marvane::ui
{

// This build's release version, compared against the release manifest.
inline constexpr const char* releaseVersion = "0.1.4";

// The product's support page, a setting of the build (MARVANE_SUPPORT_PAGE_URL).
juce::String supportPageAddress();

/** The page-side controls of one editor and their ties to the processor's parameters. Each
    tie does what JUCE's web relay attachments do (the same relay events, gestures and value
    conversions), but host automation on the audio thread reaches the relay through a poll on
    the message thread while the ties stand, never through a message posted from the audio
    thread. Message thread only. */
class ParameterRelays
{
public:
    using Kind = RelayKind;

    struct Row
    {
        const char* name;        // the page's name of the control
        Kind kind;
        const char* parameterId; // the processor's parameter id
    };

    explicit ParameterRelays (const std::vector<Row>& rows);
    ~ParameterRelays();

    /** Each relay adds its event listener and its name to the page's initialisation data, in
        table order. */
    juce::WebBrowserComponent::Options addTo (juce::WebBrowserComponent::Options options) const;

    /** Ties each relay to its parameter and starts polling them; a parameter the tree does not
        have leaves its relay unattached. */
    void attach (juce::AudioProcessorValueTreeState& parameters);

    /** Stops polling and drops the ties, last first. */
    void detach();

    int attachedCount() const noexcept;

    /** Hands each relay the value its parameter moved to off the message thread (the timer does
        this while the ties stand). */
    void pollNow() { poller.pollNow(); }

    /** The slider relay the page knows by that name, if any. */
    const juce::WebSliderRelay* findSlider (const juce::String& name) const;

private:
    struct Entry;
    std::vector<std::unique_ptr<Entry>> entries;
    ParameterPoller poller;

    JUCE_DECLARE_NON_COPYABLE (ParameterRelays)
};

/** What differs between the products' windows, besides their own native functions. */
struct WebEditorSetup
{
    juce::String productName;         // upper-case product word: log file, page title
    juce::String updateKey;           // the product's key in the release manifest
    const WebUiResource* resources = nullptr;
    size_t resourceCount = 0;
    std::vector<ParameterRelays::Row> relays;
    juce::AudioProcessorValueTreeState* parameters = nullptr;
};

/** The plug-in window every product shares: one web view showing the product's page, wired to
    the processor through parameter relays, native functions and events.

    The web view starts only once the window is on screen: a host or validator that creates the
    editor without showing it (or without a display) starts no web helper. When the helper
    cannot start, the window says so instead of showing the page.

    The product's editor derives from this class, adds its own native functions between
    beginOptions() and finishOptions(), and calls start() at the end of its constructor. */
class WebEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    using Options = juce::WebBrowserComponent::Options;
    using NativeCompletion = juce::WebBrowserComponent::NativeFunctionCompletion;
    using NativeArguments = juce::Array<juce::var>;
    using Sink = std::function<void (const juce::String&, const juce::var&, bool)>;

    ~WebEditor() override;

    /** Sends an event to the page; dropped while the web view is hidden or not started. */
    void emitToPage (const juce::Identifier& eventId, const juce::var& payload);

    /** true: the processor's publisher feeds this page; false: it stops doing so. */
    void attachToPublisher (bool attach);

    /** The options the web view is (or will be) built with. */
    const Options& getOptions() const noexcept { return options; }

    /** The web view, once it runs. */
    juce::WebBrowserComponent* getWebView() const noexcept { return webView.get(); }

    /** Whether the web view was tried and its helper could not start. */
    bool webViewFailed() const noexcept { return failed; }

    UpdateBridge& getUpdateBridge() noexcept { return updateBridge; }
    const ParameterRelays& getRelays() const noexcept { return relays; }
    ParameterRelays& getRelays() noexcept { return relays; }

    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void resized() override;
    void paint (juce::Graphics&) override;

protected:
    struct Sizes
    {
        int width, height;
        int minWidth, minHeight, maxWidth, maxHeight;
        bool cornerResizer;
    };

    /** setEditorSink installs or clears (an empty sink) the publisher's editor sink. */
    WebEditor (juce::AudioProcessor& audioProcessor, WebEditorSetup setup, std::function<void (Sink)> setEditorSink);

    /** Relays, resource provider and the common options ("logToHost", initialisation values). */
    Options beginOptions() const;

    /** The shared services after the product's own functions: "setFocusGuard", the update
        check with "openSupportPage", "pairingInfo", the theme preference. */
    template <typename PairingHostType>
    Options finishOptions (Options o, const PairingHostType& pairingHost)
    {
        return themeBridge.attach (pairingHost.attach (addSharedFunctions (std::move (o))));
    }

    /** Ties the relays to the parameters, sets the sizes and limits, attaches the publisher when
        already shown, and starts the web view when the window is already on screen. */
    void start (Options builtOptions, Sizes sizes);

private:
    Options addSharedFunctions (Options o);
    void startWebViewIfOnScreen();
    void timerCallback() override;

    const WebEditorSetup setup;
    UpdateBridge updateBridge;
    ThemePreferenceBridge themeBridge;
    ParameterRelays relays;
    Options options;
    std::unique_ptr<juce::WebBrowserComponent> webView;
    std::function<void (Sink)> setEditorSink;
    bool started = false;
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebEditor)
};

/** Adds "setEditorSize": the page asks for a window size (width, height); it is clamped to the
    editor's limits and applied when both are at least 1. Fewer than two arguments change
    nothing. Answers null: an undefined value would reach the page as text its JSON reader
    refuses, and the page's call would never settle. */
template <typename Editor>
juce::WebBrowserComponent::Options withEditorResizing (juce::WebBrowserComponent::Options options, Editor& editor)
{
    return options.withNativeFunction (
        "setEditorSize",
        [&editor] (const juce::Array<juce::var>& args, juce::WebBrowserComponent::NativeFunctionCompletion complete)
        {
            if (args.size() >= 2)
            {
                auto width = static_cast<int> (args[0]);
                auto height = static_cast<int> (args[1]);
                if (auto* limits = editor.getConstrainer())
                {
                    width = juce::jlimit (limits->getMinimumWidth(), limits->getMaximumWidth(), width);
                    height = juce::jlimit (limits->getMinimumHeight(), limits->getMaximumHeight(), height);
                }
                if (width >= 1 && height >= 1)
                    editor.setBounds (editor.getX(), editor.getY(), width, height);
            }
            complete (juce::var());
        });
}

/** The page's touches in the window: a flat array [id, phase, x, y, ...] of at most 128 groups;
    a trailing incomplete group and groups with a phase outside 0..3 are skipped. Format gives the
    coordinate conversion (the phone's); push hands each touch on (false when the ring is full,
    which the ring counts). Allocates nothing. */
template <typename Gesture, typename Format, typename Push>
void pushEditorGestures (const juce::var& batch, Push&& push)
{
    const auto* list = batch.getArray();
    if (list == nullptr)
        return;
    const int groups = juce::jmin (list->size() / 4, 128);
    for (int g = 0; g < groups; ++g)
    {
        const auto phase = net::gestureInteger (list->getReference (4 * g + 1));
        if (! phase || static_cast<std::uint32_t> (*phase) >= 4)
            continue;
        Gesture gesture;
        gesture.id = static_cast<std::uint32_t> (net::gestureInteger (list->getReference (4 * g)).value_or (0));
        gesture.phase = static_cast<std::uint8_t> (*phase);
        gesture.x = Format::coordinate (list->getReference (4 * g + 2));
        gesture.y = Format::coordinate (list->getReference (4 * g + 3));
        push (gesture);
    }
}

} // namespace marvane::ui
