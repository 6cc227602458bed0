#pragma once

#include <atomic>
#include <memory>

namespace marvane::net
{

// Bounds the work a phone session keeps waiting on the message thread (its function calls and
// relay events), so that a peer sending faster than the instrument answers cannot pile up work
// and memory there without limit, freezing the host's window. Every posted item holds a ticket;
// the ticket comes back when the item has run or was dropped unrun. Copies share one count.
class PostedWorkBound
{
public:
    using Ticket = std::shared_ptr<const void>;

    static constexpr int defaultLimit = 128;

    explicit PostedWorkBound (int limit = defaultLimit);

    // Session thread: a ticket while fewer than the limit are out, else an empty one. The first
    // refusal of a burst is logged; the burst ends once the waiting work has drained to half.
    Ticket tryTake() const;

    int waiting() const noexcept { return state->waiting.load(); }
    int limit() const noexcept { return state->limit; }

private:
    struct State
    {
        explicit State (int l) : limit (l) {}
        const int limit;
        std::atomic<int> waiting { 0 };
        std::atomic<bool> refusing { false };
    };

    std::shared_ptr<State> state;
};

} // namespace marvane::net
