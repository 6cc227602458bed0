// The DRAVLEN audio block: host MIDI, queued touches and requests into chord voices, the MPE
// configuration, the stall and bypass paths, the performance port copy and the view snapshot.
#include "dravlen/DravlenAudioProcessor.h"
#include "shared/engine/MpeConfiguration.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace marvane::dravlen
{
namespace
{
constexpr int maxGesturesPerRing = 64;
constexpr double stallMs = 500.0;

bool isTriggerNote (int note) noexcept { return note >= 12 && note <= 107; }

// Every queued touch acts at the block's first sample, so a move followed by another move of the
// same touch would sound its chord for no time at all, at the cost of a voicing search and a
// burst of notes: only a touch's last move before its next down or up acts.
bool movesAgainLater (const Gesture* batch, int i, int count) noexcept
{
    for (int j = i + 1; j < count; ++j)
        if (batch[j].id == batch[i].id)
            return batch[j].phase == 1;
    return false;
}
} // namespace

double DravlenAudioProcessor::glideTime() const noexcept
{
    return glide::glideTime (valueOr (glideMaxMsValue, 1000.0f), valueOr (glideValue, 0.0f));
}

double DravlenAudioProcessor::rollTime() const noexcept
{
    return rollMsValue != nullptr ? glide::rollTime (rollMsValue->load()) : 0.3;
}

void DravlenAudioProcessor::addControllerMessage (int channel, int controller, int value, int pos)
{
    const uint8_t bytes[3] = { (uint8_t) (0xB0 | std::clamp (channel - 1, 0, 15)), (uint8_t) (controller & 127),
                               (uint8_t) std::clamp (value, 0, 127) };
    emit (bytes, 3, pos);
}

void DravlenAudioProcessor::sendOwedNoteOffs()
{
    owedNoteOffs.flush (out, 0, [this] (int ch, int note) { pushNoteEvent (eventNoteOff, ch, note, 0, toCode (ReleaseCause::panic)); });
    owedPortNoteOffs.flush (portBuffer, 0);
}

void DravlenAudioProcessor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int numSamples = audio.getNumSamples();
    // No sound of its own: the input passes through, the channels above it are silent.
    for (int ch = getTotalNumInputChannels(); ch < audio.getNumChannels(); ++ch)
        audio.clear (ch, 0, numSamples);
    out.clear();
    portBuffer.clear();
    sendOwedNoteOffs();

    // Port mode: a recording of trigger notes and one of voiced chords never mix.
    const bool voicedNow = std::lround (valueOr (portModeValue, 0.0f)) == 1;
    if (voicedNow != voicedPort)
    {
        triggers.reset();
        if (voicedNow)
            endPortTriggerNote (0);
        voicedPort = voicedNow;
        if (voicedNow && ! touchHolds)
            releaseVoices (0, ReleaseCause::gestureEnded);
    }

    scaleDegreesInForce = std::clamp (static_cast<int> (valueOr (scaleDegreesValue, 0.0f)), 0, 16);

    const double blockMs = millisecondClock();
    const double blockSeconds = numSamples / sampleRate;
    const double nowMs = millisecondClock();
    // A long gap between blocks means the host stopped calling: nothing may hang across it.
    // Offline renders may take as long as they like per block.
    if (lastBlockMs > 0.0 && nowMs - lastBlockMs > stallMs && ! isNonRealtime())
    {
        releaseAll (0, ReleaseCause::bypass);
        mpeConfigRequested.store (true);
        editorGestures.discardAll();
        phoneGestures.discardAll();
    }
    lastBlockMs = nowMs;

    double bpm = 120.0;
    playing = false;
    if (auto* head = getPlayHead())
    {
        if (auto position = head->getPosition())
        {
            if (auto p = position->getPpqPosition())
                ppq = *p;
            if (auto b = position->getBpm())
                bpm = *b;
            playing = position->getIsPlaying();
        }
    }
    if (playing && wasPlaying && std::abs (ppq - predictedPpq) > 0.5)
    {
        // A jump: the next chord is voiced fresh; what sounds keeps sounding. The held trigger
        // notes stay: their note-offs (or a release still waiting) must still end their chord.
        previousVoicing = {};
    }
    predictedPpq = ppq + (playing ? bpm / 60.0 * blockSeconds : 0.0);
    wasPlaying = playing;

    if (panicRequested.exchange (false))
        releaseAll (0, ReleaseCause::panic);
    if (cancelGesturesRequested.exchange (false))
        releaseAll (0, ReleaseCause::gestureEnded);
    if (releaseLatchRequested.exchange (false) && latched)
        releaseAll (0, ReleaseCause::latchReleased);

    const bool single = std::lround (valueOr (outputModeValue, 0.0f)) == 1;
    const bool bass = bassOn();
    const int mapId = currentChordMap().id;
    if (single != lastSingleChannel || bass != lastBass || mapId != lastMapId || scaleDegreesInForce != lastScaleDegrees)
    {
        // Remembered first, so that the host reservations are rebuilt for the new mode.
        lastSingleChannel = single;
        lastBass = bass;
        lastMapId = mapId;
        lastScaleDegrees = scaleDegreesInForce;
        releaseAll (0, ReleaseCause::panic);
        if (! single)
            mpeConfigRequested.store (true);
    }

    const bool bypassNow = bypassParam != nullptr && bypassParam->get();
    if (bypassNow && ! bypassed)
        releaseAll (0, ReleaseCause::bypass);
    bypassed = bypassNow;

    if (! bypassed)
    {
        if (! singleChannel() && mpeConfigRequested.exchange (false))
            appendMpeConfiguration (out, 0);

        // Touches were queued before the block began: they act at its first sample, ahead of
        // the host's events, so that the output stays in time order.
        for (auto [ring, source] : { std::pair { &editorGestures, TouchSource::editor },
                                     std::pair { &phoneGestures, TouchSource::phone } })
        {
            Gesture batch[maxGesturesPerRing];
            int count = 0;
            while (count < maxGesturesPerRing && ring->pop (batch[count]))
                ++count;
            for (int i = 0; i < count; ++i)
                if (batch[i].phase != 1 || ! movesAgainLater (batch, i, count))
                    handleGesture (batch[i], source);
        }

        const bool triggerInput = ! voicedPort && triggerInValue != nullptr && triggerInValue->load() > 0.5f;
        for (const auto m : midi)
        {
            catchUpTo (m.samplePosition);
            handleHostEvent (m, triggerInput);
        }
        catchUpTo (numSamples);
        triggers.advance (numSamples);

        firePendingRoll (numSamples);
        advanceGlides (numSamples);
    }
    else
    {
        trackHostNotes (midi);
        for (const auto m : midi)
            out.addEvent (m.data, m.numBytes, m.samplePosition);
        editorGestures.discardAll();
        phoneGestures.discardAll();
    }

    out.writeTo (midi);
    copyToPerformancePort (blockMs);
    advanceView (blockSeconds);
    publishSnapshot (bpm);
}

void DravlenAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    audio.clear();

    if (! bypassed)
    {
        out.clear();
        portBuffer.clear();
        sendOwedNoteOffs();
        releaseAll (0, ReleaseCause::bypass);
        copyToPerformancePort (millisecondClock());
        trackHostNotes (midi);
        for (const auto m : midi)
            out.addEvent (m.data, m.numBytes, m.samplePosition);
        out.writeTo (midi);
        bypassed = true;
    }
    else
    {
        trackHostNotes (midi); // untouched, but their note-offs must still find their way later
    }

    advanceView (audio.getNumSamples() / sampleRate);
    playing = false;
    publishSnapshot (120.0);
}

void DravlenAudioProcessor::catchUpTo (int pos)
{
    // Whatever falls due before pos happens first: rolled notes, then a trigger release.
    if (triggers.pendingRelease >= 0 && triggers.pendingRelease < pos)
    {
        fireRollBefore (triggers.pendingRelease);
        TriggerEvent release;
        if (triggers.takeReleaseBefore (pos, release) && ! touchHolds)
            handleTrigger (release);
    }
    fireRollBefore (pos);
}

void DravlenAudioProcessor::handleHostEvent (const juce::MidiMessageMetadata& m, bool triggerInput)
{
    const int pos = m.samplePosition;
    const uint8_t status = m.numBytes > 0 ? m.data[0] : 0;
    const int kind = status & 0xF0;
    const int ch = (status & 0x0F) + 1;
    const int d1 = m.numBytes > 1 ? (m.data[1] & 0x7F) : 0;
    const int d2 = m.numBytes > 2 ? (m.data[2] & 0x7F) : 0;

    if (m.numBytes >= 3 && (kind == 0x90 || kind == 0x80))
    {
        const bool isOn = kind == 0x90 && d2 > 0;
        if (isOn)
        {
            receivedChannels |= 1u << (ch - 1);
            if (triggerInput && isTriggerNote (d1))
            {
                hostTriggerNotes.set (ch, d1);
                const auto event = triggers.push (d1, ch, pos);
                if (! touchHolds)
                    handleTrigger (event);
                return;
            }
            // In MPE output the host note keeps its member channel: a chord voice there ends
            // first. Single-channel output has no member channel to share.
            if (! singleChannel())
                yieldMemberChannelToHost (ch, channelAllocator, [this, pos] (int c) { stealChannel (c, -1, pos); });
            if (hostNoteOn (ch, d1))
                passHostEvent (m);
            return;
        }

        // A note-off goes where its note-on went, whatever the settings are now; one of a note
        // that nothing here holds goes through unchanged.
        if (hostPassedNotes.sounds (ch, d1))
        {
            if (hostNoteOff (ch, d1))
                passHostEvent (m);
            return;
        }
        if (hostTriggerNotes.test (ch, d1))
        {
            hostTriggerNotes.clear (ch, d1);
            const auto event = triggers.release (d1, ch, pos);
            if (! touchHolds)
                handleTrigger (event);
            return;
        }
        passHostEvent (m);
        return;
    }

    if (triggerInput && m.numBytes >= 3 && kind == 0xE0)
    {
        const auto event = triggers.bend (ch, d1 | (d2 << 7), pos);
        if (! touchHolds)
            handleTrigger (event);
        return;
    }
    if (triggerInput && m.numBytes >= 3 && kind == 0xB0 && (d1 == 74 || d1 == 1))
    {
        (d1 == 74 ? slideValue : modulationValue) = d2;
        refreshExpression (pos);
        return;
    }
    if (triggerInput && m.numBytes >= 2 && kind == 0xD0)
    {
        pressureValue = d1;
        refreshExpression (pos);
        return;
    }

    if (m.numBytes >= 3 && kind == 0xB0)
    {
        if (d1 == 64)
        {
            sustainPedal (d2 > 63, pos);
            return;
        }
        if (d1 == 121)
        {
            // Resetting the controllers lifts the pedal: what it alone held ends here.
            sustainPedal (false, pos);
            sustainedSet.clearNoteTable();
            passHostEvent (m);
            return;
        }
        if (d1 == 120 || d1 == 123)
        {
            // Passed on as well: the host's own notes on that channel end with it.
            releaseAll (pos, ReleaseCause::hostAllNotesOff);
            hostChannelSilenced (ch);
            passHostEvent (m);
            return;
        }
    }
    passHostEvent (m);
}

void DravlenAudioProcessor::passHostEvent (const juce::MidiMessageMetadata& m)
{
    out.addEvent (m.data, m.numBytes, m.samplePosition);
}

bool DravlenAudioProcessor::hostNoteOn (int ch, int note) noexcept
{
    // A member channel asked for is reserved in MPE mode; a repeated note-on keeps one claim.
    if (! hostPassedNotes.noteOn (ch, note, channelAllocator, ! singleChannel()))
        return true;
    // A chord voice sounds this very note already: the host's note shares it.
    return ! soundingNotes.holds (ch, note);
}

bool DravlenAudioProcessor::hostNoteOff (int ch, int note) noexcept
{
    if (! hostPassedNotes.noteOff (ch, note, channelAllocator))
        return true;
    // A chord voice still sounds the note: its own note-off ends it.
    return ! soundingNotes.holds (ch, note);
}

void DravlenAudioProcessor::hostChannelSilenced (int ch) noexcept
{
    hostPassedNotes.channelEnded (ch, channelAllocator);
}

void DravlenAudioProcessor::trackHostNotes (const juce::MidiBuffer& midi) noexcept
{
    for (const auto m : midi)
    {
        if (m.numBytes < 3)
            continue;
        const int kind = m.data[0] & 0xF0;
        const int ch = (m.data[0] & 0x0F) + 1;
        const int note = m.data[1] & 0x7F;
        if (kind == 0x90 && (m.data[2] & 0x7F) > 0)
        {
            receivedChannels |= 1u << (ch - 1);
            hostNoteOn (ch, note);
        }
        else if (kind == 0x80 || kind == 0x90)
        {
            hostNoteOff (ch, note);
            hostTriggerNotes.clear (ch, note);
        }
        else if (kind == 0xB0 && (m.data[1] == 120 || m.data[1] == 123))
        {
            hostChannelSilenced (ch);
        }
    }
}

void DravlenAudioProcessor::copyToPerformancePort (double blockMs) noexcept
{
    const bool recording = sendPortValue == nullptr || sendPortValue->load() >= 0.5f;
    performancePort.pushWholeNotes (portBuffer.ordered(), blockMs, sampleRate, portHeard, recording);
}

void DravlenAudioProcessor::advanceView (double blockSeconds) noexcept
{
    stringMotion.advance (blockSeconds);
    trail.age (blockSeconds);
}

void DravlenAudioProcessor::publishSnapshot (double bpm)
{
    auto& s = snapshotSlot.writable();
    snapshotSlot.beginWrite();
    s = {};
    s.ppq = ppq;
    s.bpm = bpm;
    s.playing = playing ? 1 : 0;
    s.held = soundingNotes.count;
    s.rxch = (int32_t) receivedChannels;
    s.sustain = sustainedSet.flag != 0 ? 1 : 0;
    const ChordMap map = currentChordMap();
    s.layoutId = map.id;
    s.outputMode = std::lround (valueOr (outputModeValue, 0.0f)) == 1 ? 1 : 0;
    if (activeCell.row >= 0)
    {
        s.activeRow = activeCell.row;
        s.activeColumn = activeCell.col;
        if (activeCell.row < map.rowCount && activeCell.col < map.columnCount)
        {
            const Chord chord = chordAt (map, activeCell.row, activeCell.col);
            if (chord.hasQuality && chord.quality.count > 0)
            {
                s.rootPc = chord.rootPc;
                s.qualityId = chord.qualityId;
                s.noteCount = chord.quality.count;
            }
        }
    }
    float progress = 1.0f;
    for (const auto& v : voices)
        if (v.active)
        {
            ++s.voiceCount;
            progress = std::min (progress, (float) v.progress);
        }
    s.glideProgress = std::min (progress, 1.0f);
    s.latched = latched ? 1 : 0;
    s.scaleDegrees = scaleDegreesInForce;
    s.movement = movementValue;
    for (int i = 0; i < 5; ++i)
    {
        s.stringLevels[i] = i < stringMotion.count ? stringLevel (stringMotion.strings[(size_t) i].position) : (uint8_t) 128;
    }
    const auto& entries = trail.items();
    for (size_t k = 0; k < entries.size(); ++k)
    {
        s.trail[4 * k] = (float) entries[k].row;
        s.trail[4 * k + 1] = (float) entries[k].col;
        s.trail[4 * k + 2] = (float) entries[k].age;
        s.trail[4 * k + 3] = 0.0f;
    }
    snapshotSlot.endWrite();
}

void DravlenAudioProcessor::sustainPedal (bool down, int pos)
{
    const bool wasDown = sustainedSet.flag != 0;
    sustainedSet.flag = down ? 1 : 0;
    if (! wasDown || down)
        return;

    for (int ch = 1; ch <= 16; ++ch)
        for (int note = 0; note < 128; ++note)
            if (sustainedSet.test (ch, note))
            {
                sustainedSet.clear (ch, note);
                for (int slot = 0; slot < kVoiceSlots; ++slot)
                    if (voices[(size_t) slot].active && voices[(size_t) slot].channel == ch && voices[(size_t) slot].note == note)
                        releaseVoice (slot, pos, ReleaseCause::sustainReleased);
            }
    // A trigger note still held keeps its chord, as a touch or the latch does.
    if (! touchHolds && ! latched && triggers.count == 0)
        releaseVoices (pos, ReleaseCause::sustainReleased);
}
} // namespace marvane::dravlen
