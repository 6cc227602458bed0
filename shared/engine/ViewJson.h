#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace marvane
{
/** A snapshot JSON object begun with the keys every instrument's snapshot starts with, in their
    order: "seq", "ppq", "bpm", "playing", "held", "rxch". The instrument adds its own keys. */
inline juce::DynamicObject* beginSnapshotJson (uint32_t seq, double ppq, double bpm, bool playing, uint32_t held,
                                               uint32_t receivedChannels)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("seq", (int) seq);
    o->setProperty ("ppq", ppq);
    o->setProperty ("bpm", bpm);
    o->setProperty ("playing", playing);
    o->setProperty ("held", (int) held);
    o->setProperty ("rxch", (int) receivedChannels);
    return o;
}

/** The same keys for the snapshot sent when the audio thread has gone silent: nothing plays. */
inline juce::DynamicObject* beginStalledSnapshotJson (uint32_t seq) { return beginSnapshotJson (seq, 0.0, 120.0, false, 0, 0); }
} // namespace marvane
