// The FENOX audio block: stall guard, requests, bypass, the MPE configuration, host MIDI, the
// queued touches, the performance port copy, display levels and the view snapshot.
#include "fenox/FenoxAudioProcessor.h"
#include "shared/engine/MpeConfiguration.h"
#include "shared/engine/ReleaseCause.h"

namespace marvane::fenox_plugin
{
namespace
{
constexpr uint16_t freeEntry = 0xFFFF;
constexpr int maxGesturesPerRing = 64;
constexpr double stallMs = 500.0;

/** Calls fn (channel 1..16, note 0..127) for every member of the set, in ascending order. The
    set may change under fn: each word is read once, before its bits are visited. */
template <typename Fn>
void forEachNote (const NoteSet& set, Fn&& fn)
{
    for (uint32_t w = 0; w < (uint32_t) set.bits.size(); ++w)
    {
        auto word = set.bits[w];
        while (word != 0)
        {
            const auto bit = (uint32_t) __builtin_ctz (word);
            word &= word - 1;
            const auto index = w * 32 + bit;
            fn ((int) (index / 128) + 1, (int) (index % 128));
        }
    }
}
} // namespace

void FenoxAudioProcessor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int numSamples = audio.getNumSamples();
    for (int ch = getTotalNumInputChannels(); ch < audio.getNumChannels(); ++ch)
        audio.clear (ch, 0, numSamples);

    midiOut.clear();
    portCopy.clear();
    sendOwedNoteOffs();

    const double t0 = millisecondClock();
    const double t1 = millisecondClock();
    // A long gap between blocks means the host stopped calling: nothing may hang across it.
    // Offline renders may take as long as they like per block.
    if (lastBlockMs > 0.0 && t1 - lastBlockMs > stallMs && ! isNonRealtime())
    {
        allNotesOff (midiOut, 0, toCode (ReleaseCause::bypass));
        sustainedNotes.clearNoteTable();
        mpeConfigPending.store (true);
        discardGestures();
    }
    lastBlockMs = t1;

    double bpm = 120.0;
    bool playing = false;
    if (auto* head = getPlayHead())
    {
        if (auto position = head->getPosition())
        {
            if (auto b = position->getBpm())
                bpm = *b;
            if (auto p = position->getPpqPosition())
                ppq = *p;
            playing = position->getIsPlaying();
        }
    }

    if (releaseAllRequested.exchange (false))
        allNotesOff (midiOut, 0, toCode (ReleaseCause::panic));
    if (endGesturesRequested.exchange (false))
        allNotesOff (midiOut, 0, toCode (ReleaseCause::gestureEnded));

    const bool bypassed = bypassParam != nullptr && bypassParam->get();
    if (bypassed && ! wasBypassed)
        allNotesOff (midiOut, 0, toCode (ReleaseCause::bypass));
    wasBypassed = bypassed;

    if (bypassed)
    {
        for (const auto m : midi)
            passHostEvent (m);
        discardGestures();
    }
    else
    {
        if (mpeConfigPending.exchange (false))
            sendMpeConfiguration();
        // Touches were queued before the block began: they act at its first sample, ahead of the
        // host's events, so that what is done follows the output's time order (a host note's
        // release later in the block cannot find a touch that took its channel earlier).
        drainGestures (editorGestures, TouchSource::editor);
        drainGestures (phoneGestures, TouchSource::phone);
        for (const auto m : midi)
            handleHostEvent (m);
    }
    midiOut.writeTo (midi);

    copyToPerformancePort (portCopy.ordered(), t0);
    updateVoiceLevels (numSamples);
    publishSnapshot (ppq, bpm, playing);
}

void FenoxAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    audio.clear();

    if (wasBypassed)
    {
        // The host's MIDI goes through untouched; only the sounding host notes are noted.
        for (const auto m : midi)
            trackHostNote (m.data, m.numBytes);
    }
    else
    {
        midiOut.clear();
        portCopy.clear();
        sendOwedNoteOffs();
        allNotesOff (midiOut, 0, toCode (ReleaseCause::bypass));
        copyToPerformancePort (portCopy.ordered(), millisecondClock());
        for (const auto m : midi)
            passHostEvent (m);
        midiOut.writeTo (midi);
        wasBypassed = true;
    }
    updateVoiceLevels (audio.getNumSamples());
    publishSnapshot (ppq, 120.0, false);
}

void FenoxAudioProcessor::trackHostNote (const uint8_t* data, int size) noexcept
{
    if (size < 3)
        return;
    const int kind = data[0] & 0xF0;
    const int ch = (data[0] & 0x0F) + 1;
    // One claim per sounding host note keeps its member channel from touches while it lasts.
    if (kind == 0x90 && data[2] > 0)
        hostNotes.noteOn (ch, data[1] & 0x7F, channelAllocator, true);
    else if (kind == 0x80 || kind == 0x90)
        hostNotes.noteOff (ch, data[1] & 0x7F, channelAllocator);
    else if (kind == 0xB0 && (data[1] == 120 || data[1] == 123)) // passed on: the synthesiser ends them
        hostNotes.channelEnded (ch, channelAllocator);
}

void FenoxAudioProcessor::passHostEvent (const juce::MidiMessageMetadata& m) noexcept
{
    trackHostNote (m.data, m.numBytes);
    midiOut.addEvent (m.data, m.numBytes, m.samplePosition);
}

void FenoxAudioProcessor::handleHostEvent (const juce::MidiMessageMetadata& m) noexcept
{
    const int position = m.samplePosition;
    const uint8_t status = m.numBytes > 0 ? m.data[0] : 0;
    const int kind = status & 0xF0;
    const bool channelMessage = status >= 0x80 && status < 0xF0;
    const int ch = channelMessage ? (status & 0x0F) + 1 : 0;
    const int d1 = m.numBytes > 1 ? (m.data[1] & 0x7F) : 0;
    const int d2 = m.numBytes > 2 ? (m.data[2] & 0x7F) : 0;

    if (kind == 0x90 && m.numBytes >= 3 && d2 > 0)
    {
        receivedChannels |= 1u << (ch - 1);
        // The host note keeps its member channel: a touch's voice there ends first.
        yieldMemberChannelToHost (ch, channelAllocator, [this, position] (int c)
                                  { voiceNoteOff (c, midiOut, position, toCode (ReleaseCause::voiceStolen)); });
    }
    else if (kind == 0xB0 && m.numBytes >= 3)
    {
        if (d1 == 64)
        {
            const bool pedal = d2 >= 64;
            if (pedal != (sustainedNotes.flag != 0))
            {
                sustainedNotes.flag = pedal ? 1 : 0;
                if (! pedal)
                    forEachNote (sustainedNotes,
                                 [&] (int c, int note)
                                 {
                                     sustainedNotes.clear (c, note);
                                     voiceNoteOff (c, midiOut, position, toCode (ReleaseCause::sustainReleased));
                                 });
            }
            return; // the pedal is the instrument's own
        }
        if (d1 == 121)
        {
            // Resetting the controllers lifts the pedal: the voices only it held end here rather
            // than sounding on with no touch and no pedal to end them.
            forEachNote (sustainedNotes,
                         [&] (int c, int) { voiceNoteOff (c, midiOut, position, toCode (ReleaseCause::sustainReleased)); });
            sustainedNotes.clearNoteTable();
        }
        else if (d1 == 120 || d1 == 123)
        {
            allNotesOff (midiOut, position, toCode (ReleaseCause::hostAllNotesOff));
            // The controller is not passed on, so the host notes it would have ended at the
            // synthesiser are ended here.
            endHostNotes (ch, position);
            return;
        }
    }

    passHostEvent (m);
}

void FenoxAudioProcessor::endHostNotes (int channel, int position) noexcept
{
    for (int note = 0; note < 128; ++note)
        if (hostNotes.noteOff (channel, note, channelAllocator))
        {
            const uint8_t bytes[3] = { (uint8_t) (0x80 | (channel - 1)), (uint8_t) note, 0 };
            midiOut.addEvent (bytes, 3, position);
        }
}

void FenoxAudioProcessor::drainGestures (GestureRing& ring, TouchSource source) noexcept
{
    Gesture g;
    for (int i = 0; i < maxGesturesPerRing && ring.pop (g); ++i)
        handleGesture (g, midiOut, source);
}

void FenoxAudioProcessor::discardGestures() noexcept
{
    editorGestures.discardAll();
    phoneGestures.discardAll();
}

void FenoxAudioProcessor::allNotesOff (BlockMidi& out, int position, uint8_t cause) noexcept
{
    sustainedNotes.clearNoteTable();
    for (int ch = 2; ch <= 16; ++ch)
        voiceNoteOff (ch, out, position, cause);
    releaseAllHeldNotes (out, position, cause);
    channelAllocator.reset();
    hostNotes.restore (channelAllocator, true); // host notes that still sound keep their channels
    for (auto& b : bendTable)
        b = BendRecord {};
    lastModulation = -1;
}

void FenoxAudioProcessor::releaseAllHeldNotes (BlockMidi& out, int position, uint8_t cause) noexcept
{
    for (int c = 0; c < 16; ++c)
        for (int n = 0; n < 128; ++n)
        {
            auto& entry = heldNotes[c][n];
            if (entry == freeEntry)
                continue;
            const int outNote = entry & 0xFF;
            const int outCh = juce::jlimit (1, 16, (entry >> 8) & 0xFF);
            emit (out, (uint8_t) (0x80 | (outCh - 1)), (uint8_t) (outNote & 127), 0, 3, position);
            appendEvent ({ ppq, eventNoteOff, (uint8_t) outNote, 0, (uint8_t) outCh, cause });
            entry = freeEntry;
        }
    heldCount = 0;
}

void FenoxAudioProcessor::sendOwedNoteOffs() noexcept
{
    owedNoteOffs.flush (midiOut, 0,
                        [&] (int c, int note)
                        {
                            portCopy.addEvent (juce::MidiMessage::noteOff (c, note, (juce::uint8) 0), 0);
                            appendEvent ({ ppq, eventNoteOff, (uint8_t) note, 0, (uint8_t) c, toCode (ReleaseCause::panic) });
                        });
}

void FenoxAudioProcessor::sendMpeConfiguration() noexcept { appendMpeConfiguration (midiOut, 0); }

void FenoxAudioProcessor::copyToPerformancePort (const juce::MidiBuffer& messages, double blockStartMs) noexcept
{
    const bool recording = sendPortValue == nullptr || sendPortValue->load (std::memory_order_relaxed) >= 0.5f;
    performancePort.pushWholeNotes (messages, blockStartMs, sampleRate, portNotes, recording);
}

void FenoxAudioProcessor::updateVoiceLevels (int numSamples) noexcept
{
    const double dt = sampleRate > 0.0 ? numSamples / sampleRate : 0.0;
    if (! (dt > 0.0))
        return;
    for (auto& v : voices)
    {
        const double level = v.level, target = v.target;
        if (target > level)
            v.level = (float) std::min (target, level + dt / 0.015);
        else if (level > target)
            // Both fades stop at the target rather than overshooting it.
            v.level = (float) std::max (target, level - dt / (v.releasing != 0 ? 0.35 : 0.12));
    }
}

void FenoxAudioProcessor::publishSnapshot (double blockPpq, double bpm, bool playing) noexcept
{
    Snapshot s;
    s.ppq = blockPpq;
    s.bpm = bpm;
    s.playing = playing;
    s.held = heldCount;
    s.rxch = receivedChannels;
    s.sustain = sustainedNotes.flag != 0;
    uint32_t n = 0;
    for (int ch = 2; ch <= 16 && n < 15; ++ch)
    {
        const auto& v = voices[ch - 2];
        if (v.active == 0)
            continue;
        s.entries[n++] = { (float) v.startNumber, v.x, v.y, (float) v.pitch, v.yUnit,
                           (float) (ch + (v.touchDown != 0 ? 32 : 0)), v.level };
    }
    s.voiceCount = n;
    snapshotSlot.publish (s);
}
} // namespace marvane::fenox_plugin
