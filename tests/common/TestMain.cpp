#include "shared/pairing/PairingHost.h"
#include "tests/common/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// The test process's main thread is JUCE's message thread, as in a host. Per-user files go to a
// scratch folder and pairing listeners stay on loopback, so tests never touch the real user's
// folders or open ports to the network.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    const auto scratch = marvane::test::makeTempFolder ("marvane-test-home-");
    for (const char* name : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "LOCALAPPDATA" })
        setenv (name, scratch.getChildFile (name).getFullPathName().toRawUTF8(), 1);
    marvane::ui::PairingHost::defaultListenAddress = "127.0.0.1";

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    scratch.deleteRecursively();
    return result;
}
