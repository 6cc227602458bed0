/*
 * Turns touch batches from a paired phone into Gesture steps for gestureCallback, and remembers
 * which touches are down. The constructor hooks the handlers into the shared bridge; from then on
 * each batch updates the tracked ids and last positions before a step is passed on. When the
 * session ends, what is still tracked is sent out as cancels. The two containers change together
 * and have no lock, so they rely on staying on one thread.
 */
#include "fenox/FenoxPairingBridge.h"

#include <cmath>

namespace marvane::fenox_plugin
{
namespace
{
float unitCoordinate (const juce::var& v)
{
    // Strings, booleans and missing values count as 0. NaN needs its own test because it passes
    // through jlimit unchanged; 1.7 becomes 1 and -0.2 becomes 0.
    if (! (v.isInt() || v.isInt64() || v.isDouble()))
        return 0.0f;
    const auto f = (float) (double) v;
    return std::isnan (f) ? 0.0f : juce::jlimit (0.0f, 1.0f, f);
}

const char* phaseWord (uint8_t phase)
{
    switch (phase)
    {
        case phaseDown: return "down";
        case phaseUp: return "up";
        case phaseCancel: return "cancel";
        default: return "?";
    }
}
} // namespace

PairingBridge::PairingBridge()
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

PairingBridge::~PairingBridge()
{
    // The touch containers are declared after bridge and so are destroyed before it; a late
    // disconnect must not reach them.
    bridge.onDisconnect = nullptr;
}

juce::var PairingBridge::handleGestureBatch (const juce::var& args)
{
    const auto* list = args.getArray();
    if (list == nullptr || list->isEmpty())
        return true;
    const auto* batch = list->getReference (0).getArray();
    if (batch == nullptr || batch->size() < 4)
        return true;

    // Only whole groups are read: with 10 values, the groups at 0 and 4 are used and the last two
    // values are ignored.
    for (int i = 0; i + 3 < batch->size(); i += 4)
    {
        // One frame may carry a hundred thousand logged groups; a session being ended stops
        // here so that its thread still ends within the server's stop limit.
        if (juce::Thread::currentThreadShouldExit())
            break;
        // As unsigned, a phase of -1 becomes huge, so one comparison rejects both ends.
        const auto phase = (uint32_t) (int) batch->getReference (i + 1);
        if (phase >= 4)
            continue;
        Gesture g;
        // Going through 64 bits keeps ids above 2147483647 intact.
        g.id = (uint32_t) (juce::int64) batch->getReference (i);
        g.phase = (uint8_t) phase;
        g.x = unitCoordinate (batch->getReference (i + 2));
        g.y = unitCoordinate (batch->getReference (i + 3));

        if (g.phase == phaseDown || g.phase == phaseMove)
        {
            // A move also starts tracking an unknown id. At the limit, ids already tracked still
            // get their position updated.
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
            juce::Logger::writeToLog ("[pair] gesture " + juce::String (g.id) + " " + phaseWord (g.phase) + " x="
                                      + juce::String (g.x, 3));
        if (gestureCallback)
            gestureCallback (g);
    }
    return true;
}

void PairingBridge::handleDisconnect()
{
    // Cancels carry the last known position. The containers are emptied after the loop, so a
    // second call sends nothing.
    for (const auto id : activeTouches)
    {
        Gesture g;
        g.id = id;
        g.phase = phaseCancel;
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
} // namespace marvane::fenox_plugin
