#pragma once

#include "shared/engine/SpscRing.h"

#include <cstdint>

namespace marvane::dravlen
{
/** A touch on the chord grid from the editor page or the phone, in grid units (cell
    circumradius 1) clamped to -1000..1000; (-1000, -1000) is a touch without a position. */
struct Gesture
{
    uint32_t id = 0;
    double x = -1000.0;
    double y = -1000.0;
    uint8_t phase = 0; // 0 down, 1 move, 2 up, 3 cancel
};

/** Touches from one producer thread (message thread or pairing session) to the audio thread. */
using GestureRing = SpscRing<Gesture, 256>;
} // namespace marvane::dravlen
