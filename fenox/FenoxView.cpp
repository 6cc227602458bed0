/*
 * Converts the audio side's snapshots and note events into the JSON objects the page reads. A
 * stalled snapshot uses the same voice keys with empty values, so it clears what an earlier one
 * drew.
 */
#include "fenox/FenoxView.h"
#include "shared/engine/ReleaseCause.h"
#include "shared/engine/ViewJson.h"

namespace marvane::fenox_plugin
{
// Limits the count to the 15 elements of entries, so loops over it stay in bounds.
int shownVoiceCount (const Snapshot& s) noexcept { return (int) juce::jlimit<uint32_t> (0, 15, s.voiceCount); }

juce::var snapshotToVar (const Snapshot& s, uint32_t seq, juce::Array<juce::var>& scratch)
{
    auto* o = beginSnapshotJson (seq, s.ppq, s.bpm, s.playing, s.held, s.rxch);
    o->setProperty ("sus", s.sustain);
    const int en = shownVoiceCount (s);
    o->setProperty ("en", en);
    scratch.clearQuick();
    scratch.ensureStorageAllocated (160);
    for (int i = 0; i < en; ++i)
    {
        const auto& v = s.entries[i];
        // Voices are laid out flat, seven numbers each in this order: 3 voices give 21 numbers,
        // and 15 give 105, within the storage reserved above.
        for (float f : { v.startNumber, v.x, v.y, v.pitch, v.yUnit, v.channelFlags, v.level })
            scratch.add ((double) f);
    }
    o->setProperty ("e", scratch);
    o->setProperty ("enc", "json");
    return juce::var (o);
}

juce::var stalledSnapshotToVar (uint32_t seq)
{
    auto* o = beginStalledSnapshotJson (seq);
    o->setProperty ("sus", false);
    o->setProperty ("en", 0);
    o->setProperty ("e", juce::Array<juce::var>());
    o->setProperty ("bn", 0);
    o->setProperty ("b", juce::Array<juce::var>());
    o->setProperty ("enc", "json");
    return juce::var (o);
}

juce::var eventToVar (const Event& e)
{
    auto* o = new juce::DynamicObject();
    const bool off = e.kind == eventNoteOff;
    o->setProperty ("t", off ? "noteOff" : "noteOn");
    o->setProperty ("ppq", e.ppq);
    o->setProperty ("note", (int) e.note);
    o->setProperty ("channel", (int) e.channel);
    // Only note-offs carry a cause and only note-ons a velocity.
    if (off)
        o->setProperty ("cause", juce::String (releaseCauseWord (e.cause, fenoxReleaseCauses)));
    else
        o->setProperty ("velocity", (int) e.velocity);
    return juce::var (o);
}
} // namespace marvane::fenox_plugin
