#pragma once

#include "zirra/Tuning.h"

#include <cstdint>

namespace marvane::zirra
{
// Requests queued by the page's commands on the message thread for the audio block.
struct HarpStrike
{
    int32_t string = 0;
    uint8_t velocity = 100;
};

struct DegreePreview
{
    Scale scale;
    int32_t degree = 0;
    int32_t velocity = 92;
};

struct BassRequest
{
    int32_t degree = -1;   // -1 releases the bass note
    int32_t velocity = 100;
};

struct AuditionRequest
{
    double cents = -1.0;   // outside 0..12700 releases the audition
    uint8_t velocity = 100;
};

/** A note the instrument made itself (harp string or degree preview), one per output channel. */
struct GeneratedNoteSlot
{
    int32_t samplesLeft = 0;   // 0 = free
    uint8_t note = 0;
    uint8_t key = 0;
    int8_t degree = -1;
    int8_t gap = -1;
    int8_t string = -1;
    bool copyKey = true;
    int32_t expireAt = -1;     // sample of this block where it ends, once its length ran out
};

struct BassState
{
    uint32_t channel = 0;
    uint8_t note = 0;
    uint8_t key = 0;
    int8_t degree = -1;
};

struct AuditionState
{
    uint32_t channel = 0;
    uint8_t note = 60;
    uint8_t velocity = 100;
};

/** Per output channel: the host's bend carried along the scale, and the mapped note's detune. */
struct PitchRecord
{
    double inputBend = 0.0;
    double detune = 0.0;
};
} // namespace marvane::zirra
