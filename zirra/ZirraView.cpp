/*
 * Turns the audio side's snapshots and events into JSON objects for the page. A snapshot carries
 * scalar fields plus one flat array, "r", whose row count is "rn"; a stalled snapshot keeps both
 * keys but has no rows. Events share a common set of fields and add others by type.
 */
#include "zirra/ZirraView.h"
#include "shared/engine/ReleaseCause.h"
#include "shared/engine/ViewJson.h"

namespace marvane::zirra
{
juce::var snapshotToVar (const Snapshot& s, uint32_t seq, juce::Array<juce::var>& scratch)
{
    auto* o = beginSnapshotJson (seq, s.ppq, s.bpm, s.playing, s.held, s.rxch);
    o->setProperty ("tonic", (int) s.tonic);
    o->setProperty ("scale", (int) s.scale);
    o->setProperty ("ref", (double) s.ref);
    o->setProperty ("span", (double) s.span);
    o->setProperty ("deg", (int) s.deg);
    o->setProperty ("gap", (int) s.gap);
    // The masks pass through int32_t, so a set bit 31 arrives as a negative number: 0x80000000
    // becomes -2147483648, with the bit pattern intact.
    o->setProperty ("hm", (int) (int32_t) s.heldMask);
    o->setProperty ("gm", (int) (int32_t) s.gapMask);
    o->setProperty ("clamped", (int) s.clamped);
    o->setProperty ("busDriven", s.busDriven);
    o->setProperty ("busConflict", s.busConflict);
    o->setProperty ("hs", (int) s.harpStrings);
    o->setProperty ("hb", (int) s.harpLowestNote);
    o->setProperty ("hl", (int) s.harpLengthMs);
    o->setProperty ("ht", (int) s.harpTonicString);
    // The per-degree arrays hold 32 entries, so a larger count is cut to 32 to keep the loop in
    // bounds.
    const int rn = (int) juce::jlimit<uint32_t> (0, 32, s.degreeCount);
    o->setProperty ("rn", rn);
    scratch.clearQuick();
    scratch.ensureStorageAllocated (rn * 5);
    // Five values per degree, in this fixed order, so degree k starts at element 5k: degree 2
    // fills elements 10 to 14. Changing the order or the number means changing the reader and the
    // reservation above.
    for (int k = 0; k < rn; ++k)
    {
        scratch.add ((double) s.stringDisplacement[k]);
        scratch.add ((double) s.blends[k]);
        scratch.add ((double) s.stringLevel[k]);
        scratch.add ((double) s.degreeCents[k]);
        scratch.add ((double) s.gapDisplacement[k]);
    }
    o->setProperty ("r", scratch);
    o->setProperty ("enc", "json");
    return juce::var (o);
}

juce::var stalledSnapshotToVar (uint32_t seq)
{
    auto* o = beginStalledSnapshotJson (seq);
    o->setProperty ("stalled", true);
    // Zero rows matches the empty "r", so a reader looping over "rn" does nothing.
    o->setProperty ("rn", 0);
    o->setProperty ("r", juce::Array<juce::var>());
    o->setProperty ("enc", "json");
    return juce::var (o);
}

juce::var eventToVar (const Event& e)
{
    auto* o = new juce::DynamicObject();
    switch (e.type)
    {
        case eventNoteOn: o->setProperty ("t", "noteOn"); break;
        case eventNoteOff: o->setProperty ("t", "noteOff"); break;
        case eventScaleChanged: o->setProperty ("t", "scaleChanged"); break;
        // An unknown type yields an object without "t" but still with the common fields.
        default: break;
    }
    o->setProperty ("ppq", e.ppq);
    o->setProperty ("note", (int) e.note);
    o->setProperty ("channel", (int) e.channel);
    o->setProperty ("degree", (int) e.degree);
    o->setProperty ("gap", (int) e.gap);
    o->setProperty ("string", (int) e.string);
    // Velocity and cents go out only with a note start, and the release cause only with a note
    // end.
    if (e.type == eventNoteOn)
    {
        o->setProperty ("velocity", (int) e.velocity);
        o->setProperty ("cents", e.cents);
    }
    else if (e.type == eventNoteOff)
    {
        o->setProperty ("cause", juce::String (releaseCauseWord (e.cause, zirraReleaseCauses)));
    }
    return juce::var (o);
}
} // namespace marvane::zirra
