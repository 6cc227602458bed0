#pragma once

#include "fenox/FenoxVoices.h"
#include "shared/pairing/PairingBridge.h"

#include <functional>
#include <map>
#include <set>
#include <utility>

namespace marvane::fenox_plugin
{
/** FENOX's side of a paired phone: the shared page protocol plus "gesture" (the phone plays the
    pad), "panic", and a cancel for every touch still down when the phone goes away. Everything
    here but construction runs on the pairing session thread. */
class PairingBridge
{
public:
    PairingBridge();
    ~PairingBridge();

    /** Set once before pairing starts: where gestures go (false when the ring was full). */
    std::function<bool (const Gesture&)> gestureCallback;
    /** Set once before pairing starts: what "panic" does. */
    std::function<void()> panicCallback;

    net::PairingBridge& shared() noexcept { return bridge; }

    /** "gesture": a flat array of [id, phase, x, y] groups as the first argument. */
    juce::var handleGestureBatch (const juce::var& args);
    /** After a phone session ended: cancels every touch still down, in ascending id order. */
    void handleDisconnect();

    size_t trackedTouchCount() const noexcept { return activeTouches.size(); }

    /** The most touches tracked at once: a disconnect can deliver no more cancels than the phone
        ring holds, and an unbounded count would let a peer on the network grow memory at will.
        Downs of further new ids are still delivered, only not tracked. */
    static constexpr size_t maxTrackedTouches = 256;

private:
    net::PairingBridge bridge;
    std::set<uint32_t> activeTouches;
    std::map<uint32_t, std::pair<float, float>> touchPositions;

    JUCE_DECLARE_NON_COPYABLE (PairingBridge)
};
} // namespace marvane::fenox_plugin
