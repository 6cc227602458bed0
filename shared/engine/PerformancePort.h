#pragma once

#include "shared/engine/PortNoteLedger.h"
#include "shared/engine/SpscRing.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace marvane::midi
{
/** A virtual MIDI output named after the plug-in, through which the user can record what the
    instrument plays. The audio thread copies timed messages into a lock-free ring; a timer on the
    message thread moves them to the output, keeping their relative timing. Where the machine
    cannot create a virtual output (no ALSA sequencer) the port stays closed and the ring fills
    up, counting what it refuses. */
class PerformancePort : private juce::Timer
{
public:
    struct Entry
    {
        double timeMs = 0.0; // on juce::Time::getMillisecondCounterHiRes
        uint8_t status = 0;
        uint8_t data1 = 0;
        uint8_t data2 = 0;
        uint8_t size = 0; // 1..3; missing bytes are 0
    };

    static constexpr uint32_t ringSize = 2048;
    static constexpr int maxDrainPerTick = 512;
    static constexpr double sendDelayMs = 25.0;
    static constexpr int drainIntervalMs = 10;

    /** What the page is told about the port. */
    struct State
    {
        bool open = false;
        bool supported = false;
        juce::String name;
    };

    PerformancePort();
    ~PerformancePort() override;

    /** Message thread. Creates the virtual output and starts draining; stays closed where it
        cannot be created. Opening again under the same name keeps the open output. */
    void open (const juce::String& portName);

    /** Message thread. Drops the output and its pending messages; the ring keeps its contents. */
    void close();

    /** Audio thread. A message of 1..3 bytes; false (and counted) when the ring is full. */
    bool push (double timeMs, const uint8_t* bytes, int size) noexcept;

    /** Audio thread. Every 1..3-byte message of a block, stamped blockStartMs + its offset
        (blockStartMs alone when the sample rate is not positive); others are skipped. */
    void pushBlock (const juce::MidiBuffer& messages, double blockStartMs, double sampleRate) noexcept;

    /** Audio thread. As pushBlock, but only what the ledger admits (whole notes, see
        PortNoteLedger), counting in it what the ring took. */
    void pushWholeNotes (const juce::MidiBuffer& messages, double blockStartMs, double sampleRate, PortNoteLedger& ledger,
                         bool recording) noexcept;

    /** Consumer side of the ring: moves at most maxDrainPerTick entries into out, each at
        round(max(0, time - now)) milliseconds. Returns how many were moved. */
    int drainInto (juce::MidiBuffer& out, double nowMs) noexcept;

    bool isOpen() const noexcept { return opened.load (std::memory_order_acquire); }

    /** Whether this machine can create a virtual MIDI output. */
    bool isSupported() const;

    /** Safe from any thread but the audio thread. */
    State state() const;

    /** {"open", "supported", "name"}, keys in this order. */
    juce::var stateToVar() const;

    uint32_t pendingCount() const noexcept { return ring.size(); }
    uint32_t droppedCount() const noexcept { return ring.overflowCount(); }

private:
    void timerCallback() override;

    std::unique_ptr<juce::MidiOutput> output;
    juce::String name;
    SpscRing<Entry, ringSize> ring;
    juce::MidiBuffer drainBuffer; // reused by the timer
    std::atomic<bool> opened { false };
    std::atomic<bool> createFailed { false };
    mutable juce::CriticalSection nameLock; // the name is also read on a pairing session thread

    JUCE_DECLARE_NON_COPYABLE (PerformancePort)
};
} // namespace marvane::midi
