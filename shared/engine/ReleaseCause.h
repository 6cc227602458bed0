#pragma once

#include <cstdint>

namespace marvane
{
/** Why a note ended; the code travels in each instrument's Event record. */
enum class ReleaseCause : uint8_t
{
    expired = 0,
    hostNoteOff = 1,
    hostAllNotesOff = 2,
    panic = 3,
    transportStop = 4,
    bypass = 5,
    sustainReleased = 6,
    voiceStolen = 7,
    gestureEnded = 8,
    latchReleased = 9,
    voiceDropped = 10,
};

constexpr uint8_t toCode (ReleaseCause cause) noexcept { return static_cast<uint8_t> (cause); }

/** The set of codes an instrument names in its event JSON, one bit per code. */
using ReleaseCauseSet = uint32_t;

constexpr ReleaseCauseSet causeBit (ReleaseCause cause) noexcept { return 1u << toCode (cause); }

inline constexpr ReleaseCauseSet commonReleaseCauses =
    causeBit (ReleaseCause::hostNoteOff) | causeBit (ReleaseCause::hostAllNotesOff) | causeBit (ReleaseCause::panic)
    | causeBit (ReleaseCause::transportStop) | causeBit (ReleaseCause::bypass)
    | causeBit (ReleaseCause::sustainReleased) | causeBit (ReleaseCause::voiceStolen);

inline constexpr ReleaseCauseSet zirraReleaseCauses = commonReleaseCauses | causeBit (ReleaseCause::expired);

inline constexpr ReleaseCauseSet dravlenReleaseCauses = commonReleaseCauses | causeBit (ReleaseCause::gestureEnded)
                                                        | causeBit (ReleaseCause::latchReleased)
                                                        | causeBit (ReleaseCause::voiceDropped);

// FENOX never stops on the transport, so its pages know no "transportStop".
inline constexpr ReleaseCauseSet fenoxReleaseCauses =
    (commonReleaseCauses & ~causeBit (ReleaseCause::transportStop)) | causeBit (ReleaseCause::gestureEnded);

/** The word for a code in the event JSON; any code outside known gives "hostNoteOff". */
const char* releaseCauseWord (uint8_t code, ReleaseCauseSet known) noexcept;
} // namespace marvane
