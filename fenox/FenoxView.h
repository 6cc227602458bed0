#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace marvane::fenox_plugin
{
/** One sounding voice as the page draws it. */
struct SnapshotVoice
{
    float startNumber = 0.0f;
    float x = 0.0f;
    float y = 0.0f;
    float pitch = 0.0f;
    float yUnit = 0.0f;
    float channelFlags = 0.0f; // channel 2..16, plus 32 while the touch is down
    float level = 0.0f;
};

/** What one audio block leaves for the page, written whole under the slot's counter. */
struct Snapshot
{
    double ppq = 0.0;
    double bpm = 0.0;
    bool playing = false;
    uint32_t held = 0;
    uint32_t rxch = 0;
    bool sustain = false;
    uint32_t voiceCount = 0;
    SnapshotVoice entries[15] {};
};

enum EventKind : uint8_t
{
    eventNoteOn = 0,
    eventNoteOff = 1
};

/** A note start or end. */
struct Event
{
    double ppq = 0.0;
    uint8_t kind = eventNoteOn;
    uint8_t note = 0;
    uint8_t velocity = 0; // 0 in note-offs
    uint8_t channel = 1;
    uint8_t cause = 0; // a ReleaseCause code in note-offs, 0 in note-ons
};

/** JSON of a snapshot; scratch keeps the "e" array's storage from call to call. */
juce::var snapshotToVar (const Snapshot&, uint32_t seq, juce::Array<juce::var>& scratch);
/** JSON that clears the view once the audio thread has gone silent. */
juce::var stalledSnapshotToVar (uint32_t seq);
juce::var eventToVar (const Event&);
/** The number of voices a snapshot shows, 0..15. */
int shownVoiceCount (const Snapshot&) noexcept;
} // namespace marvane::fenox_plugin
