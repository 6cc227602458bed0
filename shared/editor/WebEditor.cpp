#include "shared/editor/WebEditor.h"
#include "shared/editor/LogFile.h"
#include "shared/editor/ResourceProvider.h"
#include "shared/pairing/PairingHost.h"

#if JUCE_LINUX
 #include <dlfcn.h>
 #include <csignal>
 #include <ctime>
 #include <pthread.h>
#endif

#ifndef MARVANE_SUPPORT_PAGE_URL
 #define MARVANE_SUPPORT_PAGE_URL "https://marvane.invalid/support"
#endif

namespace marvane::ui
{

juce::String supportPageAddress() { return MARVANE_SUPPORT_PAGE_URL; }

namespace
{
#if JUCE_LINUX
// The Linux web view talks to its helper process through pipes. A helper that could not start
// (or died) turns the next write into SIGPIPE, which kills a host that does not ignore it.
// While this guard lives, such a write fails with EPIPE on this thread instead, and a signal it
// raised is taken back before the host's mask returns.
class ScopedBrokenPipeGuard
{
public:
    ScopedBrokenPipeGuard()
    {
        sigemptyset (&pipeOnly);
        sigaddset (&pipeOnly, SIGPIPE);
        pthread_sigmask (SIG_BLOCK, &pipeOnly, &previous);
    }

    ~ScopedBrokenPipeGuard()
    {
        if (sigismember (&previous, SIGPIPE) == 0)
        {
            const timespec none {};
            while (sigtimedwait (&pipeOnly, nullptr, &none) == SIGPIPE)
            {
            }
        }
        pthread_sigmask (SIG_SETMASK, &previous, nullptr);
    }

private:
    sigset_t pipeOnly {}, previous {};
};
#else
struct ScopedBrokenPipeGuard
{
};
#endif

constexpr int onScreenPollMs = 100;

// Loading the web view's library into the host starts a memory scavenger thread of its script
// engine that never ends. The web view unloads that library again at shutdown, and the thread
// then runs into unmapped code and takes the host down. Held here, it stays for the process.
void keepWebViewLibrariesLoaded()
{
#if JUCE_LINUX
    static const bool kept = []
    {
        for (const char* name : { "libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0", "libgtk-3.so.0" })
            dlopen (name, RTLD_LAZY | RTLD_NODELETE);
        return true;
    }();
    juce::ignoreUnused (kept);
#endif
}

// The page's web view. Tests of the window name a script in MARVANE_EDITOR_TEST_SCRIPT; it runs
// in the page once the page has loaded, and talks to the native side as the page does.
class PageView final : public juce::WebBrowserComponent
{
public:
    using juce::WebBrowserComponent::WebBrowserComponent;

    void pageFinishedLoading (const juce::String& url) override
    {
        if (! url.startsWith (getResourceProviderRoot()))
            return;
        juce::Logger::writeToLog ("[editor] page loaded");
        const auto script = juce::SystemStats::getEnvironmentVariable ("MARVANE_EDITOR_TEST_SCRIPT", {});
        if (script.isNotEmpty())
            evaluateJavascript (asciiScript (juce::File (script).loadFileAsString()));
    }
};
} // namespace

// ---- ParameterRelays ----

namespace
{
// One relay tied to one parameter, as JUCE's web relay attachments tie them, except that a value
// set off the message thread reaches the relay when the poller finds it.
class RelayTie
{
public:
    RelayTie (juce::RangedAudioParameter& p, ParameterPoller& owner, RelayKind k)
        : parameter (p), poller (owner), kind (k), attachment (p, [this] (float value) { showValue (value); })
    {
        poller.add (attachment);
    }
    virtual ~RelayTie() { poller.remove (attachment); }

protected:
    void sendInitialUpdate()
    {
        emit (relayProperties (kind, parameter));
        attachment.sendInitialUpdate();
    }

    // Set while a value is handed to the relay: a listener call it made then (JUCE's relays
    // make none) would be an echo, not the page moving the control.
    void showValue (float value)
    {
        const juce::ScopedValueSetter<bool> settingRelay (showing, true);
        show (value);
    }

    virtual void show (float value) = 0;
    virtual void emit (const juce::var& event) = 0;

    juce::RangedAudioParameter& parameter;
    ParameterPoller& poller;
    const RelayKind kind;
    PolledParameterAttachment attachment;
    bool showing = false;

    JUCE_DECLARE_NON_COPYABLE (RelayTie)
};

// Values in the parameter's own units; a drag is one host gesture.
class SliderTie final : public RelayTie, private juce::WebSliderRelay::Listener
{
public:
    SliderTie (juce::RangedAudioParameter& p, ParameterPoller& owner, juce::WebSliderRelay& r)
        : RelayTie (p, owner, RelayKind::slider), relay (r)
    {
        sendInitialUpdate();
        relay.addListener (this);
    }
    ~SliderTie() override { relay.removeListener (this); }

private:
    void show (float value) override { relay.setValue (value); }
    void emit (const juce::var& event) override { relay.emitEvent (event); }
    void sliderValueChanged (juce::WebSliderRelay* slider) override
    {
        if (! showing)
            attachment.setValueAsPartOfGesture (slider->getValue());
    }
    void sliderDragStarted (juce::WebSliderRelay*) override { attachment.beginGesture(); }
    void sliderDragEnded (juce::WebSliderRelay*) override { attachment.endGesture(); }
    void initialUpdateRequested (juce::WebSliderRelay*) override { sendInitialUpdate(); }

    juce::WebSliderRelay& relay;
};

// On at half the range and above; each flip is a whole gesture.
class ToggleTie final : public RelayTie, private juce::WebToggleButtonRelay::Listener
{
public:
    ToggleTie (juce::RangedAudioParameter& p, ParameterPoller& owner, juce::WebToggleButtonRelay& r)
        : RelayTie (p, owner, RelayKind::toggle), relay (r)
    {
        sendInitialUpdate();
        relay.addListener (this);
    }
    ~ToggleTie() override { relay.removeListener (this); }

private:
    void show (float value) override { relay.setToggleState (value >= 0.5f); }
    void emit (const juce::var& event) override { relay.emitEvent (event); }
    void toggleStateChanged (bool on) override
    {
        if (! showing)
            attachment.setValueAsCompleteGesture (on ? 1.0f : 0.0f);
    }
    void initialUpdateRequested() override { sendInitialUpdate(); }

    juce::WebToggleButtonRelay& relay;
};

// The page works in the normalised value; each choice is a whole gesture.
class ComboBoxTie final : public RelayTie, private juce::WebComboBoxRelay::Listener
{
public:
    ComboBoxTie (juce::RangedAudioParameter& p, ParameterPoller& owner, juce::WebComboBoxRelay& r)
        : RelayTie (p, owner, RelayKind::comboBox), relay (r)
    {
        sendInitialUpdate();
        relay.addListener (this);
    }
    ~ComboBoxTie() override { relay.removeListener (this); }

private:
    void show (float value) override { relay.setValue (parameter.convertTo0to1 (value)); }
    void emit (const juce::var& event) override { relay.emitEvent (event); }
    void valueChanged (float normalised) override
    {
        if (! showing)
            attachment.setValueAsCompleteGesture (parameter.convertFrom0to1 (normalised));
    }
    void initialUpdateRequested() override { sendInitialUpdate(); }

    juce::WebComboBoxRelay& relay;
};
} // namespace

struct ParameterRelays::Entry
{
    Row row;
    std::unique_ptr<juce::WebSliderRelay> slider;
    std::unique_ptr<juce::WebToggleButtonRelay> toggle;
    std::unique_ptr<juce::WebComboBoxRelay> comboBox;
    std::unique_ptr<RelayTie> tie;
};

ParameterRelays::ParameterRelays (const std::vector<Row>& rows)
{
    for (const auto& row : rows)
    {
        auto entry = std::make_unique<Entry>();
        entry->row = row;
        switch (row.kind)
        {
            case Kind::slider: entry->slider = std::make_unique<juce::WebSliderRelay> (row.name); break;
            case Kind::toggle: entry->toggle = std::make_unique<juce::WebToggleButtonRelay> (row.name); break;
            case Kind::comboBox: entry->comboBox = std::make_unique<juce::WebComboBoxRelay> (row.name); break;
        }
        entries.push_back (std::move (entry));
    }
}

ParameterRelays::~ParameterRelays()
{
    detach();
    while (! entries.empty())
        entries.pop_back();
}

juce::WebBrowserComponent::Options ParameterRelays::addTo (juce::WebBrowserComponent::Options options) const
{
    for (const auto& e : entries)
    {
        if (e->slider)
            options = options.withOptionsFrom (*e->slider);
        else if (e->toggle)
            options = options.withOptionsFrom (*e->toggle);
        else if (e->comboBox)
            options = options.withOptionsFrom (*e->comboBox);
    }
    return options;
}

void ParameterRelays::attach (juce::AudioProcessorValueTreeState& parameters)
{
    for (auto& e : entries)
    {
        auto* parameter = parameters.getParameter (e->row.parameterId);
        if (parameter == nullptr || e->tie != nullptr)
            continue;
        if (e->slider)
            e->tie = std::make_unique<SliderTie> (*parameter, poller, *e->slider);
        else if (e->toggle)
            e->tie = std::make_unique<ToggleTie> (*parameter, poller, *e->toggle);
        else if (e->comboBox)
            e->tie = std::make_unique<ComboBoxTie> (*parameter, poller, *e->comboBox);
    }
    poller.start();
}

void ParameterRelays::detach()
{
    poller.stop();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        (*it)->tie.reset();
}

const juce::WebSliderRelay* ParameterRelays::findSlider (const juce::String& name) const
{
    for (const auto& e : entries)
        if (e->slider != nullptr && name == e->row.name)
            return e->slider.get();
    return nullptr;
}

int ParameterRelays::attachedCount() const noexcept
{
    int n = 0;
    for (const auto& e : entries)
        n += e->tie != nullptr ? 1 : 0;
    return n;
}

// ---- WebEditor ----

WebEditor::WebEditor (juce::AudioProcessor& audioProcessor, WebEditorSetup s, std::function<void (Sink)> sinkSetter)
    : juce::AudioProcessorEditor (audioProcessor),
      setup (std::move (s)),
      updateBridge (setup.updateKey, releaseVersion, [this] { emitToPage ("updateChecked", juce::var()); }),
      relays (setup.relays),
      setEditorSink (std::move (sinkSetter))
{
    openLogFile (setup.productName);
    setWantsKeyboardFocus (false);
    setOpaque (true);
}

WebEditor::~WebEditor()
{
    stopTimer();
    // No snapshot may reach a web view that is going away.
    attachToPublisher (false);
    relays.detach();
    if (webView != nullptr)
    {
        const ScopedBrokenPipeGuard guard;
        removeChildComponent (webView.get());
        webView.reset();
    }
}

juce::WebBrowserComponent::Options WebEditor::beginOptions() const
{
    auto o = relays.addTo (Options()).withResourceProvider (makeResourceProvider (setup.resources, setup.resourceCount));
    return withCommonOptions (std::move (o), setup.productName, buildVersionText);
}

juce::WebBrowserComponent::Options WebEditor::addSharedFunctions (Options o)
{
    o = o.withNativeFunction ("setFocusGuard",
                              [] (const NativeArguments& args, NativeCompletion complete)
                              {
                                  // The page tells whether a text field has focus; the window
                                  // never takes keyboard focus, so there is nothing to keep.
                                  [[maybe_unused]] const bool guarded = ! args.isEmpty() && static_cast<bool> (args[0]);
                                  complete (juce::var());
                              });
    o = updateBridge.attach (std::move (o));
    return o.withNativeFunction ("openSupportPage",
                                 [] (const NativeArguments&, NativeCompletion complete)
                                 {
                                     const juce::URL address (supportPageAddress());
                                     complete (address.getScheme() == "https" && address.launchInDefaultBrowser());
                                 });
}

void WebEditor::start (Options builtOptions, Sizes sizes)
{
    options = std::move (builtOptions);
    if (setup.parameters != nullptr)
        relays.attach (*setup.parameters);

    setResizable (true, sizes.cornerResizer);
    setResizeLimits (sizes.minWidth, sizes.minHeight, sizes.maxWidth, sizes.maxHeight);
    setSize (sizes.width, sizes.height);
    // The host shows the window after building it (visibilityChanged attaches then); a window
    // built and never shown, as a validator does, leaves the publisher alone.
    attachToPublisher (isVisible());

    started = true;
    startWebViewIfOnScreen();
    if (webView == nullptr && ! failed)
        startTimer (onScreenPollMs);
}

void WebEditor::startWebViewIfOnScreen()
{
    if (! started || webView != nullptr || failed || ! isShowing()
        || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return;
    stopTimer();

    keepWebViewLibrariesLoaded();
    const ScopedBrokenPipeGuard guard;
    auto view = std::make_unique<PageView> (withAsciiAnswers (options));
#if JUCE_LINUX
    // A running helper shows its window as the web view's only child.
    if (view->getNumChildComponents() == 0)
    {
        failed = true;
        juce::Logger::writeToLog ("[editor] the web view could not start - the page is not shown");
        repaint();
        return;
    }
#endif
    webView = std::move (view);
    webView->setWantsKeyboardFocus (false);
    webView->setBounds (getLocalBounds());
    addAndMakeVisible (webView.get());
    if (resizableCorner != nullptr)
        resizableCorner->toFront (false); // the corner stays above the page
    webView->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
    juce::Logger::writeToLog ("[editor] web view started");
}

void WebEditor::timerCallback() { startWebViewIfOnScreen(); }

void WebEditor::emitToPage (const juce::Identifier& eventId, const juce::var& payload)
{
    if (webView == nullptr)
        return;
    const ScopedBrokenPipeGuard guard;
    webView->emitEventIfBrowserIsVisible (eventId, asciiJson (payload));
}

void WebEditor::attachToPublisher (bool attach)
{
    if (! setEditorSink)
        return;
    if (attach)
        setEditorSink ([this] (const juce::String& id, const juce::var& payload, bool) { emitToPage (id, payload); });
    else
        setEditorSink (Sink());
}

void WebEditor::visibilityChanged()
{
    startWebViewIfOnScreen();
    const bool visible = isVisible();
    if ((webView != nullptr && webView->isShowing()) || ! visible)
        emitToPage ("visibility", visible);
    if (started)
        attachToPublisher (visible);
}

void WebEditor::parentHierarchyChanged() { startWebViewIfOnScreen(); }

void WebEditor::resized()
{
    if (webView != nullptr)
        webView->setBounds (getLocalBounds());
}

void WebEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
    if (failed)
    {
        g.setColour (juce::Colours::white);
        g.drawFittedText (setup.productName + "\nThe system web view could not start, so the page cannot be shown.",
                          getLocalBounds().reduced (20), juce::Justification::centred, 4);
    }
}

} // namespace marvane::ui
