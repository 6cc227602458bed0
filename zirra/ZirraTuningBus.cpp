/*
 * Links this instance to the shared tuning bus, on which one instance's tuning can be followed by
 * others. A publisher writes its frame to the port of its group, and a listener reads that port
 * into its own frame. Membership follows the role and group parameters and is held by publishers
 * alone, so counting subscribers counts publishers.
 */
#include "zirra/ZirraAudioProcessor.h"

#include <algorithm>

namespace marvane::zirra
{
namespace
{
int valueAsInt (const std::atomic<float>* value, int fallback) noexcept
{
    return value != nullptr ? static_cast<int> (value->load (std::memory_order_relaxed)) : fallback;
}
} // namespace

int ZirraAudioProcessor::tuningBusRole() const noexcept { return valueAsInt (busRoleValue, 0); }

// Groups 1 to 8 become ports 0 to 7. A missing parameter gives port 0.
int ZirraAudioProcessor::tuningBusGroup() const noexcept { return valueAsInt (busGroupValue, 1) - 1; }

void ZirraAudioProcessor::publishToBus (const TuningFrame& frame, double playPosition) noexcept
{
    if (tuningBusRole() != busRolePublish)
        return;
    // The object's address identifies the writer, as it differs between instances alive in the
    // same process.
    const auto writer = static_cast<uint64_t> (reinterpret_cast<uintptr_t> (this));
    activeTuningBus().publish (std::clamp (tuningBusGroup(), 0, bus::numPorts - 1),
                               makeBusPortState (frame, writer, playPosition));
}

// The frame is written once both the read and the conversion have succeeded. On failure the caller
// still has its own tonic and tuning offset to fall back on. The black key mode and the scale
// index are not touched in either case.
bool ZirraAudioProcessor::readBusTuning (int port, TuningFrame& frame) noexcept
{
    BusPortState state;
    Scale published;
    int32_t tonic = 0;
    double referenceOffset = 0.0;
    if (! activeTuningBus().read (port, state) || ! busTuningFromState (state, published, tonic, referenceOffset))
        return false;
    normaliseScale (published, frame.scale);
    frame.params.tonic = tonic;
    frame.params.referenceOffset = referenceOffset;
    return true;
}

int ZirraAudioProcessor::busSubscriberCount (int port) const noexcept
{
    return activeTuningBus().countSubscribers (port);
}

void ZirraAudioProcessor::updateBusMembership()
{
    if (tuningBusRole() == busRolePublish)
    {
        const auto group = tuningBusGroup();
        // Nothing to do while role and group are unchanged, which matters because the timer calls
        // this repeatedly.
        if (busMembership.has_value() && busMembershipGroup == group)
            return;
        // Join the new port before leaving the old one, so a group change never drops the id.
        auto previous = busMembership;
        auto& active = activeTuningBus();
        busMembership = active.join (std::clamp (group, 0, bus::numPorts - 1));
        if (previous.has_value())
            active.leave (*previous);
        busMembershipGroup = group;
    }
    else
    {
        leaveTuningBus();
    }
}

void ZirraAudioProcessor::leaveTuningBus()
{
    // Does nothing to the bus when there is no membership, so repeated calls are harmless. The
    // group of -1 matches no port.
    if (busMembership.has_value())
        activeTuningBus().leave (*busMembership);
    busMembership.reset();
    busMembershipGroup = -1;
}
} // namespace marvane::zirra
