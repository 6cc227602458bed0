#pragma once

#include "shared/pairing/PairingBridge.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace marvane::net
{
// A number from the page as a 64-bit integer; a value that is not a finite number in range
// gives nothing rather than an undefined conversion.
std::optional<std::int64_t> gestureInteger (const juce::var& v);

// Writes "[pair] gesture <id> <phase word><label><x>" for downs, ups and cancels.
void logGesture (std::uint32_t id, std::uint8_t phase, const char* label, double x, int decimals);

/** A pad instrument's side of a paired phone: the shared page protocol plus "gesture" (the
    phone's touches, a flat array of [id, phase, x, y] groups), "panic", and a cancel for every
    touch still down when the phone goes away. Gesture is the instrument's plain touch record
    (fields id, x, y, phase; phase 0 down, 1 move, 2 up, 3 cancel); Format gives its coordinate
    conversion (static coordinate(const juce::var&)), the log label and decimals of x, and the
    position of a touch that never had one. Everything but construction runs on the pairing
    session thread. */
template <typename Gesture, typename Format>
class GestureBridge
{
public:
    static constexpr std::uint8_t phaseDown = 0, phaseMove = 1, phaseUp = 2, phaseCancel = 3;

    GestureBridge()
    {
        bridge.registerFunction ("gesture", [this] (const juce::var& args) { return handleGestureBatch (args); });
        bridge.registerFunction ("panic",
                                 [this] (const juce::var&)
                                 {
                                     if (panicCallback)
                                         panicCallback();
                                     return juce::var (true);
                                 });
        bridge.onDisconnect = [this] { handleDisconnect(); };
    }

    ~GestureBridge() { bridge.onDisconnect = nullptr; }

    /** Set once before pairing starts: where gestures go (false when the ring was full). */
    std::function<bool (const Gesture&)> gestureCallback;
    /** Set once before pairing starts: what "panic" does. */
    std::function<void()> panicCallback;

    PairingBridge& shared() noexcept { return bridge; }

    /** "gesture": the batch is the first argument; malformed groups are skipped. */
    juce::var handleGestureBatch (const juce::var& args)
    {
        const auto* list = args.getArray();
        if (list == nullptr || list->isEmpty())
            return true;
        const auto* batch = list->getReference (0).getArray();
        if (batch == nullptr || batch->size() < 4)
            return true;

        for (int i = 0; i + 3 < batch->size(); i += 4)
        {
            // One frame may carry a hundred thousand logged groups; a session being ended stops
            // here so that its thread still ends within the server's stop limit.
            if (juce::Thread::currentThreadShouldExit())
                break;
            const auto phase = gestureInteger (batch->getReference (i + 1));
            if (! phase || static_cast<std::uint32_t> (*phase) >= 4)
                continue;
            Gesture g;
            g.id = static_cast<std::uint32_t> (gestureInteger (batch->getReference (i)).value_or (0));
            g.phase = static_cast<std::uint8_t> (*phase);
            g.x = Format::coordinate (batch->getReference (i + 2));
            g.y = Format::coordinate (batch->getReference (i + 3));

            if (g.phase == phaseDown || g.phase == phaseMove)
            {
                if (activeTouches.count (g.id) != 0 || activeTouches.size() < maxTrackedTouches)
                {
                    activeTouches.insert (g.id);
                    touchPositions[g.id] = { g.x, g.y };
                }
            }
            else
            {
                activeTouches.erase (g.id);
                touchPositions.erase (g.id);
            }

            if (g.phase != phaseMove)
                logGesture (g.id, g.phase, Format::logLabel, static_cast<double> (g.x), Format::logDecimals);
            if (gestureCallback)
                gestureCallback (g);
        }
        return true;
    }

    /** After a phone session ended: cancels every touch still down, in ascending id order, at
        its last position, so nothing the phone's fingers held keeps sounding. */
    void handleDisconnect()
    {
        for (const auto id : activeTouches)
        {
            Gesture g;
            g.id = id;
            g.phase = phaseCancel;
            g.x = Format::noPosition;
            g.y = Format::noPosition;
            if (const auto p = touchPositions.find (id); p != touchPositions.end())
            {
                g.x = p->second.first;
                g.y = p->second.second;
            }
            if (gestureCallback)
                gestureCallback (g);
        }
        activeTouches.clear();
        touchPositions.clear();
    }

    size_t trackedTouchCount() const noexcept { return activeTouches.size(); }

    /** The most touches tracked at once: a disconnect can deliver no more cancels than the phone
        ring holds, and an unbounded count would let a peer on the network grow memory at will.
        Downs of further new ids are still delivered, only not tracked. */
    static constexpr size_t maxTrackedTouches = 256;

private:
    using Coordinate = decltype (Gesture {}.x);

    PairingBridge bridge;
    std::set<std::uint32_t> activeTouches;
    std::map<std::uint32_t, std::pair<Coordinate, Coordinate>> touchPositions;

    JUCE_DECLARE_NON_COPYABLE (GestureBridge)
};
} // namespace marvane::net
