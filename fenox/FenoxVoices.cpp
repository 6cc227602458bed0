// Gesture voices: one touch on the pad becomes one MPE voice with a gliding pitch and a
// vertical-axis controller.
#include "fenox/FenoxAudioProcessor.h"
#include "shared/engine/ReleaseCause.h"

#include <cmath>

namespace marvane::fenox_plugin
{
namespace
{
constexpr int whitePitchClass[7] = { 0, 2, 4, 5, 7, 9, 11 };
// Black keys map to the white key below: semitone 10 gives index 5, which is semitone 9.
constexpr int whiteIndexAtOrBelow[12] = { 0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6 };
// Cannot clash with a real entry, whose largest value is channel 16 with note 127, or 4223.
constexpr uint16_t freeEntry = 0xFFFF;

bool isWhite (int64_t note) noexcept
{
    // The remainder of a negative number is negative in C++, so 12 is added: note -1 gives 11.
    const auto pc = ((note % 12) + 12) % 12;
    return pc == 0 || pc == 2 || pc == 4 || pc == 5 || pc == 7 || pc == 9 || pc == 11;
}

float clampUnit (float v) noexcept { return std::isnan (v) ? 0.0f : juce::jlimit (0.0f, 1.0f, v); }

uint8_t nibble (int channel) noexcept { return (uint8_t) juce::jlimit (0, 15, channel - 1); }

int readInt (const std::atomic<float>* value, int fallback) noexcept
{
    return value != nullptr ? (int) value->load (std::memory_order_relaxed) : fallback;
}
} // namespace

// The distance to the nearest semitone is bent by a power curve that keeps 0 and 0.5 fixed, so the
// pitch does not jump half way between notes. With amount 0.5 the exponent is 2, and 60.25 becomes
// 60 + 0.5 * 0.5 * 0.5 = 60.125.
double snapPitch (double p, double amount) noexcept
{
    if (! (amount > 0.0))
        return p;
    const double n = std::floor (p + 0.5);
    if (amount >= 0.995)
        return n;
    const double e = 1.0 / (1.0 - amount);
    const double d = std::abs (p - n);
    const double offset = std::pow (2.0 * d, e) * 0.5;
    return p - n < 0.0 ? n - offset : n + offset;
}

double nearestWhiteKey (double p) noexcept
{
    const double n = std::round (p);
    if (isWhite ((int64_t) n))
        return n;
    return (n + 1.0) - p >= p - (n - 1.0) ? n - 1.0 : n + 1.0;
}

double whiteKeyPitch (int64_t k) noexcept
{
    // Rounds down for negative k as well: k = -1 gives octave -1 and index 6, so pitch -12 + 11 =
    // -1.
    const int64_t octave = k >= 0 ? k / 7 : -((-k + 6) / 7);
    return 12.0 * (double) octave + whitePitchClass[k - octave * 7];
}

// Interpolates between the white keys around p: 61 lies between key 35 (note 60) and key 36 (note
// 62), so it gives 35.5.
double whiteKeyPosition (double p) noexcept
{
    const double f = std::floor (p);
    const double octave = std::floor (f / 12.0);
    const int pc = (int) (f - octave * 12.0);
    const auto w = (int64_t) (7.0 * octave) + whiteIndexAtOrBelow[juce::jlimit (0, 11, pc)];
    const double p0 = whiteKeyPitch (w);
    const double p1 = whiteKeyPitch (w + 1);
    return (double) w + (p - p0) / (p1 - p0);
}

// With amount 0.5, 60.5 is position 35.25, which snaps to 35.125 and maps back to 60.25.
double snapToWhiteKeys (double p, double amount) noexcept
{
    if (! (amount > 0.0))
        return p;
    // Full snap needs its own path: snapPitch would round the 35.5 of note 61 up to 62, while
    // nearestWhiteKey takes it down to 60.
    if (amount >= 0.995)
        return nearestWhiteKey (p);
    const double ws = snapPitch (whiteKeyPosition (p), amount);
    const double k = std::floor (ws);
    const double pk = whiteKeyPitch ((int64_t) k);
    return pk + (whiteKeyPitch ((int64_t) k + 1) - pk) * (ws - k);
}

// The top of the pad gives the larger bound. With bounds 20 and 100, y = 0.25 gives 80 * 0.75 + 20
// = 80, returned as 80 / 127.
float yToUnit (float y, int a, int b) noexcept
{
    a = juce::jlimit (0, 127, a);
    b = juce::jlimit (0, 127, b);
    const float lo = (float) std::min (a, b);
    const float hi = (float) std::max (a, b);
    const float yc = clampUnit (y);
    return ((hi - lo) * (1.0f - yc) + lo) / 127.0f;
}

// Never 0, because MIDI reads a note-on with velocity 0 as a note-off. A unit of 0.5 gives 63 + 1
// = 64.
int velocityFromUnit (float unit) noexcept
{
    return std::min ((int) std::round (clampUnit (unit) * 126.0f) + 1, 127);
}

// 100 cents is 171 steps above the centre, 8363. A full +4800 cents would reach 16384, one more
// than 14 bits hold, hence the clamp.
int bendFromCents (double cents) noexcept
{
    return juce::jlimit (0, 16383, (int) std::round (cents / 4800.0 * 8192.0) + 8192);
}

FenoxSettings FenoxAudioProcessor::readSettings() const noexcept
{
    FenoxSettings s;
    s.span = juce::jlimit (1, 48, readInt (spanValue, 24));
    // Depends on the span just read and keeps the top of the pad at 127 or below: span 48 with
    // base 100 gives base 79.
    s.base = juce::jlimit (0, 127 - s.span, readInt (baseNoteValue, 48));
    const int mode = readInt (yAxisValue, 0);
    s.yMode = mode == 1 ? yPressure : mode == 2 ? yModulation : ySlide;
    s.yMin = juce::jlimit (0, 127, readInt (yMinValue, 0));
    s.yMax = juce::jlimit (0, 127, readInt (yMaxValue, 127));
    if (s.yMin > s.yMax)
        std::swap (s.yMin, s.yMax);
    s.whiteKeys = whiteKeysValue == nullptr || whiteKeysValue->load (std::memory_order_relaxed) > 0.5f;
    const float snap = snapValue != nullptr ? snapValue->load (std::memory_order_relaxed) : 50.0f;
    // Whole percent only, so 99 stays below the 0.995 at which the snap functions land exactly,
    // and 100 reaches it.
    s.snap = juce::jlimit (0.0f, 1.0f, (float) (int) snap * 0.01f);
    return s;
}

int FenoxAudioProcessor::pitchBendValue (int channel) const noexcept
{
    if (channel < 1 || channel > 16)
        return 8192;
    const auto& b = bendTable[channel - 1];
    return bendFromCents (b.offsetCents + b.extraCents);
}

// Writes the same bytes to the block's output and to portCopy, so a message added to out directly
// would be missing from the copy.
void FenoxAudioProcessor::emit (BlockMidi& out, uint8_t status, uint8_t data1, uint8_t data2, int size,
                                int position) noexcept
{
    const uint8_t bytes[3] = { status, data1, data2 };
    out.addEvent (bytes, size, position);
    portCopy.addEvent (bytes, size, position);
}

void FenoxAudioProcessor::appendEvent (const Event& e) noexcept { events.push (e); }

// Pedal-held voices are skipped because their touch has lifted and its id may come again. 0 means
// no match, as voices start at channel 2.
int FenoxAudioProcessor::findVoice (uint32_t touchId, TouchSource source) const noexcept
{
    for (int ch = 2; ch <= 16; ++ch)
        if (voices[ch - 2].touchDown != 0 && voices[ch - 2].touchId == touchId && voices[ch - 2].touchSource == source)
            return ch;
    return 0;
}

int FenoxAudioProcessor::newestVoiceChannel() const noexcept
{
    int best = 0;
    uint32_t bestNumber = 0;
    for (int ch = 2; ch <= 16; ++ch)
    {
        const auto& v = voices[ch - 2];
        if (v.active != 0 && v.touchDown != 0 && (best == 0 || v.startNumber >= bestNumber))
        {
            best = ch;
            bestNumber = v.startNumber;
        }
    }
    return best;
}

// A touch is matched by id and source together. Moves and lifts without a match are ignored, so
// steps that arrive after a voice was ended do nothing.
void FenoxAudioProcessor::handleGesture (const Gesture& g, BlockMidi& out, TouchSource source) noexcept
{
    const int ch = findVoice (g.id, source);
    switch (g.phase)
    {
        case phaseDown:
            // A second down for a touch still held ends its old voice first, or that note would
            // lose the touch that can end it.
            if (ch != 0)
                voiceNoteOff (ch, out, 0, toCode (ReleaseCause::gestureEnded));
            startVoice (g, out, source);
            break;
        case phaseMove:
            if (ch != 0)
                moveVoice (voices[ch - 2], ch, g, out);
            break;
        case phaseUp:
        case phaseCancel:
        {
            if (ch == 0)
                break;
            auto& v = voices[ch - 2];
            // With the pedal down, a lift or cancel sends no note-off: the voice stays active, is
            // marked as sustained and no longer follows its touch.
            if (sustainedNotes.flag == 0 || v.note > 127)
            {
                voiceNoteOff (ch, out, 0, toCode (ReleaseCause::gestureEnded));
            }
            else
            {
                sustainedNotes.set (ch, (int) v.note);
                v.touchDown = 0;
            }
            break;
        }
        default: break;
    }
}

void FenoxAudioProcessor::sendPitchBend (int channel, int value, BlockMidi& out) noexcept
{
    // The low seven bits go first: 8363 is sent as 43, then 65.
    emit (out, (uint8_t) (0xE0 | nibble (channel)), (uint8_t) (value & 127), (uint8_t) ((value >> 7) & 127), 3, 0);
}

// Picks pitch, note and velocity from the touch position, then sends bend, axis controller and
// note-on in that order, so the note starts with its pitch and controller already set. For
// example, with the default settings x = 0.52 gives a raw pitch of 60.48, snapped to about 60.23;
// the note is 60 and the remaining 23 cents become bend 8231.
void FenoxAudioProcessor::startVoice (const Gesture& g, BlockMidi& out, TouchSource from) noexcept
{
    const auto s = readSettings();
    const float gx = clampUnit (g.x);
    const double raw = s.span * (double) gx + s.base;

    double pitch = 0.0, source = 0.0;
    if (s.whiteKeys)
    {
        pitch = snapToWhiteKeys (raw, s.snap);
        // Taken from the snapped pitch, not the raw one, so note and bend describe the same point.
        source = nearestWhiteKey (pitch);
    }
    else
    {
        pitch = source = snapPitch (raw, s.snap);
    }
    const int note = juce::jlimit (0, 127, (int) std::round (source));

    const float u = yToUnit (g.y, s.yMin, s.yMax);
    const int velocity = velocityFromUnit (u);

    const auto allocation = channelAllocator.allocate (1);
    // Channel 0 means none was given, and the touch starts no voice.
    if (allocation.channel == 0)
        return;
    if (allocation.stolen != 0)
        voiceNoteOff ((int) allocation.stolen, out, 0, toCode (ReleaseCause::voiceStolen));

    const int ch = (int) allocation.channel;
    // Must be stored before pitchBendValue reads it for the first bend below.
    bendTable[ch - 1] = { (pitch - note) * 100.0, 0.0 };

    auto& v = voices[ch - 2];
    // The reset sets lastY to -1, which no controller value equals, so the first slide or pressure
    // value is always sent. The flags and startNumber must be in place before sendYAxis, which
    // looks for the newest voice in modulation mode.
    v = FenoxVoice {};
    v.active = 1;
    v.touchDown = 1;
    v.touchId = g.id;
    v.touchSource = from;
    v.startNumber = voiceCounter++;
    v.pitch = pitch;
    v.note = (uint32_t) note;
    v.x = gx;
    v.y = clampUnit (g.y);
    v.yUnit = u;
    v.lastBend = pitchBendValue (ch);

    sendPitchBend (ch, v.lastBend, out);
    sendYAxis (v, ch, s.yMode, out);
    emit (out, (uint8_t) (0x90 | nibble (ch)), (uint8_t) note, (uint8_t) velocity, 3, 0);

    auto& entry = heldNotes[ch - 1][note];
    if (entry == freeEntry)
        ++heldCount;
    // Note in the low byte, channel above it: note 60 on channel 2 is 572. voiceNoteOff unpacks it
    // again.
    entry = (uint16_t) (note | (ch << 8));

    v.target = clampUnit (u);
    v.releasing = 0;

    appendEvent ({ ppq, eventNoteOn, (uint8_t) note, (uint8_t) velocity, (uint8_t) ch, 0 });
}

// The note number never changes during a move; the whole glide is bend. A voice on note 60 moved
// to pitch 64.5 is 450 cents off, which is 768 steps, or bend 8960.
void FenoxAudioProcessor::moveVoice (FenoxVoice& v, int ch, const Gesture& g, BlockMidi& out) noexcept
{
    const auto s = readSettings();
    v.x = clampUnit (g.x);
    v.y = clampUnit (g.y);
    const double raw = s.span * (double) v.x + s.base;
    const double pitch = s.whiteKeys ? snapToWhiteKeys (raw, s.snap) : snapPitch (raw, s.snap);
    v.pitch = pitch;

    // Only this voice's own channel re-bends: the other voices keep their pitch.
    if (ch >= 1 && ch <= 16)
        bendTable[ch - 1].offsetCents = (pitch - (double) v.note) * 100.0;

    const int b = pitchBendValue (ch);
    // Repeated values are dropped, so a touch moving only vertically sends no bend.
    if (b != v.lastBend)
    {
        v.lastBend = b;
        sendPitchBend (ch, b, out);
    }

    const float u = yToUnit (g.y, s.yMin, s.yMax);
    v.yUnit = u;
    if (v.releasing == 0)
        v.target = clampUnit (u);
    sendYAxis (v, ch, s.yMode, out);
}

void FenoxAudioProcessor::sendYAxis (FenoxVoice& v, int ch, uint8_t mode, BlockMidi& out) noexcept
{
    const int value = juce::jlimit (0, 127, (int) std::round (clampUnit (v.yUnit) * 127.0f));
    // Modulation goes out on channel 1 and is shared by all voices, so only the newest voice still
    // touched may set it, and the last value is kept once instead of per voice.
    if (mode == yModulation)
    {
        if (ch == newestVoiceChannel() && value != lastModulation)
        {
            lastModulation = value;
            emit (out, 0xB0, 1, (uint8_t) value, 3, 0);
        }
        return;
    }
    if (value == v.lastY)
        return;
    v.lastY = value;
    if (mode == yPressure)
        emit (out, (uint8_t) (0xD0 | nibble (ch)), (uint8_t) value, 0, 2, 0);
    else
        emit (out, (uint8_t) (0xB0 | nibble (ch)), 74, (uint8_t) value, 3, 0);
}

// Ends a voice by sending its note-off, freeing its held entry and resetting its bend, then
// records the event with the cause. An inactive voice is left alone, so a repeated call sends
// nothing.
void FenoxAudioProcessor::voiceNoteOff (int ch, BlockMidi& out, int position, uint8_t cause) noexcept
{
    if (ch < 2 || ch > 16)
        return;
    auto& v = voices[ch - 2];
    if (v.active == 0)
        return;

    if (v.note < 128 && heldNotes[ch - 1][v.note] != freeEntry)
    {
        auto& entry = heldNotes[ch - 1][v.note];
        // Note and channel come from the entry stored at note-on, so the note-off matches what was
        // sent.
        const int outNote = entry & 0xFF;
        const int outCh = (entry >> 8) & 0xFF;
        entry = freeEntry;
        --heldCount;
        sustainedNotes.clear (ch, (int) v.note);

        const int velocity = velocityFromUnit (v.yUnit);
        emit (out, (uint8_t) (0x80 | nibble (outCh)), (uint8_t) (outNote & 127), (uint8_t) velocity, 3, position);
        channelAllocator.release ((uint32_t) ch);
        bendTable[ch - 1] = {};

        v.active = 0;
        v.touchDown = 0;
        v.lastBend = -1;
        v.lastY = -1;
        v.target = 0.0f;
        // These three causes silence the displayed level at once. For the others the level stays
        // where it is, with target 0 and releasing set, so that it can fade.
        if (cause == toCode (ReleaseCause::hostAllNotesOff) || cause == toCode (ReleaseCause::panic)
            || cause == toCode (ReleaseCause::bypass))
        {
            v.level = 0.0f;
            v.releasing = 0;
        }
        else
        {
            v.releasing = 1;
        }
        appendEvent ({ ppq, eventNoteOff, (uint8_t) outNote, 0, (uint8_t) juce::jlimit (1, 16, outCh), cause });
        return;
    }

    v.active = 0;
    v.touchDown = 0;
}
} // namespace marvane::fenox_plugin
