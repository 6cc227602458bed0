/*
 * Maps a numeric release code to its event word through a table indexed by the code, masked by the
 * caller's set.
 */
#include "shared/engine/ReleaseCause.h"

namespace marvane
{
const char* releaseCauseWord (uint8_t code, ReleaseCauseSet known) noexcept
{
    static constexpr const char* words[] = { "expired",         "hostNoteOff", "hostAllNotesOff", "panic",
                                             "transportStop",   "bypass",      "sustainReleased", "voiceStolen",
                                             "gestureEnded",    "latchReleased", "voiceDropped" };
    constexpr uint8_t wordCount = sizeof (words) / sizeof (words[0]);

    // The range test comes first because shifting by 32 or more is undefined; code 0 with
    // dravlenReleaseCauses fails the mask.
    if (code < wordCount && (known & (1u << code)) != 0)
        return words[code];
    return "hostNoteOff";
}
} // namespace marvane
