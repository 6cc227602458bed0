#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace marvane::dravlen
{
/** What one audio block leaves for the page, written whole under the snapshot slot's counter.
    The defaults are also what a stalled view shows. */
struct Snapshot
{
    double ppq = 0.0;
    double bpm = 0.0;
    int32_t playing = 0;
    int32_t held = 0;
    int32_t rxch = 0;
    int32_t sustain = 0;
    int32_t layoutId = 0;
    int32_t outputMode = 0;
    int32_t activeRow = -1;
    int32_t activeColumn = -1;
    int32_t rootPc = -1;
    int32_t qualityId = -1;
    int32_t noteCount = 0;
    int32_t voiceCount = 0;
    int32_t latched = 0;
    int32_t scaleDegrees = 0;
    float glideProgress = 1.0f;
    float movement = 0.0f;
    uint8_t stringLevels[5] {};
    float trail[40] {};
};

enum EventType : uint8_t
{
    eventNoteOn = 0,
    eventNoteOff = 1,
    eventChordChanged = 2,
    eventLatchChanged = 3
};

/** One note start or end, chord change or latch change, for the page's event stream. */
struct Event
{
    double ppq = 0.0;
    uint8_t type = eventNoteOn;
    uint8_t note = 0;
    uint8_t velocity = 0;
    uint8_t channel = 0;
    uint8_t cause = 0;
    int8_t row = 0;
    int8_t col = 0;
    int8_t rootPc = 0;
    int8_t qualityId = 0;
    uint8_t noteCount = 0;
    uint8_t added = 0;
    uint8_t removed = 0;
    float movement = 0.0f;
    uint8_t latched = 0;
};

/** A string's displacement as the view's level byte: 128 at rest, clamped to 0..255. */
uint8_t stringLevel (double displacement) noexcept;

/** The snapshot converter's reusable arrays ("b" and "p"); message thread only. */
struct SnapshotScratch
{
    juce::Array<juce::var> levels;
    juce::Array<juce::var> trail;
};

juce::var snapshotToVar (const Snapshot&, uint32_t seq, SnapshotScratch&);
/** The idle snapshot sent once when the audio thread has gone quiet. */
juce::var stalledSnapshotToVar (uint32_t seq);
juce::var eventToVar (const Event&);
} // namespace marvane::dravlen
