/*
 * Tests how phone control events become changes of plugin parameters and how parameter changes are
 * sent back as JSON texts. An event enters through the bridge's relayHandler and waits on the
 * message thread until the test pumps it; PairingParameters then applies it, and an echo leaves
 * through bridge.send, which the tests replace with a recorder. Fixture joins these parts around a
 * small processor with one parameter of each kind, while GestureCounter watches what the host
 * would be told. The last tests cover relays destroyed with events still queued, and a flood of
 * events.
 */
#include "PairingTestSupport.h"

#include "shared/pairing/PairingParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

using marvane::net::PairingBridge;
using marvane::ui::ControlBinding;
using marvane::ui::PairingParameters;
using namespace marvane::test;

namespace
{
// A processor with no audio, editor or programs of its own; the overrides are the minimum JUCE
// demands. Its state tree holds the parameters under test.
struct TestProcessor : juce::AudioProcessor
{
    TestProcessor() : state (*this, nullptr, "TEST", layout()) {}

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        // Added first, so its parameter index is 0. The range 0 to 11 has 12 whole values, which
        // the numSteps check below relies on.
        l.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "STEP", 1 }, "Step", 0, 11, 0));
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "CONT", 1 }, "Continuous",
                                                            juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f));
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "TOG", 1 }, "Toggle", false));
        // Three choices lie at 0, 0.5 and 1 on the normalised scale, the scale on which combo box
        // values travel.
        l.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "MODE", 1 }, "Mode",
                                                             juce::StringArray { "a", "b", "c" }, 0));
        return l;
    }

    const juce::String getName() const override { return "TEST"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState state;
};

// Counts the host gestures and value changes of one parameter.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // Registers itself with the parameter, which must outlive the counter because the destructor
    // unregisters it.
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override { ++changes; }
    // The conditional picks which counter to raise: begins when a gesture starts, ends when it
    // stops.
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0, changes = 0;
};

// The leading number selects the kind of control: 0 slider, 1 toggle, 2 combo box. The last row
// names a parameter the processor does not have, to exercise the log message.
constexpr ControlBinding rows[] = {
    { 0, "step", "STEP" },
    { 0, "continuous", "CONT" },
    { 1, "toggle", "TOG" },
    { 2, "mode", "MODE" },
    { 0, "step", "CONT" }, // a second row for the same control: the first row wins
    { 0, "missing", "NOPE" },
};

struct Fixture
{
    // Without an isLive function the fixture still gets its echoes, which most tests here count
    // on.
    explicit Fixture (std::function<bool()> isLive = {}) : parameters (bridge, std::move (isLive))
    {
        bridge.send = [this] (const std::string& t) { sent.push_back (t); };
        // Captures only what bind logs, since the capture ends with this constructor.
        LogCapture log;
        parameters.bind (processor.state, rows, std::size (rows));
        bindLog = log.lines();
    }

    void event (PairingBridge::ControlKind kind, const char* name, const char* type, juce::var value = {})
    {
        // The handler only posts the event, so it takes effect during the pump that follows.
        bridge.relayHandler ({ kind, name, type, value });
        pumpPending();
    }

    // Gives the plain value, such as 0 to 11 for STEP, not the normalised one. The id must exist,
    // because the pointer is dereferenced unchecked.
    float value (const char* id) const { return processor.state.getRawParameterValue (id)->load(); }
    juce::RangedAudioParameter& param (const char* id) { return *processor.state.getParameter (id); }

    // The processor and the bridge are declared before parameters, so the relays are destroyed
    // while both still exist.
    TestProcessor processor;
    PairingBridge bridge;
    PairingParameters parameters;
    std::vector<std::string> sent, bindLog;
};

using Kind = PairingBridge::ControlKind;
} // namespace

TEST (PairingParameters, BindDeclaresControlsAndLogsMissingParameters)
{
    Fixture f;
    // The duplicate row is still declared, hence "step" twice, but the lookup below resolves it to
    // STEP from the first row. The row with the missing parameter is not declared at all.
    EXPECT_EQ (f.bridge.sliders, juce::StringArray ({ "step", "continuous", "step" }));
    EXPECT_EQ (f.bridge.toggles, juce::StringArray ({ "toggle" }));
    EXPECT_EQ (f.bridge.comboBoxes, juce::StringArray ({ "mode" }));
    EXPECT_EQ (f.bindLog, std::vector<std::string> { "[pair] no parameter NOPE for relay missing" });
    // The lookup key is the event name used on the wire: a prefix for the kind followed by the
    // control name.
    ASSERT_NE (f.parameters.findControl ("__juce__sliderstep"), nullptr);
    EXPECT_EQ (&f.parameters.findControl ("__juce__sliderstep")->getParameter(), &f.param ("STEP"));
}

TEST (PairingParameters, InitialUpdateSendsPropertiesThenValue)
{
    Fixture f;
    f.event (Kind::slider, "step", "requestInitialUpdate");
    f.event (Kind::slider, "continuous", "requestInitialUpdate");
    f.event (Kind::toggle, "toggle", "requestInitialUpdate");
    f.event (Kind::comboBox, "mode", "requestInitialUpdate");
    // Four requests with two messages each: even positions hold the properties, odd ones the
    // value.
    ASSERT_EQ (f.sent.size(), 8u);

    const auto stepProps = payloadOf (f.sent[0]);
    EXPECT_EQ (parseJson (f.sent[0])["e"].toString(), "__juce__sliderstep");
    // The lists are compared in order, so a reordered property fails as well.
    EXPECT_EQ (keysOf (stepProps), juce::StringArray ({ "eventType", "name", "parameterIndex", "start", "end", "skew",
                                                         "label", "interval", "numSteps" }));
    EXPECT_EQ (stepProps["eventType"].toString(), "propertiesChanged");
    EXPECT_EQ (stepProps["name"].toString(), "Step");
    EXPECT_EQ (static_cast<int> (stepProps["parameterIndex"]), 0);
    EXPECT_EQ (static_cast<int> (stepProps["numSteps"]), 12);
    EXPECT_EQ (payloadOf (f.sent[1])["eventType"].toString(), "valueChanged");
    EXPECT_EQ (static_cast<double> (payloadOf (f.sent[1])["value"]), 0.0);

    // A continuous parameter has no real step count; this is the largest int, which JUCE reports
    // by default.
    EXPECT_EQ (static_cast<int> (payloadOf (f.sent[2])["numSteps"]), 2147483647);

    EXPECT_EQ (keysOf (payloadOf (f.sent[4])), juce::StringArray ({ "eventType", "name", "parameterIndex" }));
    // The value must be a JSON true or false, not 0 or 1.
    EXPECT_TRUE (payloadOf (f.sent[5])["value"].isBool());

    EXPECT_EQ (juce::JSON::toString (payloadOf (f.sent[6])["choices"], true), R"(["a", "b", "c"])");
    EXPECT_EQ (parseJson (f.sent[7])["e"].toString(), "__juce__comboBoxmode");
}

TEST (PairingParameters, ValuesAreCheckedClampedAndEchoed)
{
    struct Case
    {
        Kind kind;
        const char* name;
        const char* id;
        juce::var sentValue;
        float expectedValue;    // parameter value afterwards
        const char* echo;       // the echoed value as JSON, or nullptr for no change
    };
    // Sliders send plain values, combo boxes normalised ones. A step of 20 is held to 11; mode 0.5
    // becomes 0.5 * 2 = index 1; mode 7 is held to 1.0, which is index 2. Text, and for sliders
    // also booleans and infinity, leave the parameter as it was.
    const Case cases[] = {
        { Kind::slider, "step", "STEP", 20, 11.0f, "11.0" },
        { Kind::slider, "step", "STEP", -3.5, 0.0f, nullptr }, // already 0: no change, no echo
        { Kind::slider, "step", "STEP", 4, 4.0f, "4.0" },
        { Kind::slider, "step", "STEP", "2", 0.0f, nullptr },
        { Kind::slider, "step", "STEP", true, 0.0f, nullptr },
        { Kind::slider, "step", "STEP", std::numeric_limits<double>::infinity(), 0.0f, nullptr },
        { Kind::comboBox, "mode", "MODE", 0.5, 1.0f, "0.5" },
        { Kind::comboBox, "mode", "MODE", 7, 2.0f, "1.0" },
        { Kind::comboBox, "mode", "MODE", "2", 0.0f, nullptr },
        { Kind::toggle, "toggle", "TOG", true, 1.0f, "true" },
        { Kind::toggle, "toggle", "TOG", 1, 1.0f, "true" },
        { Kind::toggle, "toggle", "TOG", "yes", 0.0f, nullptr }, // off already
    };
    for (const auto& c : cases)
    {
        // A new fixture per case starts each parameter from 0 or off, so no case depends on the
        // one before it.
        Fixture f;
        GestureCounter gestures (f.param (c.id));
        f.event (c.kind, c.name, "valueChanged", c.sentValue);
        EXPECT_FLOAT_EQ (f.value (c.id), c.expectedValue) << c.name << " " << c.sentValue.toString();
        if (c.echo == nullptr)
        {
            EXPECT_TRUE (f.sent.empty()) << c.name << " " << c.sentValue.toString();
            continue;
        }
        ASSERT_EQ (f.sent.size(), 1u) << c.name;
        EXPECT_EQ (payloadOf (f.sent[0])["eventType"].toString(), "valueChanged");
        // The expected text is parsed and written again, so both sides have the same number
        // formatting and only value and type count.
        EXPECT_EQ (juce::JSON::toString (payloadOf (f.sent[0])["value"]), juce::JSON::toString (juce::JSON::fromString (c.echo)))
            << c.name << " " << c.sentValue.toString();
        // Toggles and combo boxes are complete gestures; a slider value outside a drag is not bracketed.
        EXPECT_EQ (gestures.begins, c.kind == Kind::slider ? 0 : 1) << c.name;
        EXPECT_EQ (gestures.ends, gestures.begins);
    }
}

TEST (PairingParameters, DragIsOneGestureAndStrayOrLeftOpenGesturesAreHandled)
{
    Fixture f;
    GestureCounter gestures (f.param ("STEP"));

    // An end without a start must not reach the host, where gestures have to come in pairs.
    f.event (Kind::slider, "step", "sliderDragEnded"); // no drag open: ignored
    EXPECT_EQ (gestures.ends, 0);

    f.event (Kind::slider, "step", "sliderDragStarted");
    f.event (Kind::slider, "step", "sliderDragStarted");
    f.event (Kind::slider, "step", "valueChanged", 2);
    f.event (Kind::slider, "step", "valueChanged", 5);
    f.event (Kind::slider, "step", "sliderDragEnded");
    f.event (Kind::slider, "step", "sliderDragEnded");
    // The repeated start and the repeated end are both swallowed, leaving one pair around the two
    // value changes.
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_EQ (gestures.changes, 2);
    EXPECT_FLOAT_EQ (f.value ("STEP"), 5.0f);

    // A phone that goes in the middle of a drag leaves no gesture open in the host.
    f.event (Kind::slider, "step", "sliderDragStarted");
    // Checked first because calling an empty std::function throws. The handler was put in place by
    // bind.
    ASSERT_TRUE (f.bridge.relaySessionEnded != nullptr);
    f.bridge.relaySessionEnded();
    pumpPending();
    // The counters run on from the first drag, so 2 means one more begin and one more end.
    EXPECT_EQ (gestures.begins, 2);
    EXPECT_EQ (gestures.ends, 2);

    // Drag events mean nothing for toggles and combo boxes.
    GestureCounter toggleGestures (f.param ("TOG"));
    f.event (Kind::toggle, "toggle", "sliderDragStarted");
    EXPECT_EQ (toggleGestures.begins, 0);
}

TEST (PairingParameters, EchoesOnlyWhileAPhoneIsLive)
{
    bool live = false;
    // The lambda refers to the local flag, so changing it below takes effect at the next check
    // without a new fixture.
    Fixture f ([&] { return live; });
    // setValueNotifyingHost expects a normalised value, so 3 is converted first, to 3 / 11.
    f.param ("STEP").setValueNotifyingHost (f.param ("STEP").convertTo0to1 (3.0f));
    f.event (Kind::slider, "step", "requestInitialUpdate");
    // Neither the parameter change nor the request for an initial update produces a message while
    // no phone is live.
    EXPECT_TRUE (f.sent.empty());

    live = true;
    f.param ("STEP").setValueNotifyingHost (f.param ("STEP").convertTo0to1 (6.0f));
    pumpPending();
    // Just one message: the earlier change to 3 is not sent later, only the one to 6.
    ASSERT_EQ (f.sent.size(), 1u);
    EXPECT_EQ (static_cast<double> (payloadOf (f.sent[0])["value"]), 6.0);
}

TEST (PairingParameters, EventsPostedBeforeDestructionAreDropped)
{
    // The processor and the bridge outlive the relays, so that a dropped event can be seen.
    TestProcessor processor;
    PairingBridge bridge;
    std::vector<std::string> sent;
    bridge.send = [&] (const std::string& t) { sent.push_back (t); };
    auto step = [&] { return processor.state.getRawParameterValue ("STEP")->load(); };

    auto parameters = std::make_unique<PairingParameters> (bridge, [] { return true; });
    {
        LogCapture quiet; // the fixture's rows name a missing parameter
        parameters->bind (processor.state, rows, std::size (rows));
    }
    // A copy of the handler lets the test go on calling it after the relays are gone.
    auto handler = bridge.relayHandler;
    handler ({ Kind::slider, "step", "valueChanged", 4 });
    pumpPending();
    // Proves that the handler works at this point; otherwise the unchanged value at the end would
    // say nothing.
    ASSERT_EQ (step(), 4.0f) << "a live relay applies the event";
    // Removes the echo of 4, so the final check covers only what came after.
    sent.clear();

    // Deliberately not pumped, so the event is still waiting when the relays are destroyed on the
    // next line.
    handler ({ Kind::slider, "step", "valueChanged", 7 });
    parameters.reset();
    pumpPending(); // must not touch the destroyed relays
    handler ({ Kind::slider, "step", "valueChanged", 9 });
    pumpPending();
    // Neither the 7 queued before destruction nor the 9 sent after it was applied.
    EXPECT_EQ (step(), 4.0f);
    EXPECT_TRUE (sent.empty());
}

TEST (PairingParameters, AFloodOfRelayEventsLeavesTheMessageThreadQueueBounded)
{
    Fixture f;
    GestureCounter counter (f.param ("CONT"));
    // The bound is read from the bridge, so the test holds for whatever limit is set, provided it
    // is below 10000.
    const int limit = f.bridge.postedWork.limit();
    // Nothing is pumped during the loop, so the queue can only grow. Alternating 0.25 and 0.75
    // makes each applied event a real change that the counter sees.
    for (int i = 0; i < 10000; ++i)
        f.bridge.relayHandler ({ Kind::slider, "continuous", "valueChanged", juce::var (i % 2 == 0 ? 0.25 : 0.75) });
    EXPECT_EQ (f.bridge.postedWork.waiting(), limit);
    pumpPending();
    EXPECT_EQ (counter.changes, limit) << "only the events within the bound were applied";
    // Applied events must give their places back; a count that stayed at the limit would shut out
    // later events, which the last check tries.
    EXPECT_EQ (f.bridge.postedWork.waiting(), 0);

    // afterwards the phone's events go through again
    f.event (Kind::slider, "continuous", "valueChanged", 0.5);
    EXPECT_FLOAT_EQ (f.value ("CONT"), 0.5f);
}
