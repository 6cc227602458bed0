#pragma once

#include <cstdint>

namespace marvane::fenox_plugin
{
enum GesturePhase : uint8_t
{
    phaseDown = 0,
    phaseMove = 1,
    phaseUp = 2,
    phaseCancel = 3
};

/** One touch step from the page or the phone. Producers clamp x and y to 0..1 (y = 0 at the
    top) and drop phases of 4 or more. */
struct Gesture
{
    uint32_t id = 0;
    float x = 0.0f;
    float y = 0.0f;
    uint8_t phase = phaseMove;
};

/** Where a touch comes from: the editor's page and a phone number their pointers apart, so the
    same id from both is two touches. */
enum class TouchSource : uint8_t
{
    editor = 0,
    phone = 1
};

/** One touch's MPE voice; voice i always plays on MIDI channel i + 2. */
struct FenoxVoice
{
    uint8_t active = 0;    // note-on sent, note-off not yet
    uint8_t touchDown = 0; // the touch is still down (a pedal-held voice has active 1, touchDown 0)
    uint32_t touchId = 0;
    TouchSource touchSource = TouchSource::editor;
    uint32_t startNumber = 0; // larger for newer voices
    uint32_t note = 0;        // fixed for the voice's life
    double pitch = 0.0;       // fractional MIDI pitch
    float x = 0.0f;
    float y = 0.0f;
    float yUnit = 0.0f; // y through YMIN/YMAX, 0..1
    int32_t lastBend = -1;
    int32_t lastY = -1;
    float level = 0.0f; // display level, moved towards target every block
    float target = 0.0f;
    uint8_t releasing = 0; // ended with the slow fade
};

enum YAxisMode : uint8_t
{
    ySlide = 0,
    yPressure = 1,
    yModulation = 2
};

/** The parameters a gesture reads, made whole and consistent. */
struct FenoxSettings
{
    int32_t span = 24;
    int32_t base = 48;
    uint8_t yMode = ySlide;
    int32_t yMin = 0;
    int32_t yMax = 127;
    bool whiteKeys = true;
    float snap = 0.5f;
};

/** Pulls p towards the nearest semitone; amount 0 leaves it, 0.995 and above lands on it. */
double snapPitch (double p, double amount) noexcept;
/** The nearest white key; a black key exactly between two white keys goes down. */
double nearestWhiteKey (double p) noexcept;
/** A continuous count of white keys: black keys lie half way between their neighbours. */
double whiteKeyPosition (double p) noexcept;
/** The MIDI pitch of white key k (k = 0 is note 0). */
double whiteKeyPitch (int64_t k) noexcept;
/** snapPitch done in white-key space and mapped back. */
double snapToWhiteKeys (double p, double amount) noexcept;
/** y (0 top .. 1 bottom) mapped into the controller window of a and b (either order), as 0..1. */
float yToUnit (float y, int a, int b) noexcept;
/** 1..127. */
int velocityFromUnit (float unit) noexcept;
/** 14-bit pitch bend for an offset in cents over a 48-semitone range, clamped to 0..16383. */
int bendFromCents (double cents) noexcept;
} // namespace marvane::fenox_plugin
