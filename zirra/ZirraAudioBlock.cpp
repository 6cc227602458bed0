// The ZIRRA audio block: host MIDI re-tuned through the block's tuning frame onto MPE member
// channels, the page's generated notes, releases, the view snapshot and events.
#include "zirra/ZirraAudioProcessor.h"
#include "shared/engine/HostNoteClaims.h"
#include "shared/engine/MpeConfiguration.h"
#include "shared/engine/ReleaseCause.h"

#include <bit>
#include <cmath>

namespace marvane::zirra
{
namespace
{
// A noteMap entry packs the output channel above the output note, so channel 3 playing note 60 is
// stored as 0x033C. Output channels stop at 16, so no real entry can equal 0xFFFF.
constexpr uint16_t freeEntry = 0xFFFF;
constexpr auto causeOf (ReleaseCause c) noexcept { return toCode (c); }

// Keeps an input channel inside the 17-element per-channel arrays; index 0 takes whatever carries
// no valid channel.
int clampChannel (int ch) noexcept { return juce::jlimit (0, 16, ch); }
} // namespace

// There is no MIDI buffer to write to here, so each sounding output note is moved to owedNoteOffs
// and sent by sendOwedNoteOffs in the next block. The notes must be collected before the records
// are cleared, because those records are the only place that knows their output channel and note.
void ZirraAudioProcessor::clearNoteState()
{
    // Whatever still sounds is owed a note-off: the synthesiser must not keep a note we forgot.
    for (int ch = 1; ch <= 16; ++ch)
        for (int key = 0; key < 128; ++key)
            if (noteMap[ch - 1][key] != freeEntry)
            {
                const auto entry = noteMap[ch - 1][key];
                owedNoteOffs.owe ((entry >> 8) & 0xFF, entry & 0xFF);
                noteMap[ch - 1][key] = freeEntry;
            }
    for (int c = 1; c <= 16; ++c)
        if (generatedNotes[c].samplesLeft > 0)
            owedNoteOffs.owe (c, generatedNotes[c].note);
    if (bass.channel != 0)
        owedNoteOffs.owe ((int) bass.channel, bass.note);
    if (audition.channel != 0)
        owedNoteOffs.owe ((int) audition.channel, audition.note);
    portKeysOwed = true;   // the keys those notes played at the performance port end with them

    soundingKeys = 0;
    heldNotes.clearNoteTable();
    resetChannelState();
    std::fill (std::begin (hostBend), std::end (hostBend), 0.0);
    for (auto& slot : generatedNotes)
        slot = {};
    bass = {};
    audition = {};
    currentBassDegree = -1;
    stringMotion.reset();
    // A fresh start reports the tonic and scale again in its first block.
    lastFeedbackTonic = -1;
    lastFeedbackScale = -1;
}

// Must run after outputMidi and playedKeys have been cleared for the block and before anything
// else is added, so that old notes end ahead of new ones.
void ZirraAudioProcessor::sendOwedNoteOffs()
{
    if (portKeysOwed)
    {
        // A key whose note-on reached the port several times gets one note-off for each, hence the
        // inner countdown.
        for (int key = 0; key < 128; ++key)
            for (int n = portKeys.heardOf (1, key); n > 0; --n)
                playedKeys.addEvent (juce::MidiMessage::noteOff (1, key, (uint8_t) 0), 0);
        portKeysOwed = false;
    }
    // Each flushed note also produces a note-off event, with -1 for degree, gap and string because
    // the mapping that started it is gone.
    owedNoteOffs.flush (outputMidi, 0, [this] (int c, int note)
                        { pushNoteOffEvent (note, c, causeOf (ReleaseCause::panic), -1, -1, -1); });
}

// Records what a bypassed block let through, so that endPassThrough can finish it later. A note-on
// with velocity 0 counts as a note-off, and sustain values from 64 up count as pedal down.
void ZirraAudioProcessor::trackPassThrough (const juce::MidiMessageMetadata& m) noexcept
{
    // Notes and controllers take three bytes; shorter messages leave nothing sounding that would
    // need ending.
    if (m.numBytes < 3)
        return;
    const int kind = m.data[0] & 0xF0;
    const int ch = (m.data[0] & 0x0F) + 1;
    const int d1 = m.data[1] & 0x7F;
    const int d2 = m.data[2] & 0x7F;
    if (kind == 0x90 && d2 > 0)
        passedNotes.set (ch, d1);
    else if (kind == 0x80 || kind == 0x90)
        passedNotes.clear (ch, d1);
    else if (kind == 0xB0 && d1 == 64)
        passedPedals = (uint16_t) (d2 >= 64 ? passedPedals | (1u << (ch - 1)) : passedPedals & ~(1u << (ch - 1)));
}

void ZirraAudioProcessor::endPassThrough()
{
    // Once the engine plays again it takes every key release, so a note that went through
    // unchanged while bypassed would never get its note-off, nor a pedal its release.
    if (! passedNotes.isEmpty())
    {
        for (int c = 1; c <= 16; ++c)
            for (int note = 0; note < 128; ++note)
                if (passedNotes.test (c, note))
                {
                    // The note goes out on its original channel and number, since bypass never
                    // re-tuned it.
                    outputMidi.addEvent (juce::MidiMessage::noteOff (c, note, (uint8_t) 0), 0);
                    // The player may still be holding this key. The mark lets handleHostEvent
                    // swallow the real note-off when it arrives, so the note is not ended twice.
                    passEnded.set (c, note);
                }
        passedNotes.clearNoteTable();
    }
    // Pedals are lifted after the note-offs, one channel at a time, and only on channels where the
    // pedal was seen going down.
    for (int c = 1; c <= 16; ++c)
        if ((passedPedals & (1u << (c - 1))) != 0)
            addControllerMessage (c, 64, 0);
    passedPedals = 0;
}

// Empties the request rings without playing them. It consumes from those rings, so it belongs on
// the audio side, as the block functions use it.
void ZirraAudioProcessor::discardRequests() noexcept
{
    harpStrikes.discardAll();
    degreePreviews.discardAll();
    bassRequests.discardAll();
    auditionRequests.discardAll();
    currentBassDegree = -1;
}

void ZirraAudioProcessor::pushEvent (const Event& e) noexcept
{
    // Callers leave ppq unset; stamping it here gives every event of a block the same song
    // position.
    auto copy = e;
    copy.ppq = lastPpq;
    eventRing.push (copy);
}

void ZirraAudioProcessor::pushNoteOffEvent (int note, int channel, uint8_t cause, int degree, int gap, int string) noexcept
{
    Event e;
    e.type = eventNoteOff;
    e.note = (uint8_t) note;
    e.velocity = 0;
    e.channel = (uint8_t) juce::jlimit (1, 16, channel);
    e.cause = cause;
    e.degree = (int8_t) degree;
    e.gap = (int8_t) gap;
    e.string = (int8_t) string;
    pushEvent (e);
}

void ZirraAudioProcessor::pushNoteOnEvent (int note, int velocity, int channel, double cents, int degree, int gap,
                                            int string) noexcept
{
    Event e;
    e.type = eventNoteOn;
    e.note = (uint8_t) note;
    e.velocity = (uint8_t) velocity;
    e.channel = (uint8_t) channel;
    e.cents = cents;
    e.degree = (int8_t) degree;
    e.gap = (int8_t) gap;
    e.string = (int8_t) string;
    pushEvent (e);
}

// Old notes are settled first, then the tuning frame is built, then either the bypass or the
// normal path runs, and the snapshot goes out last. Releases caused by a stall, a reset or the
// start of bypass are written at sample 0, ahead of the block's host events.
void ZirraAudioProcessor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int numSamples = audio.getNumSamples();
    for (int ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        if (ch < audio.getNumChannels())
            audio.clear (ch, 0, numSamples);

    outputMidi.clear();
    playedKeys.clear();
    sendOwedNoteOffs();

    const double t0 = millisecondClock();
    const double t1 = millisecondClock();
    // A long gap between blocks means the host stopped calling: nothing may hang across it.
    // Offline renders may take as long as they like per block.
    if (previousBlockMs > 0.0 && t1 - previousBlockMs > 500.0 && ! isNonRealtime())
    {
        // With the previous block at 1000 ms and this one at 1600 ms, the 600 ms gap exceeds the
        // limit and everything ends here; a gap of exactly 500 ms does not count.
        allNotesOff (causeOf (ReleaseCause::bypass), 0);
        heldNotes.clearNoteTable();
        discardRequests();
        // The flag is consumed only by processNormalBlock, so a request made while bypassed waits
        // until the engine plays again.
        mpeConfigNeeded.store (true);
    }
    previousBlockMs = t1;

    // These values stand when the host gives no play head or leaves a field out. The song position
    // is different: lastPpq then keeps its last known value.
    double bpm = 120.0;
    bool playing = false;
    if (auto* head = getPlayHead())
    {
        if (auto position = head->getPosition())
        {
            if (auto p = position->getPpqPosition())
                lastPpq = *p;
            if (auto b = position->getBpm())
                bpm = *b;
            playing = position->getIsPlaying();
        }
    }

    // Both hand-offs are taken before the frame is built, so one block never mixes an old scale
    // table with a new one.
    takeControlMapHandOff();
    takeUserScaleHandOff();

    // reset() only raises a flag; the notes are ended here, where the audio thread owns the note
    // state. The exchange makes one request act once.
    if (resetRequested.exchange (false))
        allNotesOff (causeOf (ReleaseCause::panic), 0);

    const bool bypassed = bypassParam != nullptr && bypassParam->get();
    // Releases happen only on the change into bypass. Repeating them in every bypassed block would
    // be pointless, as the engine starts no notes there.
    if (bypassed && ! wasBypassed)
        allNotesOff (causeOf (ReleaseCause::bypass), 0);
    wasBypassed = bypassed;

    TuningFrame frame;
    buildTuningFrame (frame);
    // Must follow buildTuningFrame, because it puts a control-map choice back over the values that
    // call has just filled in.
    applyHeldControlChoice (frame);

    if (bypassed)
    {
        // Requests are dropped in each bypassed block; otherwise they would queue up and all play
        // at once when bypass ends.
        discardRequests();
        for (const auto m : midi)
        {
            outputMidi.addEvent (m.data, m.numBytes, m.samplePosition);
            trackPassThrough (m);
        }
        outputMidi.writeTo (midi);
        copyToPerformancePort (t0);
        stringMotion.advance (numSamples / sampleRate);
    }
    else
    {
        processNormalBlock (midi, numSamples, frame, t0, lastPpq, playing);
    }

    publishSnapshot (lastPpq, bpm, playing, frame);
}

// Leftovers of bypass and transport stop are cleared first, then the MPE configuration goes out,
// then requests and host events start notes. String levels are computed only after all of these,
// so that they describe the notes still sounding at the end of the block.
void ZirraAudioProcessor::processNormalBlock (juce::MidiBuffer& hostMidi, int numSamples, TuningFrame& frame,
                                              double t0, double ppq, bool playing)
{
    endPassThrough();
    // Only the change from playing to stopped ends notes; keys played while the transport is
    // already stopped sound normally.
    if (wasPlaying && ! playing)
        allNotesOff (causeOf (ReleaseCause::transportStop), 0);
    wasPlaying = playing;

    // Sent ahead of the block's new notes, so the synthesiser has its channel layout before a note
    // arrives on a member channel.
    if (mpeConfigNeeded.exchange (false))
        sendMpeConfiguration();

    // The cached pitches belong to the previous block's frame, whose scale or tonic may differ
    // from this one.
    keyPitches.forget();
    advanceGeneratedNotes (numSamples);
    drainRequests (frame);

    for (const auto m : hostMidi)
        handleHostEvent (m, frame);
    finishExpiredNotes();

    sendFeedback (frame);
    outputMidi.writeTo (hostMidi);

    // The scale in use also changes under the same index when a user scale is edited or a bus
    // publisher changes its degrees: the strings then follow the new degree count too.
    const auto degreeCount = (uint32_t) juce::jlimit<uint64_t> (1, 32, frame.scale.count);
    // The count was limited to 1..32, so an empty scale still gives one string and the fixed
    // arrays of 32 are never overrun.
    if (frame.scaleIndex != lastAnnouncedScale || frame.params.tonic != lastAnnouncedTonic || degreeCount != stringCount)
    {
        const auto n = degreeCount;
        if (n != stringCount)
        {
            stringCount = n;
            stringMotion.count = (int) n;
            stringMotion.reset();
        }
        Event e;
        e.type = eventScaleChanged;
        e.channel = 1;
        pushEvent (e);
        lastAnnouncedScale = frame.scaleIndex;
        lastAnnouncedTonic = frame.params.tonic;
        // The last degree and gap were numbered in the old scale and would point at the wrong
        // string in the new one.
        lastDegree = -1;
        lastGap = -1;
    }

    updateStringLevels (frame);
    copyToPerformancePort (t0);
    stringMotion.advance (numSamples / sampleRate);
    publishToBus (frame, ppq);
}

// The host's own bypass route. The first such block ends the engine's notes ahead of the host
// events; later blocks leave the buffer untouched. Because wasBypassed is shared with
// processBlock, moving from here to the bypass parameter does not release everything a second
// time.
void ZirraAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    audio.clear();

    if (! wasBypassed)
    {
        outputMidi.clear();
        playedKeys.clear();
        sendOwedNoteOffs();
        allNotesOff (causeOf (ReleaseCause::bypass), 0);
        for (const auto m : midi)
            outputMidi.addEvent (m.data, m.numBytes, m.samplePosition);
        outputMidi.writeTo (midi);
        copyToPerformancePort (millisecondClock());
        wasBypassed = true;
    }
    for (const auto m : midi)
        trackPassThrough (m);
    // As with the parameter: page requests made while bypassed do not play once it ends.
    discardRequests();

    TuningFrame frame;
    buildTuningFrame (frame);
    applyHeldControlChoice (frame);
    // The play head is not read here, so the snapshot carries the last known position, a tempo of
    // 120 and a stopped transport.
    publishSnapshot (lastPpq, 120.0, false, frame);
}

// Sorts one host event. The control map gets the first look, then notes, bends, sustain and the
// release controllers are absorbed and acted on; whatever is left falls through to the last line
// and passes on its original channel.
void ZirraAudioProcessor::handleHostEvent (const juce::MidiMessageMetadata& m, TuningFrame& frame)
{
    const int s = m.samplePosition;
    if (m.numBytes < 1)
        return;
    const uint8_t status = m.data[0];
    const int kind = status & 0xF0;
    const bool channelMessage = status >= 0x80 && status < 0xF0;
    // System messages get channel 0, because their low four bits are not a channel number.
    const int ch = channelMessage ? (status & 0x0F) + 1 : 0;
    const int d1 = m.numBytes > 1 ? (m.data[1] & 0x7F) : 0;
    const int d2 = m.numBytes > 2 ? (m.data[2] & 0x7F) : 0;

    if (controlMapConsumes (m, frame))
    {
        keyPitches.forget(); // a control-map choice may have changed the frame's tonic or scale
        return;
    }

    if (kind == 0x90 && m.numBytes >= 3 && d2 > 0)
    {
        noteOn (ch, d1, d2, frame, s);
        return;
    }
    if ((kind == 0x80 && m.numBytes >= 3) || (kind == 0x90 && m.numBytes >= 3))
    {
        // A key that plays nothing here (it sounded around the instrument while it was off, or
        // ended with a release-all) goes through unchanged: the synthesiser may still hold it.
        if (ch < 1 || ch > 16 || noteMap[ch - 1][d1] == freeEntry)
        {
            // One mark swallows one note-off, then it is cleared so that later ones pass normally.
            if (passEnded.test (ch, d1))
                passEnded.clear (ch, d1); // ended already when the bypass ended
            else
                outputMidi.addEvent (m.data, m.numBytes, s);
            return;
        }
        // Only a sounding key is held by the pedal: a mark left by a key that played nothing
        // would cut that key's next note while it is still held down.
        if (heldNotes.flag != 0)
            heldNotes.set (ch, d1);
        else
            releaseNote (ch, d1, causeOf (ReleaseCause::hostNoteOff), s);
        return;
    }
    if (kind == 0xE0 && m.numBytes >= 3)
    {
        const int value = d1 | (d2 << 7);
        // Member channels use a range of 48 semitones and channel 1 uses 2. A wheel value of 12288
        // is half way up, which gives 100 cents on channel 1 and 2400 cents on channel 2.
        const double range = (ch >= 2 && ch <= 16) ? 4800.0 : 200.0;
        const double bend = (value - 8192) / 8192.0 * range;
        // Kept even when nothing sounds, because noteOn starts the next note on this channel with
        // the bend already applied.
        hostBend[clampChannel (ch)] = bend;
        // Member channels 2..16 that this input channel owns, lowest first.
        for (auto owned = ownedBy[clampChannel (ch)] & 0x1FFFCu; owned != 0; owned &= owned - 1)
        {
            // The lowest set bit names the channel and the loop step removes it, so bits 2 and 4
            // visit channel 2, then channel 4.
            const int c = std::countr_zero (owned);
            if (channels.useCount[(size_t) (c - 2)] > 0)
            {
                const int key = ownerKey[c];
                // The bend is measured through the scale: the pitch at the bent key position minus
                // the pitch of the key itself. The same wheel movement can therefore give a
                // different number of cents from one key to another.
                pitch[c].inputBend = keyPitches.fractionalCents (key + bend / 100.0, frame.scale, frame.params)
                                     - keyPitches.keyCents (key, frame.scale, frame.params);
                sendPitchBend (c, s);
            }
        }
        // The host's bend message is not forwarded; the synthesiser receives only the recomputed
        // bends on the output channels.
        return;
    }
    if (kind == 0xB0 && m.numBytes >= 3)
    {
        if (d1 == 64)
        {
            // One pedal state serves all input channels, and repeated values on the same side of
            // 64 do nothing. The message itself is absorbed, since the engine delays the note-offs
            // instead.
            const uint8_t down = d2 >= 64 ? 1 : 0;
            if (down == heldNotes.flag)
                return;
            heldNotes.flag = down;
            if (down == 0)
                releasePedalHeldKeys (s);
            return;
        }
        if (d1 == 121)
        {
            // Resetting the controllers lifts the pedal: the keys it alone held end here, or they
            // would sound until the same key is struck again.
            releasePedalHeldKeys (s);
            heldNotes.clearNoteTable();
            return;
        }
        if (d1 == 120 || d1 == 123)
        {
            // Absorbed as well, and wider than the input channel it came on: it ends the keys of
            // every channel, the generated notes, the bass and the audition.
            allNotesOff (causeOf (ReleaseCause::hostAllNotesOff), s);
            return;
        }
    }
    outputMidi.addEvent (m.data, m.numBytes, s);
}

void ZirraAudioProcessor::releasePedalHeldKeys (int s)
{
    for (int c = 1; c <= 16; ++c)
        for (int key = 0; key < 128; ++key)
            if (heldNotes.test (c, key))
            {
                heldNotes.clear (c, key);
                releaseNote (c, key, causeOf (ReleaseCause::sustainReleased), s);
            }
}

// Turns one host key into one output note. A repeated key is ended and the member channel is
// cleared before pitch[c] is filled in, because releaseNote can wipe that record.
void ZirraAudioProcessor::noteOn (int ch, int key, int velocity, const TuningFrame& frame, int s)
{
    // Bit 0 stands for channel 1, so a note on channel 3 sets the value 4.
    receivedChannels |= 1u << (juce::jlimit (1, 16, ch) - 1);
    // A mark left from an earlier press would swallow the note-off that belongs to this one.
    passEnded.clear (ch, key);
    const auto mapped = mapNote (key, frame.scale, frame.params);
    if (! mapped.sounding)
        return;

    const bool validInput = ch >= 1 && ch <= 16 && key >= 0 && key < 128;
    // Each input key has a single noteMap entry. Overwriting a sounding one would lose its output
    // channel and note, and that note would never get its note-off.
    if (validInput && noteMap[ch - 1][key] != freeEntry)
        releaseNote (ch, key,
                     heldNotes.test (ch, key) ? causeOf (ReleaseCause::sustainReleased)
                                              : causeOf (ReleaseCause::hostNoteOff),
                     s);

    if (validInput)
        yieldMemberChannelToHost (ch, channels, [this, s] (int c) { yieldChannelToHost (c, s); });

    const auto grant = channels.allocate ((uint32_t) juce::jmax (0, ch));
    const int c = (int) grant.channel;
    // Without a channel the note is dropped, and nothing has been recorded for it.
    if (c == 0)
        return;
    if (grant.stolen != 0)
        stealChannel ((int) grant.stolen, s);

    const double hb = hostBend[clampChannel (ch)];
    pitch[c].inputBend = keyPitches.fractionalCents (key + hb / 100.0, frame.scale, frame.params)
                         - keyPitches.keyCents (key, frame.scale, frame.params);
    pitch[c].detune = mapped.bend;
    // The bend is sent before the note-on, so the note starts at its final pitch instead of
    // sliding to it.
    sendPitchBend (c, s);

    if (validInput && noteMap[ch - 1][key] == freeEntry)
    {
        noteMap[ch - 1][key] = (uint16_t) ((c << 8) | (mapped.note & 0xFF));
        ++soundingKeys;
        setOwner (c, ch, key);
        // Stored by key alone, so the same key held on two input channels shows the later velocity
        // on its string.
        keyVelocity[key] = (uint8_t) velocity;
        outputMidi.addEvent (juce::MidiMessage::noteOn (c, mapped.note, (uint8_t) juce::jmin (velocity, 127)), s);
        lastDegree = mapped.degree;
        lastGap = mapped.gap;
        if (mapped.degree >= 0)
            stringMotion.strike (mapped.degree, velocity / 127.0);
        else if (mapped.gap >= 0)
            stringMotion.pluck (mapped.gap, velocity / 127.0);

        // The event carries the absolute pitch in cents: note 60 with a detune of -50 is reported
        // as 5950.
        pushNoteOnEvent (mapped.note, juce::jmin (velocity, 127), c, mapped.note * 100.0 + mapped.bend, mapped.degree,
                         mapped.gap, -1);
    }
    else
    {
        // The channel was already granted, so it has to be given back when the note cannot be
        // recorded.
        channels.release ((uint32_t) c);
    }
}

// Ends one host key and does nothing when that key is not sounding, so callers need not check
// first. The output note comes from noteMap, not from a fresh mapping, so it is right even if the
// scale changed while the key was down.
void ZirraAudioProcessor::releaseNote (int ch, int key, uint8_t cause, int s)
{
    if (ch < 1 || ch > 16 || key < 0 || key > 127 || noteMap[ch - 1][key] == freeEntry)
        return;
    const auto entry = noteMap[ch - 1][key];
    const int outNote = entry & 0xFF;
    const int c = (entry >> 8) & 0xFF;
    noteMap[ch - 1][key] = freeEntry;
    if (soundingKeys > 0)
        --soundingKeys;
    heldNotes.clear (ch, key);

    outputMidi.addEvent (juce::MidiMessage::noteOff (juce::jlimit (1, 16, c), outNote, (uint8_t) 0), s);
    channels.release ((uint32_t) c);
    // The release comes first so that useCount tells whether another note still shares the
    // channel; if so, its pitch and owner stay. The range tests stand in front because useCount
    // starts at channel 2.
    if (c < 2 || c > 16 || channels.useCount[c - 2] == 0)
    {
        if (c >= 0 && c <= 16)
        {
            pitch[c] = {};
            setOwner (c, 0, 0);
        }
    }
    pushNoteOffEvent (outNote, c, cause, -1, -1, -1);
}

// ownerChannel and ownedBy mirror each other and are cleared together; a stale bit would let a
// host bend move a channel it no longer owns. hostBend is left alone, because the host's wheel
// stays where it is when notes end.
void ZirraAudioProcessor::resetChannelState() noexcept
{
    channels.reset();
    for (auto& p : pitch)
        p = {};
    std::fill (std::begin (ownerChannel), std::end (ownerChannel), uint8_t { 0 });
    std::fill (std::begin (ownerKey), std::end (ownerKey), uint8_t { 0 });
    std::fill (std::begin (ownedBy), std::end (ownedBy), 0u);
    std::fill (std::begin (keyVelocity), std::end (keyVelocity), uint8_t { 0 });
}

// Writes the note-offs directly instead of calling releaseNote, since the allocator and pitch
// records are reset as a whole afterwards. That reset has to come last: the generated notes, bass
// and audition are still ended on their own channels before it.
void ZirraAudioProcessor::allNotesOff (uint8_t cause, int s)
{
    heldNotes.clearNoteTable();
    for (int ch = 1; ch <= 16; ++ch)
        for (int key = 0; key < 128; ++key)
        {
            const auto entry = noteMap[ch - 1][key];
            if (entry == freeEntry)
                continue;
            const int outNote = entry & 0xFF;
            const int c = (entry >> 8) & 0xFF;
            outputMidi.addEvent (juce::MidiMessage::noteOff (juce::jlimit (1, 16, c), outNote, (uint8_t) 0), s);
            pushNoteOffEvent (outNote, c, cause, -1, -1, -1);
            noteMap[ch - 1][key] = freeEntry;
        }
    soundingKeys = 0;

    releaseGeneratedNotes (cause, s);
    stopBass (cause, s);
    stopAudition (cause, s);
    currentBassDegree = -1;

    resetChannelState();
    for (int i = 0; i < 32; ++i)
    {
        stringMotion.strings[i].level = 0.0;
        stringMotion.gaps[i].level = 0.0;
    }
    // Bypassed blocks never refill the mask, so the view would keep showing gaps that stopped.
    gapMask = 0;
}

// Looks for a host key on the channel first and turns to the generated notes only when it finds
// none.
void ZirraAudioProcessor::stealChannel (int c, int s)
{
    const auto cause = causeOf (ReleaseCause::voiceStolen);
    for (int ch = 1; ch <= 16; ++ch)
        for (int key = 0; key < 128; ++key)
        {
            const auto entry = noteMap[ch - 1][key];
            if (entry != freeEntry && ((entry >> 8) & 0xFF) == c)
            {
                releaseNote (ch, key, cause, s);
                return;
            }
        }
    endGeneratedNotesOn (c, cause, s);
}

void ZirraAudioProcessor::endGeneratedNotesOn (int c, uint8_t cause, int s)
{
    if (c >= 1 && c <= 16 && generatedNotes[c].samplesLeft > 0)
        releaseGeneratedNote (c, cause, s);
    if (bass.channel != 0 && (int) bass.channel == c)
    {
        stopBass (cause, s);
        // Cleared together with the bass, so that no degree is still taken as playing after its
        // channel was lost.
        currentBassDegree = -1;
    }
    if (audition.channel != 0 && (int) audition.channel == c)
        stopAudition (cause, s);
}

void ZirraAudioProcessor::yieldChannelToHost (int c, int s)
{
    // Our own notes on member channel c (a channel-1 key, a harp string, the bass, an audition)
    // end before host MPE input takes it.
    if (ownerChannel[c] == c)
        return; // only the host's own notes sound there
    const auto cause = causeOf (ReleaseCause::voiceStolen);
    // Unlike stealChannel this does not stop at the first match, since keys from several input
    // channels may sound there.
    for (int ch = 1; ch <= 16; ++ch)
    {
        if (ch == c)
            continue; // the host's own notes on this channel share it by the host's choice
        for (int key = 0; key < 128; ++key)
        {
            const auto entry = noteMap[ch - 1][key];
            if (entry != freeEntry && ((entry >> 8) & 0xFF) == c)
                releaseNote (ch, key, cause, s);
        }
    }
    endGeneratedNotesOn (c, cause, s);
}

void ZirraAudioProcessor::sendPitchBend (int c, int s)
{
    if (c < 2 || c > 16)
        return;
    // The two parts are kept apart so that a wheel movement replaces inputBend without losing the
    // note's own detune.
    const double cents = pitch[c].inputBend + pitch[c].detune;
    // 4800 cents span 8192 steps. 100 cents become 171 steps, so the value is 8363, sent as low
    // byte 43 and high byte 65. A full 4800 cents would reach 16384 and is held at 16383.
    const int value = juce::jlimit (0, 16383, (int) std::lround (cents / 4800.0 * 8192.0) + 8192);
    const uint8_t bytes[3] = { (uint8_t) (0xE0 | (c - 1)), (uint8_t) (value & 127), (uint8_t) (value >> 7) };
    outputMidi.addEvent (bytes, 3, s);
}

void ZirraAudioProcessor::resetMemberChannel (int c)
{
    if (c < 2 || c > 16)
        return;
    addControllerMessage (c, 74, 64);
    addControllerMessage (c, 1, 0);
    const uint8_t pressure[2] = { (uint8_t) (0xD0 | (c - 1)), 0 };
    outputMidi.addEvent (pressure, 2, 0);
}

void ZirraAudioProcessor::addControllerMessage (int ch, int cc, int v)
{
    const uint8_t bytes[3] = { (uint8_t) (0xB0 | juce::jlimit (0, 15, ch - 1)), (uint8_t) (cc & 127), (uint8_t) (v & 127) };
    outputMidi.addEvent (bytes, 3, 0);
}

void ZirraAudioProcessor::sendMpeConfiguration() { appendMpeConfiguration (outputMidi, 0); }

// Rebuilds the levels and gapMask from nothing in each normal block, so a string falls silent as
// soon as no note supports it.
void ZirraAudioProcessor::updateStringLevels (const TuningFrame& frame)
{
    double degreeLevel[32] {};
    double gapLevel[32] {};
    gapMask = 0;
    const int count = (int) frame.scale.count;

    auto raise = [&] (int degree, int gap, double level)
    {
        // Notes on the same string do not add up; the loudest one sets its level. A note counts
        // for a gap only when it has no valid degree.
        if (degree >= 0 && degree < count && degree < 32)
            degreeLevel[degree] = juce::jmax (degreeLevel[degree], level);
        else if (gap >= 0 && gap < count && gap < 32)
        {
            gapLevel[gap] = juce::jmax (gapLevel[gap], level);
            gapMask |= 1u << gap;
        }
    };

    for (int ch = 1; ch <= 16; ++ch)
        for (int key = 0; key < 128; ++key)
            if (noteMap[ch - 1][key] != freeEntry)
            {
                // Held keys are mapped again through the current frame, so after a scale change
                // their light moves to the string they have in the new scale.
                const auto m = mapNote (key, frame.scale, frame.params);
                if (m.sounding)
                    raise (m.degree, m.gap, keyVelocity[key] / 127.0);
            }

    if (bass.channel != 0 && bass.degree >= 0 && bass.degree < count && bass.degree < 32)
        degreeLevel[bass.degree] = juce::jmax (degreeLevel[bass.degree], 0.8);

    const int length = harpNoteLengthSamples();
    for (int c = 1; c <= 16; ++c)
    {
        const auto& slot = generatedNotes[c];
        // A generated note fades with its remaining time: half way through it gives 0.35. If the
        // length setting was shortened meanwhile the ratio can pass 1, which the limit below
        // catches.
        if (slot.samplesLeft > 0 && length > 0)
            raise (slot.degree, slot.gap, slot.samplesLeft * 0.7 / length);
    }

    for (int i = 0; i < (int) stringCount && i < 32; ++i)
    {
        stringMotion.strings[i].level = juce::jlimit (0.0, 1.0, degreeLevel[i]);
        stringMotion.gaps[i].level = juce::jlimit (0.0, 1.0, gapLevel[i]);
    }
}

// Gathers the state for the view and hands it over as one finished copy. It also runs while
// bypassed, so the page goes on following tuning changes.
void ZirraAudioProcessor::publishSnapshot (double ppq, double bpm, bool playing, const TuningFrame& frame)
{
    Snapshot snap;
    snap.ppq = ppq;
    snap.bpm = bpm;
    snap.playing = playing;
    snap.held = soundingKeys;
    snap.rxch = receivedChannels;
    snap.tonic = (uint32_t) juce::jmax (0, frame.params.tonic);
    snap.scale = frame.scaleIndex;
    snap.ref = (float) frame.params.referenceOffset;
    snap.degreeCount = (uint32_t) frame.scale.count;
    snap.span = (float) frame.scale.span;
    snap.deg = lastDegree;
    snap.gap = lastGap;
    snap.busDriven = busDriven;
    snap.busConflict = busConflict;

    snap.harpStrings = harpStringCount();
    snap.harpLowestNote = lowestHarpNote();
    snap.harpLengthMs = harpLengthValue != nullptr ? juce::jlimit (50, 4000, (int) harpLengthValue->load()) : 500;
    const int count = (int) frame.scale.count;
    if (count >= 1)
    {
        const int w = whiteKeyIndex (frame.params.anchor) - whiteKeyIndex (snap.harpLowestNote);
        // The double remainder keeps the result positive when the anchor lies below the lowest
        // string: -3 with 7 degrees gives 4. The count check above prevents a division by zero.
        snap.harpTonicString = ((w % count) + count) % count;
    }

    for (int ch = 1; ch <= 16; ++ch)
        for (int key = 0; key < 128; ++key)
            if (noteMap[ch - 1][key] != freeEntry)
            {
                const auto m = mapNote (key, frame.scale, frame.params);
                if (m.clamped)
                    ++snap.clamped;
                if (m.degree >= 0 && m.degree < 32)
                    snap.heldMask |= 1u << m.degree;
            }
    for (int c = 1; c <= 16; ++c)
    {
        const auto& slot = generatedNotes[c];
        if (slot.samplesLeft <= 0)
            continue;
        if (slot.degree >= 0 && slot.degree < 32)
            snap.heldMask |= 1u << slot.degree;
        // Adds to the mask that updateStringLevels built from the same slots.
        if (slot.gap >= 0 && slot.gap < 32)
            gapMask |= 1u << slot.gap;
    }
    if (bass.channel != 0 && bass.degree >= 0 && bass.degree < 32)
        snap.heldMask |= 1u << bass.degree;
    snap.gapMask = gapMask;

    for (int k = 0; k < 32; ++k)
    {
        snap.degreeCents[k] = (float) frame.scale.degrees[k];
        snap.blends[k] = frame.scale.blends[k];
        // Entries beyond the current string count keep the snapshot's defaults, so the page sees
        // no leftovers of a longer scale.
        if (k < stringMotion.count)
        {
            snap.stringDisplacement[k] = (float) stringMotion.strings[k].position;
            snap.stringLevel[k] = (float) stringMotion.strings[k].level;
            snap.gapDisplacement[k] = (float) stringMotion.gaps[k].position;
        }
    }
    snapshotSlot.publish (snap);
}
} // namespace marvane::zirra
