/*
 * Counts outstanding tickets with a compare-and-swap loop, so concurrent takers cannot push the
 * count past the limit, and gives each slot back from the deleter of the shared pointer it hands
 * out.
 */
#include "shared/pairing/PostedWorkBound.h"

#include <juce_core/juce_core.h>

namespace marvane::net
{

PostedWorkBound::PostedWorkBound (int l) : state (std::make_shared<State> (juce::jmax (1, l))) {}

PostedWorkBound::Ticket PostedWorkBound::tryTake() const
{
    auto& s = *state;
    int now = s.waiting.load();
    do
    {
        if (now >= s.limit)
        {
            if (! s.refusing.exchange (true))
                juce::Logger::writeToLog ("[pair] the phone sends more than the instrument can answer: calls and relay "
                                          "events over "
                                          + juce::String (s.limit) + " waiting are dropped");
            return {};
        }
    } while (! s.waiting.compare_exchange_weak (now, now + 1));

    // The deleter holds the count alive, so an item that outlives its bridge still hands back.
    return Ticket (state.get(), [keep = state] (const void*)
                   {
                       // fetch_sub returns the count before the drop, hence the - 1; with a limit
                       // of 128 the log line is armed again at 64 waiting.
                       if (keep->waiting.fetch_sub (1) - 1 <= keep->limit / 2)
                           keep->refusing = false;
                   });
}

} // namespace marvane::net
