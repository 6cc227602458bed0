#pragma once

#include "shared/pairing/PairingParameters.h"

#include <array>

namespace marvane::dravlen
{
/** The controls the page relays to parameters. The two choice parameters and the chord-map
    index travel as sliders and are read back as rounded indices. */
namespace binding
{
inline constexpr std::uint32_t slider = static_cast<std::uint32_t> (net::PairingBridge::ControlKind::slider);
inline constexpr std::uint32_t toggle = static_cast<std::uint32_t> (net::PairingBridge::ControlKind::toggle);
} // namespace binding

inline constexpr std::array<ui::ControlBinding, 14> controlBindings { {
    { binding::slider, "outputMode", "OUTPUTMODE" },
    { binding::slider, "chordMap", "CHORDMAP" },
    { binding::slider, "spread", "SPREAD" },
    { binding::slider, "ripple", "RIPPLE" },
    { binding::slider, "glide", "GLIDE" },
    { binding::slider, "glideMaxMs", "GLIDEMAXMS" },
    { binding::slider, "rollMs", "ROLLMS" },
    { binding::slider, "scaleDegrees", "SCALEDEGREES" },
    { binding::slider, "portMode", "PORTMODE" },
    { binding::toggle, "sendPort", "SENDPORT" },
    { binding::toggle, "latch", "LATCH" },
    { binding::toggle, "bass", "BASS" },
    { binding::toggle, "voiceMatch", "VOICEMATCH" },
    { binding::toggle, "triggerIn", "TRIGGERIN" },
} };

} // namespace marvane::dravlen
