/*
 * Turns the plain snapshot and event structs into JSON objects for the page. Both snapshot
 * converters begin with one helper that writes the common keys, then append the string levels and
 * the trail, so a live and a stalled snapshot carry the same keys. An event gets a tag under "t"
 * and just the fields its type uses. No state is kept here between calls; the live converter
 * refills arrays that its caller owns.
 */
#include "dravlen/DravlenView.h"
#include "shared/engine/ReleaseCause.h"
#include "shared/engine/ViewJson.h"

#include <algorithm>
#include <cmath>

namespace marvane::dravlen
{
namespace
{
// The keys every snapshot of this instrument starts with, the stalled one included.
juce::DynamicObject* beginDravlenSnapshot (uint32_t seq, const Snapshot& s)
{
    // The object is handed on as a raw pointer, so a caller must wrap it in a juce::var, which
    // takes the reference that later frees it.
    auto& o = *beginSnapshotJson (seq, s.ppq, s.bpm, s.playing != 0, s.held, s.rxch);
    o.setProperty ("sus", s.sustain != 0);
    o.setProperty ("lay", (int) s.layoutId);
    o.setProperty ("om", (int) s.outputMode);
    o.setProperty ("ar", (int) s.activeRow);
    o.setProperty ("ac", (int) s.activeColumn);
    o.setProperty ("rt", (int) s.rootPc);
    o.setProperty ("q", (int) s.qualityId);
    o.setProperty ("nc", (int) s.noteCount);
    o.setProperty ("vc", (int) s.voiceCount);
    o.setProperty ("lat", s.latched != 0);
    o.setProperty ("sd", (int) s.scaleDegrees);
    o.setProperty ("gl", (double) s.glideProgress);
    o.setProperty ("mv", (double) s.movement);
    return &o;
}
} // namespace

uint8_t stringLevel (double displacement) noexcept
{
    // std::clamp passes NaN through and converting that to a byte is undefined, so a non-finite
    // displacement reads as a string at rest.
    if (! std::isfinite (displacement))
        return 128;
    // 0.5 gives 128 + 64 = 192, 1.0 gives 256 and is held at 255, -1.0 gives 0. Truncating before
    // the offset is added keeps tiny swings of either sign at 128.
    return (uint8_t) std::clamp (128.0 + std::trunc (128.0 * displacement), 0.0, 255.0);
}

juce::var snapshotToVar (const Snapshot& s, uint32_t seq, SnapshotScratch& scratch)
{
    auto* o = beginDravlenSnapshot (seq, s);

    // clearQuick keeps the element storage, so the arrays stop allocating after the first tick.
    scratch.levels.clearQuick();
    for (auto level : s.stringLevels)
        scratch.levels.add ((int) level);
    // This count must stay equal to the length of Snapshot::stringLevels.
    o->setProperty ("bn", 5);
    // The var holds its own copy of the array, so refilling scratch on the next tick leaves this
    // snapshot unchanged.
    o->setProperty ("b", juce::var (scratch.levels));

    scratch.trail.clearQuick();
    for (auto value : s.trail)
        scratch.trail.add ((double) value);
    // The list below carries all 40 trail floats, four for each of the 10 counted here.
    o->setProperty ("pn", 10);
    o->setProperty ("p", juce::var (scratch.trail));

    o->setProperty ("enc", "json");
    return juce::var (o);
}

juce::var stalledSnapshotToVar (uint32_t seq)
{
    Snapshot idle;
    // The other defaults already describe silence, with -1 for the active cell; the tempo alone
    // would otherwise be sent as 0.
    idle.bpm = 120.0;
    auto* o = beginDravlenSnapshot (seq, idle);
    o->setProperty ("bn", 0);
    o->setProperty ("b", juce::Array<juce::var>());
    o->setProperty ("pn", 0);
    o->setProperty ("p", juce::Array<juce::var>());
    o->setProperty ("enc", "json");
    return juce::var (o);
}

juce::var eventToVar (const Event& e)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("ppq", e.ppq);
    switch (e.type)
    {
        case eventNoteOn:
            o->setProperty ("t", "noteOn");
            o->setProperty ("note", (int) e.note);
            o->setProperty ("channel", (int) e.channel);
            o->setProperty ("velocity", (int) e.velocity);
            break;
        case eventNoteOff:
            o->setProperty ("t", "noteOff");
            o->setProperty ("note", (int) e.note);
            o->setProperty ("channel", (int) e.channel);
            o->setProperty ("cause", juce::String (releaseCauseWord (e.cause, dravlenReleaseCauses)));
            break;
        case eventChordChanged:
            o->setProperty ("t", "chordChanged");
            o->setProperty ("row", (int) e.row);
            o->setProperty ("col", (int) e.col);
            o->setProperty ("rootPc", (int) e.rootPc);
            o->setProperty ("qualityId", (int) e.qualityId);
            o->setProperty ("noteCount", (int) e.noteCount);
            o->setProperty ("added", (int) e.added);
            o->setProperty ("removed", (int) e.removed);
            o->setProperty ("movement", (double) e.movement);
            break;
        case eventLatchChanged:
            o->setProperty ("t", "latchChanged");
            o->setProperty ("latched", e.latched != 0);
            break;
        // A type outside the enum yields an object with "ppq" alone and no "t".
        default:
            break;
    }
    return juce::var (o);
}
} // namespace marvane::dravlen
