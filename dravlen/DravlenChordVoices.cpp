// Chord voices: starting, retriggering, gliding and releasing the five voices, their MIDI, the
// sounding-note table, the chord roll glue and the release-all paths.
#include "dravlen/DravlenAudioProcessor.h"

#include <algorithm>
#include <cmath>

namespace marvane::dravlen
{
namespace
{
// Every note-on built by sendNoteOn carries this velocity; level changes go out as channel
// pressure in sendExpression.
constexpr uint8_t noteOnVelocity = 96;
}

void DravlenAudioProcessor::emit (const uint8_t* bytes, int size, int pos)
{
    // Bends and pressure go through here as well as notes, so in voiced mode the port copy carries
    // the same channel state as the main output.
    out.addEvent (bytes, size, pos);
    if (voicedPort)
        portBuffer.addEvent (bytes, size, pos);
}

void DravlenAudioProcessor::pushEvent (Event e) noexcept
{
    e.ppq = ppq;
    eventRing.push (e); // a full ring counts the drop
}

void DravlenAudioProcessor::pushNoteEvent (uint8_t kind, int channel, int note, int velocity, uint8_t cause) noexcept
{
    Event e;
    e.type = kind;
    e.note = (uint8_t) std::clamp (note, 0, 127);
    e.velocity = (uint8_t) std::clamp (velocity, 0, 127);
    e.channel = (uint8_t) std::clamp (channel, 1, 16);
    e.cause = cause;
    pushEvent (e);
}

void DravlenAudioProcessor::sendNoteOn (int channel, int note, int pos)
{
    // Holders count the voices sharing one key. Two voices on channel 1, note 60: the first sends
    // a note-on (holders 1), the second only counts (2); the first release drops to 1 silently and
    // the second reaches 0 and sends the note-off.
    auto* entry = soundingNotes.find (channel, note);
    if (entry != nullptr && entry->holders > 0)
    {
        // Another voice on this channel sounds the note already: share it.
        ++entry->holders;
        return;
    }
    const uint8_t bytes[3] = { (uint8_t) (0x90 | std::clamp (channel - 1, 0, 15)), (uint8_t) (note & 127), noteOnVelocity };
    // A host note passed through sounds it already: the voice shares that key at the synthesiser,
    // which hears one note-on and, when the last owner lets go, one note-off.
    if (hostPassedNotes.sounds (channel, note))
    {
        // Only the main output skips the message; in voiced mode the port still gets its own
        // note-on, which onPort records below.
        if (voicedPort)
            portBuffer.addEvent (bytes, 3, pos);
    }
    else
        emit (bytes, 3, pos);
    if (entry != nullptr)
    {
        entry->holders = 1;
        // Remembered per note because voicedPort may change while the note sounds; sendNoteOff
        // goes by this flag and not by the mode at release time.
        entry->onPort = voicedPort ? 1 : 0;
        ++soundingNotes.count;
    }
    pushNoteEvent (eventNoteOn, channel, note, noteOnVelocity, 0);
}

bool DravlenAudioProcessor::sendNoteOff (int channel, int note, int pos, ReleaseCause cause)
{
    // A key nobody holds sends nothing and returns false, so a surplus release does no harm.
    auto* entry = soundingNotes.find (channel, note);
    if (entry == nullptr || entry->holders == 0)
        return false;
    if (--entry->holders > 0)
        return false; // still sounded by another voice

    const uint8_t bytes[3] = { (uint8_t) (0x80 | (channel - 1)), (uint8_t) note, 0 };
    if (! hostPassedNotes.sounds (channel, note))
        out.addEvent (bytes, 3, pos);
    // The port hears the note-off exactly when it heard the note-on.
    if (entry->onPort != 0)
        portBuffer.addEvent (bytes, 3, pos);
    entry->onPort = 0;
    --soundingNotes.count;
    sustainedSet.clear (channel, note);
    pushNoteEvent (eventNoteOff, channel, note, 0, toCode (cause));
    return true;
}

void DravlenAudioProcessor::sendExpression (int channel, int pos)
{
    // Sent before the note-on by startVoice and retriggerVoice, so a note begins with the current
    // slide, modulation and pressure and not with what the channel last carried.
    addControllerMessage (channel, 74, slideValue, pos);
    addControllerMessage (channel, 1, modulationValue, pos);
    const uint8_t pressure[2] = { (uint8_t) (0xD0 | std::clamp (channel - 1, 0, 15)), (uint8_t) std::clamp (pressureValue, 0, 127) };
    emit (pressure, 2, pos);
}

void DravlenAudioProcessor::refreshExpression (int pos)
{
    for (const auto& v : voices)
        if (v.active)
            sendExpression (v.channel, pos);
}

// The order of messages matters: any old note ends, a channel is found, then bend and expression
// go out, and the note-on comes last so its attack already has the right pitch and timbre.
void DravlenAudioProcessor::startVoice (int slot, int note, double pitch, bool glideOn, int pos)
{
    auto& voice = voices[(size_t) slot];
    if (voice.active)
        releaseVoice (slot, pos, ReleaseCause::voiceDropped);

    // With a single channel, all voices share channel 1, so no channel is allocated and no bend is
    // sent: a channel bend would move the whole chord.
    const bool single = singleChannel();
    int channel = 1;
    if (! single)
    {
        const auto grant = channelAllocator.allocate (0);
        if (grant.channel == 0)
            return; // every member channel is reserved: the chord sounds with fewer notes
        channel = (int) grant.channel;
        // The earlier owner's notes must end before this voice writes its bend, or they would be
        // bent along with it.
        if (grant.stolen != 0)
            stealChannel (channel, slot, pos);
        bendTable[(size_t) (channel - 1)] = 0.0;
    }

    voice.active = true;
    voice.channel = channel;
    voice.note = note;
    voice.glideTarget = note;
    voice.glideStart = glideOn ? pitch : note;
    // Progress runs from 0 (still at the old pitch) to 1 (landed), so a voice that does not glide
    // starts out finished.
    voice.progress = glideOn ? 0.0 : 1.0;

    if (! single)
    {
        // The offset is in cents from the new note. Coming from pitch 60 to note 64 gives (60 -
        // 64) * 100 = -400, so the note-on for 64 first sounds at 60.
        bendTable[(size_t) (channel - 1)] = glideOn ? (pitch - note) * 100.0 : 0.0;
        voice.lastBend = glide::channelBend (bendTable, channel);
        // A bend is 14 bits, low seven first: the centre, 8192, becomes the bytes 0 and 64. It is
        // sent even when centred, since releaseVoice leaves the channel's last bend standing at
        // the receiver.
        const uint8_t bend[3] = { (uint8_t) (0xE0 | (channel - 1)), (uint8_t) (voice.lastBend & 127),
                                  (uint8_t) ((voice.lastBend >> 7) & 127) };
        emit (bend, 3, pos);
    }
    sendExpression (channel, pos);
    sendNoteOn (channel, note, pos);
}

void DravlenAudioProcessor::retriggerVoice (int slot, int note, double pitch, bool glideOn, int pos)
{
    auto& voice = voices[(size_t) slot];
    if (! voice.active)
    {
        startVoice (slot, note, pitch, glideOn, pos);
        return;
    }
    // The voice keeps its channel, so nothing is allocated. The note-off must use voice.note
    // before it is overwritten below, and goes out before the bend so the old note is not bent
    // while held.
    const int channel = voice.channel;
    sendNoteOff (channel, voice.note, pos, ReleaseCause::voiceDropped);

    if (! singleChannel() && channel >= 1 && channel <= 16)
    {
        bendTable[(size_t) (channel - 1)] = glideOn ? (pitch - note) * 100.0 : 0.0;
        const uint32_t b = glide::channelBend (bendTable, channel);
        // lastBend is what the receiver last heard on this channel, so an unchanged value needs no
        // message.
        if (b != voice.lastBend)
        {
            voice.lastBend = b;
            const uint8_t bend[3] = { (uint8_t) (0xE0 | (channel - 1)), (uint8_t) (b & 127), (uint8_t) ((b >> 7) & 127) };
            emit (bend, 3, pos);
        }
    }
    sendExpression (channel, pos);
    sendNoteOn (channel, note, pos);

    voice.note = note;
    voice.glideTarget = note;
    voice.glideStart = glideOn ? pitch : note;
    voice.progress = glideOn ? 0.0 : 1.0;
}

void DravlenAudioProcessor::stealChannel (int channel, int keepSlot, int pos)
{
    // In multi-channel mode a member channel carries one voice, so the search ends at the first
    // match. If no voice owns the channel, notes left in the table are ended instead; the while
    // loop takes off one holder per pass.
    bool voiceFound = false;
    for (int other = 0; other < kVoiceSlots && ! voiceFound; ++other)
        if (other != keepSlot && voices[(size_t) other].active && voices[(size_t) other].channel == channel)
        {
            releaseVoice (other, pos, ReleaseCause::voiceStolen);
            voiceFound = true;
        }
    if (! voiceFound)
        for (int n = 0; n < 128; ++n)
            while (soundingNotes.holds (channel, n))
                sendNoteOff (channel, n, pos, ReleaseCause::voiceStolen);
}

void DravlenAudioProcessor::releaseVoice (int slot, int pos, ReleaseCause cause)
{
    auto& voice = voices[(size_t) slot];
    if (! voice.active)
        return;
    sendNoteOff (voice.channel, voice.note, pos, cause);
    // Goes by the voice's own channel and not by the current output mode, so a voice started on a
    // member channel still gives it back after the mode changes. Channel 1 was never allocated.
    if (voice.channel >= 2 && voice.channel <= 16)
    {
        channelAllocator.release ((uint32_t) voice.channel);
        bendTable[(size_t) (voice.channel - 1)] = 0.0;
    }
    // Cleared last, because the note-off and the channel release read the voice. A second release
    // of the same slot then returns at once.
    voice = {};
}

void DravlenAudioProcessor::endPortTriggerNote (int pos)
{
    // -1 means no trigger note is sounding. The note-off goes to the port alone, never to the main
    // output.
    if (portTriggerNote < 0)
        return;
    portBuffer.addEvent (juce::MidiMessage::noteOff (1, portTriggerNote, (uint8_t) 0), pos);
    portTriggerNote = -1;
}

void DravlenAudioProcessor::setLatched (bool on) noexcept
{
    // Only a real change is reported, so repeated releases do not fill the event ring.
    if (latched == on)
        return;
    latched = on;
    Event e;
    e.type = eventLatchChanged;
    e.latched = on ? 1 : 0;
    pushEvent (e);
}

void DravlenAudioProcessor::releaseVoices (int pos, ReleaseCause cause)
{
    endPortTriggerNote (pos);
    // Pending releases and roll notes are dropped first; a roll note left waiting would start
    // after its chord had ended.
    triggers.cancelPendingRelease();
    chordRoll.clearPending();
    for (int slot = 0; slot < kVoiceSlots; ++slot)
        releaseVoice (slot, pos, cause);
    // With the previous voicing emptied, the next chord is voiced without reference to this one.
    previousVoicing = {};
    activeCell = {};
    // Nothing is latched once the chord is gone.
    setLatched (false);
    // Only the motion stops here; releaseAll goes further and resets the strings completely.
    for (auto& spring : stringMotion.strings)
        spring.velocity = 0.0;
    for (auto& spring : stringMotion.gaps)
        spring.velocity = 0.0;
}

void DravlenAudioProcessor::rebuildHostReservations() noexcept
{
    // The allocator starts afresh, then host notes reserve their channels again. releaseAll does
    // this after its voices have ended, so no voice depends on the old grants.
    channelAllocator.reset();
    hostPassedNotes.restore (channelAllocator, ! singleChannel());
}

void DravlenAudioProcessor::releaseAll (int pos, ReleaseCause cause)
{
    sustainedSet.clearNoteTable();
    releaseVoices (pos, cause);
    triggers.reset();
    touchHolds = false;
    // Ends whatever holders the voices did not account for. This must come before the table is
    // cleared, since sendNoteOff sends nothing for a key without holders.
    for (int ch = 1; ch <= 16; ++ch)
        for (int note = 0; note < 128; ++note)
            while (soundingNotes.holds (ch, note))
                sendNoteOff (ch, note, pos, cause);
    soundingNotes.clear();
    // Host notes that still sound keep their channels.
    rebuildHostReservations();
    bendTable = {};
    stringMotion.reset();
    movementValue = 0.0f;
}

bool DravlenAudioProcessor::markSustained() noexcept
{
    bool marked = false;
    for (const auto& v : voices)
        if (v.active && v.channel >= 1 && v.channel <= 16 && v.note >= 0 && v.note < 128)
        {
            // Marks are kept by channel and note, not by slot, so sendNoteOff can clear them when
            // the key's last holder goes.
            sustainedSet.set (v.channel, v.note);
            marked = true;
        }
    return marked;
}

void DravlenAudioProcessor::clearSustainMarks() noexcept
{
    // The pedal flag is put back after the clear: the marks go, but the pedal state stays as it
    // was.
    const uint8_t pedal = sustainedSet.flag;
    sustainedSet.clearNoteTable();
    sustainedSet.flag = pedal;
}

void DravlenAudioProcessor::refreshPreviousVoicing() noexcept
{
    for (int slot = 0; slot < kVoiceSlots; ++slot)
    {
        const auto& v = voices[(size_t) slot];
        // Takes the target and not the sounding note: a voice gliding from 60 to 64 keeps note 60
        // but counts as 64 for the next chord. A silent slot is -1.
        previousVoicing.notes[(size_t) slot] = v.active ? v.glideTarget : -1;
    }
}

void DravlenAudioProcessor::playChord (int row, int col, int pos, bool allowGlide)
{
    const ChordMap map = currentChordMap();
    const Chord chord = chordAt (map, row, col);
    // A cell without a playable chord acts as a release, so the old chord does not ring on.
    if (chord.rootPc < 0 || ! chord.hasQuality || chord.quality.count == 0)
    {
        releaseVoices (pos, ReleaseCause::gestureEnded);
        return;
    }

    // Waiting roll notes are dropped before the snapshot. Slots that never started then read as
    // -1, and voiceChord works from what is actually held.
    chordRoll.clearPending();
    refreshPreviousVoicing();
    const auto params = VoicingParams::make (scaleDegreesInForce, bassOn(), valueOr (spreadValue, 0.0f),
                                             voiceMatchValue == nullptr || voiceMatchValue->load() > 0.5f);
    const VoicingResult result = voiceChord (previousVoicing, chord, params);
    const bool glideAllowed = allowGlide && ! singleChannel() && glideTime() > 0.0;

    // The new chord has an owner: notes the pedal was keeping now belong to it.
    clearSustainMarks();

    // Dropped voices go first, which frees their channels for the notes about to start.
    for (int slot = 0; slot < kVoiceSlots; ++slot)
        if (result.action[(size_t) slot] == VoiceAction::dropped)
            releaseVoice (slot, pos, ReleaseCause::voiceDropped);

    // Collects only the notes that change; kept voices are not struck again. Only moved notes may
    // glide, as a newly started one has no earlier pitch.
    std::array<RollNote, kVoiceSlots> changed {};
    int count = 0;
    for (int slot = 0; slot < kVoiceSlots; ++slot)
    {
        const auto action = result.action[(size_t) slot];
        if (action == VoiceAction::moved || action == VoiceAction::started)
            changed[(size_t) count++] = { slot, result.notes[(size_t) slot], result.previous[(size_t) slot],
                                          action == VoiceAction::moved && glideAllowed };
    }
    rollChord (changed.data(), count, pos);

    previousVoicing.bassVoice = result.bassVoice;
    previousVoicing.valid = result.valid;
    // Taken again after the roll, because notes may have started at once. Those still waiting are
    // picked up when the roll fires.
    refreshPreviousVoicing();
    activeCell = { row, col };
    movementValue = (float) result.movement;

    const int strings = std::clamp ((int) chord.quality.count, 1, 32);
    if (strings != stringCount)
    {
        stringCount = strings;
        stringMotion.count = strings;
        stringMotion.reset();
    }
    // Picks the string from the cell: row 2, column 3 with four notes gives 5 % 4 = 1. A negative
    // sum can leave a negative remainder, which the test below rejects.
    const int s = (row + col) % (int) chord.quality.count;
    if (s >= 0 && s < stringCount)
        stringMotion.strike (s, result.movement);

    trail.played ({ row, col });

    Event e;
    e.type = eventChordChanged;
    e.row = (int8_t) std::clamp (row, -128, 127);
    e.col = (int8_t) std::clamp (col, -128, 127);
    e.rootPc = (int8_t) chord.rootPc;
    e.qualityId = (int8_t) chord.qualityId;
    e.noteCount = chord.quality.count;
    e.added = (uint8_t) std::min<uint32_t> (result.started, 255);
    e.removed = (uint8_t) std::min<uint32_t> (result.dropped, 255);
    e.movement = (float) result.movement;
    pushEvent (e);
}

void DravlenAudioProcessor::startOrGlide (int slot, int note, double pitch, bool glideOn, int pos)
{
    if (slot < 0 || slot >= kVoiceSlots)
        return;
    auto& voice = voices[(size_t) slot];
    // There are three outcomes: a voice that may glide is bent without a new note-on, a silent one
    // starts unbent, and the rest are struck again on their channel.
    if (glide::mayGlide (glideOn, voice, singleChannel(), scaleDegreesInForce, note))
    {
        glide::beginGlide (voice, note); // the voice keeps its channel and note; the block bends it
        return;
    }
    if (! voice.active)
    {
        startVoice (slot, note, pitch, false, pos);
        return;
    }
    // Struck again; it may still bend in from where it sounded, but only chromatically and within
    // the bend range: with scale degrees nothing glides, and a jump beyond 48 semitones is never bent.
    const bool bendIn = glideOn && scaleDegreesInForce == 0 && std::abs (pitch - note) <= 48.0;
    retriggerVoice (slot, note, pitch, bendIn, pos);
}

void DravlenAudioProcessor::rollChord (const RollNote* notes, int count, int pos)
{
    const uint32_t seed = chordRoll.nextSeed (playing, ppq);
    // The percentage becomes a fraction, 25 giving 0.25. The roll time is in seconds: 0.3 s at 48
    // kHz spans 14400 samples.
    const double ripple = std::clamp ((double) valueOr (rippleValue, 0.0f), 0.0, 100.0) * 0.01;
    const double rollSamples = rollTime() * sampleRate;
    chordRoll.roll (notes, count, seed, ripple, rollSamples, pos,
                    [this] (int slot, int note, double pitch, bool glideOn, int at) { startOrGlide (slot, note, pitch, glideOn, at); });
}

void DravlenAudioProcessor::startRolledNote (int slot, int note, bool glideOn, int at)
{
    if (slot < 0 || slot >= kVoiceSlots)
        return;
    const auto& voice = voices[(size_t) slot];
    // The pitch is read when the note fires, not when the chord was played, since the voice may
    // have glided on in between. A silent voice uses the note itself, so there is no bend.
    startOrGlide (slot, note, voice.active ? glide::pitch (voice) : (double) note, glideOn, at);
}

void DravlenAudioProcessor::firePendingRoll (int numSamples)
{
    const bool fired = chordRoll.fire (numSamples, [this] (int slot, int note, bool glideOn, int at)
                                       { startRolledNote (slot, note, glideOn, at); });
    // Late notes change which slots sound, so the snapshot has to follow before the next chord is
    // voiced.
    if (fired)
        refreshPreviousVoicing();
}

void DravlenAudioProcessor::fireRollBefore (int pos)
{
    const bool fired = chordRoll.fireBefore (pos, [this] (int slot, int note, bool glideOn, int at)
                                             { startRolledNote (slot, note, glideOn, at); });
    if (fired)
        refreshPreviousVoicing();
}

void DravlenAudioProcessor::advanceGlides (int numSamples)
{
    if (singleChannel())
        return;
    // Glide switched off under a gliding voice: it lands on its note now rather than staying bent.
    const double g = glideTime();
    // The share of the glide covered by this block: 480 samples at 48 kHz with a 0.5 s glide is
    // 0.01 / 0.5 = 0.02. A step of 1 finishes any glide.
    const double dt = g > 0.0 ? numSamples / sampleRate / g : 1.0;
    glide::advance (voices, bendTable, dt, [this] (int channel, uint32_t b)
    {
        const uint8_t bend[3] = { (uint8_t) (0xE0 | std::clamp (channel - 1, 0, 15)), (uint8_t) (b & 127),
                                  (uint8_t) ((b >> 7) & 127) };
        // All bends land at sample 0, so a glide moves in one step per call.
        emit (bend, 3, 0);
    });
}
} // namespace marvane::dravlen
