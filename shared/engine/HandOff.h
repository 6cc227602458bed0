#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace marvane
{
/** A plain record handed from one writer thread to one reader thread under an odd/even sequence
    counter. The writer never waits; the reader retries a bounded number of times and otherwise
    keeps its previous copy. The counter divided by two counts the records written (generation). */
template <typename T>
class HandOff
{
    static_assert (std::is_trivially_copyable_v<T>, "hand-off records are plain data");

public:
    static constexpr int maxReadTries = 8;

    /** Writer: counter odd while the record is being written. */
    void beginWrite() noexcept
    {
        sequence.store (sequence.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);
    }

    /** Writer: the record to fill between beginWrite and endWrite. */
    T& writable() noexcept { return record; }

    /** Writer: counter even again; the new record is visible. */
    void endWrite() noexcept { sequence.store (sequence.load (std::memory_order_relaxed) + 1, std::memory_order_release); }

    void publish (const T& value) noexcept
    {
        beginWrite();
        copyRecord (record, value);
        endWrite();
    }

    /** Reader: copies a consistent record into out and returns true; after maxReadTries
        attempts that each met the writer, leaves out untouched and returns false. */
    bool read (T& out) const noexcept
    {
        uint32_t taken = 0;
        return readConsistent (out, taken);
    }

    /** Reader: like read, but only when the generation differs from lastGeneration, which it
        updates on success. True when a new record was taken. */
    bool readIfNew (T& out, uint32_t& lastGeneration) const noexcept
    {
        if ((sequence.load (std::memory_order_acquire) >> 1) == lastGeneration)
            return false;
        uint32_t taken = 0;
        if (! readConsistent (out, taken))
            return false;
        lastGeneration = taken >> 1;
        return true;
    }

    uint32_t sequenceValue() const noexcept { return sequence.load (std::memory_order_acquire); }
    uint32_t generation() const noexcept { return sequenceValue() >> 1; }

private:
    // Up to maxReadTries attempts; on success out holds the record and taken the even counter
    // value it was read under.
    bool readConsistent (T& out, uint32_t& taken) const noexcept
    {
        for (int attempt = 0; attempt < maxReadTries; ++attempt)
        {
            const auto before = sequence.load (std::memory_order_acquire);
            if ((before & 1u) != 0)
                continue;
            copyRecord (scratch, record);
            std::atomic_thread_fence (std::memory_order_acquire);
            if (sequence.load (std::memory_order_relaxed) == before)
            {
                copyRecord (out, scratch);
                taken = before;
                return true;
            }
        }
        return false;
    }

    // Byte copies: the reader may see a torn record mid-write, which the counter check discards.
    static void copyRecord (T& dst, const T& src) noexcept { std::memcpy (static_cast<void*> (&dst), &src, sizeof (T)); }

    std::atomic<uint32_t> sequence { 0 };
    T record {};
    mutable T scratch {};
};
} // namespace marvane
