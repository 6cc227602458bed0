// Notes ZIRRA makes itself: harp strings, degree previews, the bass note and edit auditions.
#include "zirra/ZirraAudioProcessor.h"
#include "shared/engine/ReleaseCause.h"

#include <cmath>

namespace marvane::zirra
{
namespace
{
constexpr auto causeOf (ReleaseCause c) noexcept { return toCode (c); }
// Semitones of the seven white keys above C; harp strings step through these, seven to the octave.
constexpr int whitePitchClasses[7] = { 0, 2, 4, 5, 7, 9, 11 };

// Halves round away from zero, so 60.5 becomes 61.
int roundHalfAway (double x) noexcept { return (int) std::lround (x); }
} // namespace

// Base 0 to 8 gives keys 12 to 108; the fallback base 2 gives 36.
int ZirraAudioProcessor::lowestHarpNote() const noexcept
{
    const int base = harpBaseValue != nullptr ? juce::jlimit (0, 8, (int) harpBaseValue->load()) : 2;
    return (base + 1) * 12;
}

// The octave count is cut to what fits above the base, so the top string is never above key 119.
// Base 8 leaves one octave, 7 strings from 108 to 119; base 2 with 4 octaves gives 28.
int ZirraAudioProcessor::harpStringCount() const noexcept
{
    const int octaves = harpOctavesValue != nullptr ? juce::jlimit (1, 7, (int) harpOctavesValue->load()) : 4;
    const int fit = harpBaseValue != nullptr ? 9 - juce::jlimit (0, 8, (int) harpBaseValue->load()) : 7;
    return 7 * juce::jmin (octaves, fit, 7);
}

// 500 ms at 48000 Hz is 24000 samples. The result is at least 1 because a slot with no samples
// left counts as free.
int ZirraAudioProcessor::harpNoteLengthSamples() const noexcept
{
    const int ms = harpLengthValue != nullptr ? juce::jlimit (50, 4000, (int) harpLengthValue->load()) : 500;
    return juce::jmax (1, (int) (ms * sampleRate / 1000.0));
}

// Empties the four request queues, starting and ending notes at the block's first sample. Bass and
// audition silence each other when they start, and auditions are drained last, so an audition
// started here ends a bass note requested in the same block.
void ZirraAudioProcessor::drainRequests (const TuningFrame& frame)
{
    HarpStrike strike;
    while (harpStrikes.pop (strike))
    {
        const int strings = harpStringCount();
        const int i = juce::jlimit (0, strings - 1, strike.string);
        const int j = juce::jmin (i, 48);
        // String 9 from base key 36 is one octave up plus white key 2: 36 + 12 + 4 = 52.
        const int key = juce::jlimit (0, 127, lowestHarpNote() + 12 * (j / 7) + whitePitchClasses[j % 7]);
        playGeneratedNote (key, i, strike.velocity, harpNoteLengthSamples(), frame, true);
    }

    DegreePreview preview;
    while (degreePreviews.pop (preview))
    {
        // Only the copy gets the previewed scale; the tonic and other settings stay those of the
        // playing frame.
        TuningFrame previewFrame = frame;
        normaliseScale (preview.scale, previewFrame.scale);
        const int count = (int) previewFrame.scale.count;
        const int degree = juce::jlimit (0, count - 1, preview.degree);
        const int key = degreeToWhiteKey (degree, 60, count, 60);
        // A preview has no harp string, hence -1, and is not copied to the played keys. It lasts
        // 72 ms, 3456 samples at 48000 Hz.
        playGeneratedNote (key, -1, preview.velocity, juce::jmax (1, (int) (sampleRate * 72.0 / 1000.0)), previewFrame,
                           false);
    }

    BassRequest request;
    while (bassRequests.pop (request))
    {
        // A repeat of the last requested degree is dropped, so it does not strike the note again.
        // A negative degree only stops the bass.
        if (request.degree == currentBassDegree)
            continue;
        currentBassDegree = request.degree;
        stopBass (causeOf (ReleaseCause::hostNoteOff), 0);
        if (request.degree >= 0)
            startBass (request.degree, request.velocity, frame);
    }

    AuditionRequest audit;
    while (auditionRequests.pop (audit))
    {
        // 0 to 12700 cents spans MIDI notes 0 to 127. Any other value ends the audition, including
        // the -1 sent when a phone goes away; NaN fails both comparisons and ends it too.
        if (audit.cents >= 0.0 && audit.cents <= 12700.0)
        {
            if (audition.channel == 0)
                startAudition (audit.cents, audit.velocity);
            else
                retuneAudition (audit.cents);
        }
        else
        {
            stopAudition (causeOf (ReleaseCause::hostNoteOff), 0);
        }
    }
}

// Returns 0 when no channel is granted, and the caller must then start nothing. A stolen channel's
// old note is ended first, and the bend is sent before the caller adds its note-on, so the new
// note starts in tune.
int ZirraAudioProcessor::claimGeneratedChannel (const MappedNote& m, int s)
{
    const auto grant = channels.allocate (1);
    const int c = (int) grant.channel;
    if (c == 0)
        return 0;
    if (grant.stolen != 0)
        stealChannel ((int) grant.stolen, s);
    pitch[c] = { 0.0, m.bend };
    sendPitchBend (c, s);
    setOwner (c, 0, 0);
    resetMemberChannel (c);
    return c;
}

// The key is mapped before a channel is claimed, so a key that does not sound cannot steal one.
// The output gets the mapped note on its own channel, while the played keys get the original key
// on channel 1.
void ZirraAudioProcessor::playGeneratedNote (int key, int string, int velocity, int length, const TuningFrame& frame,
                                             bool copyKey)
{
    const auto m = mapNote (key, frame.scale, frame.params);
    if (! m.sounding)
        return;
    const int c = claimGeneratedChannel (m, 0);
    if (c == 0)
        return;

    const auto vel = (uint8_t) juce::jlimit (0, 127, velocity);
    outputMidi.addEvent (juce::MidiMessage::noteOn (c, m.note, vel), 0);
    if (copyKey)
        playedKeys.addEvent (juce::MidiMessage::noteOn (1, key, vel), 0);

    // Positive samplesLeft marks the slot as taken, hence the floor of 1.
    generatedNotes[c] = { juce::jmax (1, length), (uint8_t) m.note, (uint8_t) key, (int8_t) m.degree, (int8_t) m.gap,
                          (int8_t) string, copyKey };
    lastDegree = m.degree;
    lastGap = m.gap;
    if (m.degree >= 0)
        stringMotion.strike (m.degree, velocity / 127.0);
    else if (m.gap >= 0)
        stringMotion.pluck (m.gap, velocity / 127.0);

    // The event carries the pitch in cents: note 60 with a bend of 25 is 6025.
    pushNoteOnEvent (m.note, vel, c, m.note * 100.0 + m.bend, m.degree, m.gap, string);
}

// Does nothing for a free slot, so callers may pass every channel in turn.
void ZirraAudioProcessor::releaseGeneratedNote (int c, uint8_t cause, int s)
{
    auto& slot = generatedNotes[c];
    if (slot.samplesLeft <= 0)
        return;
    // A note that runs out earlier in the block keeps its own end: a steal at sample 100 ends a
    // note due at 40 at 40.
    if (slot.expireAt >= 0)
        s = juce::jmin (s, slot.expireAt);
    outputMidi.addEvent (juce::MidiMessage::noteOff (c, slot.note, (uint8_t) 0), s);
    if (slot.copyKey)
        playedKeys.addEvent (juce::MidiMessage::noteOff (1, slot.key, (uint8_t) 0), s);
    pushNoteOffEvent (slot.note, c, cause, slot.degree, slot.gap, slot.string);
    channels.release ((uint32_t) c);
    // Cleared last, since the note-offs and the event above read the slot.
    slot = {};
}

// Counts down by the block's n samples. With n = 512, a note with 300 left gets expireAt 299 and
// one with 512 left gets 511. Its samplesLeft stays positive, so the slot remains taken until
// finishExpiredNotes, which must run in the same block because expireAt is an offset within it.
void ZirraAudioProcessor::advanceGeneratedNotes (int n)
{
    for (int c = 1; c <= 16; ++c)
    {
        auto& slot = generatedNotes[c];
        if (slot.samplesLeft <= 0)
            continue;
        if (slot.samplesLeft > n)
            slot.samplesLeft -= n;
        else
            slot.expireAt = slot.samplesLeft - 1;
    }
}

void ZirraAudioProcessor::finishExpiredNotes()
{
    // Notes whose length ran out in this block end only now, after the block's new notes took
    // their channels: their channel stays taken for the whole block, so a new note never starts
    // on it before the old note's note-off (which would end the new note at once). A steal of
    // such a channel ends the old note first, at the steal.
    for (int c = 1; c <= 16; ++c)
        if (generatedNotes[c].samplesLeft > 0 && generatedNotes[c].expireAt >= 0)
            releaseGeneratedNote (c, causeOf (ReleaseCause::expired), generatedNotes[c].expireAt);
}

void ZirraAudioProcessor::releaseGeneratedNotes (uint8_t cause, int s)
{
    for (int c = 1; c <= 16; ++c)
        releaseGeneratedNote (c, cause, s);
}

// The bass has no length and sounds until stopBass or a steal. It ends any audition first, even if
// the checks below then start no note.
void ZirraAudioProcessor::startBass (int degree, int velocity, const TuningFrame& frame)
{
    stopAudition (causeOf (ReleaseCause::hostNoteOff), 0);
    const int count = (int) frame.scale.count;
    if (count <= 0)
        return;
    const int octave = bassOctaveValue != nullptr ? juce::jlimit (0, 4, (int) bassOctaveValue->load()) : 2;
    // Bass octave 0 starts from key 12, 2 from 36 and 4 from 60.
    const int key = degreeToWhiteKey (degree, (octave + 1) * 12, count, 60);
    const auto m = mapNote (key, frame.scale, frame.params);
    if (! m.sounding)
        return;
    const int c = claimGeneratedChannel (m, 0);
    if (c == 0)
        return;

    const auto vel = (uint8_t) juce::jlimit (0, 127, velocity);
    outputMidi.addEvent (juce::MidiMessage::noteOn (c, m.note, vel), 0);
    playedKeys.addEvent (juce::MidiMessage::noteOn (1, key, vel), 0);
    bass = { (uint32_t) c, (uint8_t) m.note, (uint8_t) key, (int8_t) m.degree };
    lastDegree = m.degree;
    if (m.degree >= 0)
        stringMotion.strike (m.degree, velocity / 127.0);

    pushNoteOnEvent (m.note, vel, c, m.note * 100.0 + m.bend, m.degree, -1, -1);
}

// Channel 0 means no bass is sounding, so the call then does nothing. The record is cleared last
// because both note-offs and the event need it.
void ZirraAudioProcessor::stopBass (uint8_t cause, int s)
{
    if (bass.channel == 0)
        return;
    const int c = (int) bass.channel;
    outputMidi.addEvent (juce::MidiMessage::noteOff (c, bass.note, (uint8_t) 0), s);
    playedKeys.addEvent (juce::MidiMessage::noteOff (1, bass.key, (uint8_t) 0), s);
    pushNoteOffEvent (bass.note, c, cause, bass.degree, -1, -1);
    channels.release ((uint32_t) c);
    bass = {};
}

// Plays a raw pitch without mapNote: the nearest note plus a bend of at most 50 cents either way.
// 6130 cents is note 61 bent by 30; 6160 is note 62 bent by -40.
void ZirraAudioProcessor::startAudition (double cents, int velocity)
{
    const int note = juce::jlimit (0, 127, roundHalfAway (cents / 100.0));
    // Stopping the bass before claiming gives its channel back first.
    stopBass (causeOf (ReleaseCause::hostNoteOff), 0);
    MappedNote m;
    m.bend = cents - note * 100.0;
    const int c = claimGeneratedChannel (m, 0);
    if (c == 0)
        return;
    const auto vel = (uint8_t) juce::jlimit (0, 127, velocity);
    outputMidi.addEvent (juce::MidiMessage::noteOn (c, note, vel), 0);
    audition = { (uint32_t) c, (uint8_t) note, vel };

    pushNoteOnEvent (note, vel, c, cents, -1, -1, -1);
}

// Keeps the audition's channel. From 6130 to 6145 cents the note stays 61 and only the bend moves,
// to 45; at 6160 the nearest note is 62, so the old note ends and a new one starts.
void ZirraAudioProcessor::retuneAudition (double cents)
{
    if (audition.channel == 0)
        return;
    const int c = (int) audition.channel;
    const int note = juce::jlimit (0, 127, roundHalfAway (cents / 100.0));
    if (note == audition.note)
    {
        pitch[c].detune = cents - note * 100.0;
        sendPitchBend (c, 0);
        return;
    }
    // Moving to another note: the view hears the same note-off and note-on the synthesiser does.
    outputMidi.addEvent (juce::MidiMessage::noteOff (c, audition.note, (uint8_t) 0), 0);
    pushNoteOffEvent (audition.note, c, causeOf (ReleaseCause::hostNoteOff), -1, -1, -1);
    audition.note = (uint8_t) note;
    // The new bend goes between the note-off and the note-on, so the new note does not start with
    // the old note's bend.
    pitch[c].detune = cents - note * 100.0;
    sendPitchBend (c, 0);
    outputMidi.addEvent (juce::MidiMessage::noteOn (c, note, (uint8_t) juce::jmin<int> (audition.velocity, 127)), 0);

    pushNoteOnEvent (note, audition.velocity, c, cents, -1, -1, -1);
}

// No key is released in playedKeys, because an audition never adds one.
void ZirraAudioProcessor::stopAudition (uint8_t cause, int s)
{
    if (audition.channel == 0)
        return;
    const int c = (int) audition.channel;
    outputMidi.addEvent (juce::MidiMessage::noteOff (c, audition.note, (uint8_t) 0), s);
    pushNoteOffEvent (audition.note, c, cause, -1, -1, -1);
    channels.release ((uint32_t) c);
    audition = {};
}

// Without the parameter the port counts as on. The keys are passed on even when it is off, with
// recording false.
void ZirraAudioProcessor::copyToPerformancePort (double blockStartMs)
{
    const bool recording = sendPortValue == nullptr || sendPortValue->load() >= 0.5f;
    performancePort.pushWholeNotes (playedKeys.ordered(), blockStartMs, sampleRate, portKeys, recording);
}
} // namespace marvane::zirra
