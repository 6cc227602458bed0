// Test peer: one process on a tuning bus file, driven by the tuning-bus tests.
//   tuning_bus_peer publish <bus file> <sync folder> <port> <tonic>
//       joins the port, publishes a 7-degree scale with period 2394, creates <sync>/published-<port>,
//       then waits for <sync>/leave (at most 20 s), leaves the port and exits.
//   tuning_bus_peer listen <bus file> <port>
//       prints "tonic count period offset subscribers degree0 .. degreeN" of the port, or "none".
#include "zirra/TuningBus.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace marvane::zirra;

namespace
{
int publish (const std::string& path, const juce::File& sync, int port, int tonic)
{
    TuningBus bus (path);
    if (! bus.isShared())
        return 2;
    auto membership = bus.join (port);

    TuningFrame frame;
    const double degrees[] = { 0, 326, 742, 1046, 1382, 1739, 2108 };
    frame.scale.count = 7;
    for (int k = 0; k < 7; ++k)
        frame.scale.degrees[k] = degrees[k];
    frame.scale.span = 2394.0;
    frame.params.tonic = tonic;
    frame.params.referenceOffset = -25.0;
    bus.publish (port, makeBusPortState (frame, 0x5eed, 4.0));
    bus.sync();   // what a message thread's timer does

    sync.getChildFile ("published-" + juce::String (port)).create();
    const auto leave = sync.getChildFile ("leave");
    for (int i = 0; i < 4000 && ! leave.exists(); ++i)
    {
        juce::Thread::sleep (5);
        bus.sync();
    }
    bus.leave (membership);
    return 0;
}

int listen (const std::string& path, int port)
{
    TuningBus bus (path);
    if (! bus.isShared())
        return 2;
    BusPortState state;
    Scale scale;
    int32_t tonic = 0;
    double offset = 0.0;
    if (! bus.read (port, state) || ! busTuningFromState (state, scale, tonic, offset))
    {
        std::printf ("none %d\n", bus.countSubscribers (port));
        return 0;
    }
    std::printf ("%d %d %g %g %d", tonic, static_cast<int> (scale.count), scale.span, offset, bus.countSubscribers (port));
    for (uint64_t k = 0; k < scale.count; ++k)
        std::printf (" %g", scale.degrees[k]);
    std::printf ("\n");
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "publish" && argc == 6)
        return publish (argv[2], juce::File (argv[3]), std::atoi (argv[4]), std::atoi (argv[5]));
    if (mode == "listen" && argc == 4)
        return listen (argv[2], std::atoi (argv[3]));
    std::fprintf (stderr, "usage: tuning_bus_peer publish <bus> <sync> <port> <tonic> | listen <bus> <port>\n");
    return 1;
}
