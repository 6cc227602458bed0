#pragma once

#include <array>
#include <cstdint>

namespace marvane
{
/** Hands out MPE member channels 2..16 of the lower zone. Entries are indexed by channel - 2.
    Plain data, audio thread only. Callers release a channel themselves (release below does it
    the one agreed way): the use count falls, and at zero the channel is no longer reserved. */
struct MpeChannelAllocator
{
    static constexpr uint32_t memberChannels = 15;
    static constexpr uint32_t firstMemberChannel = 2;
    static constexpr uint32_t lastMemberChannel = 16;

    struct Allocation
    {
        uint32_t channel = 0; // 0 = no channel
        uint32_t stolen = 0;  // the channel taken over, or 0

        bool operator== (const Allocation&) const = default;
    };

    /** A requested member channel 2..16 is granted as it is (and reserved); any other request is
        served round robin, and when all fifteen sound, by taking over the oldest unreserved grant. */
    Allocation allocate (uint32_t requested) noexcept;

    /** One note on channel c (2..16) ended. Other channels are ignored. */
    void release (uint32_t channel) noexcept;

    void reset() noexcept;

    std::array<uint32_t, memberChannels> useCount {};
    std::array<uint8_t, memberChannels> busy {}; // 1 = granted on request, never taken over
    std::array<uint64_t, memberChannels> lastUse {};
    uint64_t clock = 0;
    uint32_t cursor = 0;

private:
    Allocation grant (uint32_t index, bool reserved, uint32_t stolen) noexcept;
};

/** A set of (channel 1..16, note 0..127) pairs, 2048 bits, plus one flag byte that the owner
    uses as it likes (the sustain pedal's state in the instruments). Plain data. */
struct NoteSet
{
    /** Out-of-range pairs are ignored by set/clear and test false. */
    void set (int channel, int note) noexcept;
    void clear (int channel, int note) noexcept;
    bool test (int channel, int note) const noexcept;

    /** Empties the set and clears the flag byte. */
    void clearNoteTable() noexcept;

    bool isEmpty() const noexcept;

    std::array<uint32_t, 64> bits {};
    uint8_t flag = 0;

private:
    static bool bitIndex (int channel, int note, uint32_t& index) noexcept;
};
} // namespace marvane
