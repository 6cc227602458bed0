#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

namespace marvane
{
/** Binds a page control to a parameter as juce::ParameterAttachment does (same setters, same
    value callback on the message thread), but never sends a message from another thread: a
    change made on the message thread is reported at once, a change made elsewhere (host
    automation on the audio thread) is found by poll(), which a ParameterPoller calls on the
    message thread. On the audio thread its listener only compares a thread id: no lock of its
    own, no allocation, no system call. */
class PolledParameterAttachment : private juce::AudioProcessorParameter::Listener
{
public:
    /** onValue gets the denormalised value, on the message thread. Made on the message thread,
        which it takes to be the thread it was made on. */
    PolledParameterAttachment (juce::RangedAudioParameter& parameter, std::function<void (float)> onValue);
    ~PolledParameterAttachment() override;

    /** Reports the current value whether or not it changed. */
    void sendInitialUpdate();

    /** Host-notifying writes in denormalised units; nothing happens when the normalised value
        is already the one given. */
    void setValueAsCompleteGesture (float value);
    void beginGesture();
    void setValueAsPartOfGesture (float value);
    void endGesture();

    /** Message thread. Reports the value when it moved since it was last reported. */
    void poll();

    juce::RangedAudioParameter& getParameter() const noexcept { return parameter; }

private:
    void parameterValueChanged (int, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void report (float normalised);
    bool changes (float value) const;

    juce::RangedAudioParameter& parameter;
    std::function<void (float)> onValue;
    float lastReported;
    const juce::Thread::ThreadID messageThread;

    JUCE_DECLARE_NON_COPYABLE (PolledParameterAttachment)
};

/** Polls a set of attachments on the message thread at a fixed rate, while wanted() says so
    (always when it is empty). Tests call pollNow() instead of waiting for the timer. */
class ParameterPoller : private juce::Timer
{
public:
    static constexpr int defaultHz = 30;

    explicit ParameterPoller (std::function<bool()> wanted = {});
    ~ParameterPoller() override;

    /** Message thread. The attachment must be removed before it goes. */
    void add (PolledParameterAttachment& attachment);
    void remove (PolledParameterAttachment& attachment);

    void start (int hz = defaultHz) { startTimerHz (hz); }
    void stop() { stopTimer(); }

    /** Polls every attachment once (when wanted). */
    void pollNow();

private:
    void timerCallback() override { pollNow(); }

    std::function<bool()> wanted;
    std::vector<PolledParameterAttachment*> attachments;

    JUCE_DECLARE_NON_COPYABLE (ParameterPoller)
};
} // namespace marvane
