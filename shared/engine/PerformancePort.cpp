/*
 * Carries short MIDI messages from the audio thread to a virtual output. The push methods put
 * time-stamped entries into the ring; while the port is open, a timer tick moves them through
 * drainInto into drainBuffer and hands that to the output, to be played slightly in the future.
 * Opening and closing touch only the output and the timer, so pushes made while the port is closed
 * wait in the ring.
 */
#include "shared/engine/PerformancePort.h"

#include <algorithm>
#include <cmath>

#if JUCE_LINUX
 #include <unistd.h>
#endif

namespace marvane::midi
{
namespace
{
bool canCreateVirtualOutput()
{
   #if JUCE_LINUX
    // JUCE's virtual outputs are ALSA sequencer ports; without the sequencer device (headless
    // machines, containers) asking ALSA would only print errors.
    return ::access ("/dev/snd/seq", R_OK | W_OK) == 0;
   #else
    return false;
   #endif
}
} // namespace

PerformancePort::PerformancePort()
{
    // 512 entries at 16 bytes reserve 8192 bytes. A three-byte event takes 9 in a MidiBuffer
    // (position, length, data), so a full tick fits without growing it.
    drainBuffer.ensureSize ((size_t) maxDrainPerTick * 16);
}

PerformancePort::~PerformancePort() { close(); }

void PerformancePort::open (const juce::String& portName)
{
    // Only open() and close() write the name, both on the message thread, so this read needs no
    // lock.
    if (output != nullptr && portName == name)
        return;

    close();

    if (! canCreateVirtualOutput())
        return;

    auto created = juce::MidiOutput::createNewDevice (portName);
    if (created == nullptr)
    {
        // Makes isSupported() false until a later open() succeeds.
        createFailed.store (true);
        return;
    }

    createFailed.store (false);
    // sendBlockOfMessages relies on this thread to send each event at its due time.
    created->startBackgroundThread();
    output = std::move (created);
    {
        const juce::ScopedLock sl (nameLock);
        name = portName;
    }
    opened.store (true, std::memory_order_release);
    startTimer (drainIntervalMs);
}

void PerformancePort::close()
{
    // Stopped first, so that no tick runs for an output that is going away.
    stopTimer();
    if (output != nullptr)
    {
        opened.store (false, std::memory_order_release);
        output->clearAllPendingMessages();
        output->stopBackgroundThread();
        output.reset();
    }
    const juce::ScopedLock sl (nameLock);
    name = {};
}

bool PerformancePort::push (double timeMs, const uint8_t* bytes, int size) noexcept
{
    if (size < 1 || size > 3 || bytes == nullptr)
        return false;
    Entry entry;
    entry.timeMs = timeMs;
    entry.status = bytes[0];
    entry.data1 = size > 1 ? bytes[1] : 0;
    entry.data2 = size > 2 ? bytes[2] : 0;
    entry.size = (uint8_t) size;
    return ring.push (entry);
}

void PerformancePort::pushBlock (const juce::MidiBuffer& messages, double blockStartMs, double sampleRate) noexcept
{
    for (const auto metadata : messages)
    {
        if (metadata.numBytes < 1 || metadata.numBytes > 3)
            continue;
        const auto time = sampleRate > 0.0 ? blockStartMs + metadata.samplePosition / sampleRate * 1000.0 : blockStartMs;
        push (time, metadata.data, metadata.numBytes);
    }
}

void PerformancePort::pushWholeNotes (const juce::MidiBuffer& messages, double blockStartMs, double sampleRate,
                                      PortNoteLedger& ledger, bool recording) noexcept
{
    for (const auto metadata : messages)
    {
        if (! ledger.admits (metadata.data, metadata.numBytes, recording))
            continue;
        const auto time = sampleRate > 0.0 ? blockStartMs + metadata.samplePosition / sampleRate * 1000.0 : blockStartMs;
        // Only what the ring accepted is counted: when a full ring refuses a note-on, its later
        // note-off is not admitted on that note's account.
        if (push (time, metadata.data, metadata.numBytes))
            ledger.took (metadata.data, metadata.numBytes);
    }
}

int PerformancePort::drainInto (juce::MidiBuffer& out, double nowMs) noexcept
{
    int drained = 0;
    Entry entry;
    while (drained < maxDrainPerTick && ring.pop (entry))
    {
        const uint8_t bytes[3] = { entry.status, entry.data1, entry.data2 };
        // An entry stamped 1012.4 drained at 1005.0 gets position 7. Entries already due all get 0
        // and keep their ring order, since a MidiBuffer adds equal positions after those present.
        const auto position = (int) std::lround (std::max (0.0, entry.timeMs - nowMs));
        out.addEvent (bytes, std::clamp ((int) entry.size, 1, 3), position);
        ++drained;
    }
    return drained;
}

void PerformancePort::timerCallback()
{
    if (output == nullptr)
        return;

    const auto now = juce::Time::getMillisecondCounterHiRes();
    drainBuffer.clear();
    // At a rate of 1000 one position is one millisecond, so position 7 goes out at now + 32. The
    // 25 ms delay is longer than the 10 ms between ticks, which lets entries that waited for a
    // tick keep their spacing.
    if (drainInto (drainBuffer, now) > 0)
        output->sendBlockOfMessages (drainBuffer, now + sendDelayMs, 1000.0);
}

bool PerformancePort::isSupported() const { return canCreateVirtualOutput() && ! createFailed.load(); }

PerformancePort::State PerformancePort::state() const
{
    State s;
    s.open = isOpen();
    s.supported = isSupported();
    const juce::ScopedLock sl (nameLock);
    s.name = name;
    return s;
}

juce::var PerformancePort::stateToVar() const
{
    const auto s = state();
    auto* object = new juce::DynamicObject();
    object->setProperty ("open", s.open);
    object->setProperty ("supported", s.supported);
    object->setProperty ("name", s.name);
    return juce::var (object);
}
} // namespace marvane::midi
