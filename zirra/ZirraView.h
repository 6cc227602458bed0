#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace marvane::zirra
{
/** What one audio block leaves for the page: written whole under the snapshot slot's counter. */
struct Snapshot
{
    double ppq = 0.0;
    double bpm = 0.0;
    bool playing = false;
    uint32_t held = 0;
    uint32_t rxch = 0;
    uint32_t tonic = 0;
    int32_t scale = 0;
    float ref = 0.0f;
    uint32_t degreeCount = 7;
    float span = 1200.0f;
    int32_t deg = -1;
    int32_t gap = -1;
    uint32_t heldMask = 0;
    uint32_t gapMask = 0;
    uint32_t clamped = 0;
    bool busDriven = false;
    bool busConflict = false;
    float stringDisplacement[32] {};
    float degreeCents[32] {};
    float blends[32] {};
    float stringLevel[32] {};
    float gapDisplacement[32] {};
    int32_t harpStrings = 28;
    int32_t harpLowestNote = 36;
    int32_t harpLengthMs = 500;
    int32_t harpTonicString = 0;
};

enum EventType : uint8_t
{
    eventNoteOn = 0,
    eventNoteOff = 1,
    eventScaleChanged = 2
};

/** A note start or end, or a change of the scale in use. */
struct Event
{
    double ppq = 0.0;
    uint8_t type = eventNoteOn;
    uint8_t note = 0;
    uint8_t velocity = 0;
    uint8_t channel = 1;
    uint8_t cause = 0;
    double cents = 0.0;
    int8_t degree = -1;
    int8_t gap = -1;
    int8_t string = -1;
};

/** JSON of a full snapshot; scratch keeps the "r" array's storage from call to call. */
juce::var snapshotToVar (const Snapshot&, uint32_t seq, juce::Array<juce::var>& scratch);
/** JSON sent once when the audio thread has gone silent. */
juce::var stalledSnapshotToVar (uint32_t seq);
juce::var eventToVar (const Event&);
} // namespace marvane::zirra
