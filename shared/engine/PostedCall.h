#pragma once

#include <juce_events/juce_events.h>

#include <memory>
#include <utility>

namespace marvane
{
/** Posts fn to the message thread. The call holds only a weak reference to its owner's alive
    token and does nothing once the owner is gone. */
template <typename Fn>
void postWhileAlive (std::weak_ptr<int> alive, Fn fn)
{
    juce::MessageManager::callAsync ([alive = std::move (alive), fn = std::move (fn)]() mutable
                                     {
                                         if (alive.lock() != nullptr)
                                             fn();
                                     });
}

/** Runs fn at once on the message thread; from any other thread (a host may prepare on one of
    its own), posts it there as postWhileAlive does. */
template <typename Fn>
void onMessageThread (std::weak_ptr<int> alive, Fn fn)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        fn();
    else
        postWhileAlive (std::move (alive), std::move (fn));
}
} // namespace marvane
