// The benchmarks' main: as in the tests, per-user files go to a scratch folder and the pairing
// server listens on loopback only, so a benchmark run opens no port to the network.
#include "shared/pairing/PairingHost.h"
#include "tests/common/TempFolder.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    const auto scratch = marvane::test::makeTempFolder ("marvane-bench-home-");
    for (const char* name : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "LOCALAPPDATA" })
        setenv (name, scratch.getChildFile (name).getFullPathName().toRawUTF8(), 1);
    marvane::ui::PairingHost::defaultListenAddress = "127.0.0.1";

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    scratch.deleteRecursively();
    return 0;
}
