/*
 * Keeps a control's callback in step with a parameter. A change reaches report() by one of two
 * routes: straight from the listener when it was made on the message thread, or through poll(),
 * run by ParameterPoller's timer, when it was made elsewhere. Both share lastReported, the
 * normalised value last passed on, so poll() does not repeat what the listener has already
 * reported.
 */
#include "shared/engine/PolledParameterAttachment.h"

#include <algorithm>

namespace marvane
{
PolledParameterAttachment::PolledParameterAttachment (juce::RangedAudioParameter& p, std::function<void (float)> callback)
    : parameter (p), onValue (std::move (callback)), lastReported (p.getValue()),
      messageThread (juce::Thread::getCurrentThreadId())
{
    jassert (juce::MessageManager::existsAndIsCurrentThread());
    parameter.addListener (this);
}

PolledParameterAttachment::~PolledParameterAttachment() { parameter.removeListener (this); }

void PolledParameterAttachment::sendInitialUpdate() { report (parameter.getValue()); }

bool PolledParameterAttachment::changes (float value) const
{
    // Compared normalised and approximately, so that rounding in the conversion does not count as
    // a change.
    return ! juce::approximatelyEqual (parameter.getValue(), parameter.convertTo0to1 (value));
}

void PolledParameterAttachment::setValueAsCompleteGesture (float value)
{
    // Tested before the gesture opens, so that an unchanged value does not send the host an empty
    // one.
    if (! changes (value))
        return;
    beginGesture();
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
    endGesture();
}

void PolledParameterAttachment::beginGesture() { parameter.beginChangeGesture(); }

void PolledParameterAttachment::setValueAsPartOfGesture (float value)
{
    if (changes (value))
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
}

void PolledParameterAttachment::endGesture() { parameter.endChangeGesture(); }

void PolledParameterAttachment::poll()
{
    // Changes between two polls merge: 0.2 to 0.5 to 0.3 reports only 0.3, and a return to 0.2
    // reports nothing.
    if (const float now = parameter.getValue(); ! juce::exactlyEqual (now, lastReported))
        report (now);
}

void PolledParameterAttachment::parameterValueChanged (int, float newValue)
{
    // Any other thread (the host's audio thread above all) is left to poll(): posting from here
    // would lock the message queue, allocate and write to its pipe inside the audio block. The
    // thread id is compared directly: JUCE's own message-thread test takes a mutex.
    if (juce::Thread::getCurrentThreadId() == messageThread)
        report (newValue);
}

void PolledParameterAttachment::report (float normalised)
{
    // Stored before the callback, so that a poll from inside it finds nothing new.
    lastReported = normalised;
    if (onValue != nullptr)
        onValue (parameter.convertFrom0to1 (normalised));
}

//==============================================================================
ParameterPoller::ParameterPoller (std::function<bool()> w) : wanted (std::move (w)) {}

ParameterPoller::~ParameterPoller() { stopTimer(); }

void ParameterPoller::add (PolledParameterAttachment& a)
{
    if (std::find (attachments.begin(), attachments.end(), &a) == attachments.end())
        attachments.push_back (&a);
}

void ParameterPoller::remove (PolledParameterAttachment& a)
{
    attachments.erase (std::remove (attachments.begin(), attachments.end(), &a), attachments.end());
}

void ParameterPoller::pollNow()
{
    // Changes skipped here are not lost: lastReported stays as it was, so the next wanted poll
    // finds them.
    if (wanted != nullptr && ! wanted())
        return;
    // A callback must not add or remove attachments during this loop, as that would invalidate its
    // iterators.
    for (auto* a : attachments)
        a->poll();
}
} // namespace marvane
