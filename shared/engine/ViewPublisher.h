#pragma once

#include "shared/engine/HandOff.h"
#include "shared/engine/SpscRing.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <functional>

namespace marvane
{
/** The slot in which the audio thread leaves its latest snapshot: a sequence counter, odd while
    written, followed by the record. The counter divided by two counts the snapshots written. */
template <typename Snapshot>
using SnapshotSlot = HandOff<Snapshot>;

/** The ring of view events the audio thread appends to; a full ring drops and counts. */
template <typename Event, uint32_t Capacity = 1024>
using EventRing = SpscRing<Event, Capacity>;

/** Carries what the audio thread writes to the page: every 16 ms while a listener is attached
    it reads the latest snapshot and up to 64 events, converts them through the instrument's
    converters and hands them to the editor sink, then the phone sink, as "snapshot" and
    "simEvent". When the audio thread stops writing snapshots for more than 400 ms it sends one
    stalled snapshot, logs it and stays quiet until the audio thread writes again.
    Message thread only. */
template <typename Snapshot, typename Event, uint32_t EventCapacity = 1024>
class ViewPublisher : private juce::Timer
{
public:
    /** (event id, payload, latest): latest payloads supersede an undelivered one of their kind;
        the others must be delivered in order. */
    using Sink = std::function<void (const juce::String&, const juce::var&, bool)>;
    using Slot = SnapshotSlot<Snapshot>;
    using Ring = EventRing<Event, EventCapacity>;
    using Clock = std::function<uint32_t()>;

    static constexpr int timerIntervalMs = 16;
    static constexpr uint32_t silenceMs = 400;
    static constexpr int maxEventsPerTick = 64;

    ViewPublisher (Slot& snapshotSlot, Ring& eventRing) : sequence (&snapshotSlot), events (&eventRing) {}

    ~ViewPublisher() override { stopTimer(); } // then the sinks go, then the converters

private:
    Clock clock; // milliseconds since start-up; juce::Time::getMillisecondCounter unless replaced

public:
    // Installed by the instrument. A missing converter disables its half of publishing.
    std::function<juce::var (const Snapshot&, uint32_t seq)> snapshotToVar;
    std::function<juce::var (uint32_t seq)> stalledToVar;
    std::function<juce::var (const Event&)> eventToVar;
    std::function<int (const Snapshot&)> shownCount;
    juce::String unitWord { "voices" };
    std::function<uint32_t()> overflowCount; // total of input items the owner dropped (optional)

    void setEditorSink (Sink sink)
    {
        editorSink = std::move (sink);
        updatePublishing();
    }

    void setPhoneSink (Sink sink)
    {
        phoneSink = std::move (sink);
        updatePublishing();
    }

    void updatePublishing()
    {
        if (editorSink || phoneSink)
        {
            if (! isTimerRunning())
                startTimer (timerIntervalMs);
        }
        else
        {
            stopTimer();
        }

        juce::Logger::writeToLog (juce::String ("[view] editor=") + (editorSink ? "on" : "off")
                                  + " paired=" + (phoneSink ? "on" : "off")
                                  + " publishing=" + (isTimerRunning() ? "yes" : "no"));
    }

    bool isPublishing() const noexcept { return isTimerRunning(); }
    bool hasEditorSink() const noexcept { return editorSink != nullptr; }
    bool hasPhoneSink() const noexcept { return phoneSink != nullptr; }
    bool isStalled() const noexcept { return stalled; }

    /** For tests and for hosts of the publisher that keep their own time. */
    void setClock (Clock newClock) { clock = std::move (newClock); }

    /** One publishing step, as the timer runs it. */
    void tick()
    {
        if (overflowCount)
        {
            const auto total = overflowCount();
            if (total != lastOverflow)
            {
                lastOverflow = total;
                juce::Logger::writeToLog ("[gesture] queue overflowed, " + juce::String (total) + " dropped in total");
            }
        }

        const uint32_t now = clock ? clock() : juce::Time::getMillisecondCounter();
        const uint32_t c = sequence->sequenceValue() >> 1;

        if (! started)
        {
            started = true;
            lastSequence = c;
            lastChangeMs = now;
        }
        else if (c == lastSequence)
        {
            if (stalled)
                return;

            if (now - lastChangeMs > silenceMs)
            {
                stalled = true;
                juce::Logger::writeToLog ("[bridge] audio thread went silent with " + juce::String (shown) + " "
                                          + unitWord + " shown - clearing the view");
                if (stalledToVar)
                {
                    const auto seq = published++;
                    send ("snapshot", stalledToVar (seq), false);
                }
                shown = 0;
            }
        }
        else
        {
            lastSequence = c;
            lastChangeMs = now;
            stalled = false;
        }

        if (! stalled)
        {
            emitSnapshot();
            emitSimEvents();
        }
    }

private:
    void timerCallback() override { tick(); }

    void emitSnapshot()
    {
        if (! snapshotToVar)
            return;

        Snapshot copy {};
        if (! sequence->read (copy)) // the writer held the slot for 8 tries: skip this tick
            return;

        if (shownCount)
            shown = (uint32_t) shownCount (copy);

        const auto seq = published++;
        send ("snapshot", snapshotToVar (copy, seq), true);
    }

    void emitSimEvents()
    {
        if (! eventToVar)
            return;

        for (int i = 0; i < maxEventsPerTick; ++i)
        {
            Event copy {};
            if (! events->pop (copy))
                return;
            send ("simEvent", eventToVar (copy), false);
        }
    }

    void send (const juce::String& id, const juce::var& payload, bool latest)
    {
        if (editorSink)
            editorSink (id, payload, latest);
        if (phoneSink)
            phoneSink (id, payload, latest);
    }

    Slot* sequence;
    Ring* events;
    Sink editorSink;
    Sink phoneSink;
    uint32_t published = 0;
    uint32_t lastOverflow = 0;
    uint32_t lastSequence = 0;
    uint32_t lastChangeMs = 0;
    bool started = false;
    bool stalled = false;
    uint32_t shown = 0;

    JUCE_DECLARE_NON_COPYABLE (ViewPublisher)
};
} // namespace marvane
