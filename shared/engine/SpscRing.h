#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <type_traits>

namespace marvane
{
/** Single-producer single-consumer ring of plain records with free-running 32-bit indices.
    A full ring refuses the new entry and counts it; neither side ever blocks or allocates.
    Capacity must be a power of two so that the free-running indices wrap cleanly. */
template <typename T, uint32_t Capacity>
class SpscRing
{
    static_assert (Capacity > 0 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");
    static_assert (std::is_trivially_copyable_v<T>, "ring entries are plain data");

public:
    static constexpr uint32_t capacity = Capacity;

    /** Producer side. False (and the overflow counter raised) when the ring is full. */
    bool push (const T& item) noexcept
    {
        const auto w = writeIndex.load (std::memory_order_relaxed);
        const auto r = readIndex.load (std::memory_order_acquire);
        if (w - r >= Capacity)
        {
            overflowed.fetch_add (1, std::memory_order_relaxed);
            return false;
        }
        slots[w & (Capacity - 1)] = item;
        writeIndex.store (w + 1, std::memory_order_release);
        return true;
    }

    /** Consumer side. False when the ring is empty. */
    bool pop (T& out) noexcept
    {
        const auto r = readIndex.load (std::memory_order_relaxed);
        const auto w = writeIndex.load (std::memory_order_acquire);
        if (r == w)
            return false;
        out = slots[r & (Capacity - 1)];
        readIndex.store (r + 1, std::memory_order_release);
        return true;
    }

    /** Consumer side: drop everything queued so far. */
    void discardAll() noexcept { readIndex.store (writeIndex.load (std::memory_order_acquire), std::memory_order_release); }

    /** Entries queued (exact on either side's own thread, a snapshot elsewhere). */
    uint32_t size() const noexcept
    {
        return writeIndex.load (std::memory_order_acquire) - readIndex.load (std::memory_order_acquire);
    }

    bool isEmpty() const noexcept { return size() == 0; }

    /** Entries refused because the ring was full, since construction. */
    uint32_t overflowCount() const noexcept { return overflowed.load (std::memory_order_relaxed); }

    uint32_t writeCount() const noexcept { return writeIndex.load (std::memory_order_acquire); }
    uint32_t readCount() const noexcept { return readIndex.load (std::memory_order_acquire); }

private:
    std::array<T, Capacity> slots {};
    alignas (64) std::atomic<uint32_t> writeIndex { 0 };
    alignas (64) std::atomic<uint32_t> readIndex { 0 };
    std::atomic<uint32_t> overflowed { 0 };
};
} // namespace marvane
