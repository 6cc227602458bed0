/*
 * Isolates each test from the real home folder and lets it observe what a processor announces and
 * holds privately. The environment is shared by the whole process, so it has to be changed before
 * a processor is built and put back once the test body's processors are gone.
 */
#pragma once

#include "tests/common/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <string>

namespace marvane::testing
{
/** Points HOME and XDG_CONFIG_HOME into a fresh temporary folder for one test, so that ZIRRA
    instances load and write their own library and exports, never the user's. */
class TempHome : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = marvane::test::makeTempFolder ("zirra-home-");
        ASSERT_TRUE (root.createDirectory());
        // The old values must be read before setenv replaces them, or TearDown would put back the
        // temporary paths.
        saveEnv ("HOME", home);
        saveEnv ("XDG_CONFIG_HOME", config);
        // setenv copies the text, so the temporary strings may die at the end of the statement.
        setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", root.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        restoreEnv ("HOME", home);
        restoreEnv ("XDG_CONFIG_HOME", config);
        root.deleteRecursively();
    }

    // Nothing creates this file up front, so a test can check that it is still absent.
    juce::File libraryFile() const { return root.getChildFile ("config/MARVANE/zirra-user-scales.xml"); }

    juce::File root;

private:
    // The flag keeps a variable that was unset apart from one that was set but empty.
    struct Saved
    {
        bool had = false;
        std::string value;
    } home, config;

    // Copies the text because a later setenv may invalidate the pointer from getenv.
    static void saveEnv (const char* name, Saved& s)
    {
        const char* v = std::getenv (name);
        s.had = v != nullptr;
        s.value = v != nullptr ? v : "";
    }
    static void restoreEnv (const char* name, const Saved& s)
    {
        if (s.had)
            setenv (name, s.value.c_str(), 1);
        else
            unsetenv (name);
    }
};

/** Counts the processor's host announcements by kind. */
struct HostAnnouncements : juce::AudioProcessorListener
{
    int nonParameter = 0;
    int other = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // A call that mixes state with any other change counts as other, so each call raises
        // exactly one counter.
        const bool onlyState = details.nonParameterStateChanged && ! details.latencyChanged
                               && ! details.parameterInfoChanged && ! details.programChanged;
        (onlyState ? nonParameter : other)++;
    }
};
} // namespace marvane::testing

#include "zirra/ZirraAudioProcessor.h"

namespace marvane::zirra
{
/** What the tests read of a processor beyond its public interface. */
struct UserScaleTestAccess
{
    // -1 means an empty slot.
    static int favourite (ZirraAudioProcessor& p, int slot) { return p.favouriteSlots[slot].load(); }
    static int selectedUser (ZirraAudioProcessor& p) { return p.selectedUserScale.load(); }
    // Reading also clears the flag, so a second call returns false until a new reset is requested.
    static bool takeReset (ZirraAudioProcessor& p) { return p.resetRequested.exchange (false); }
    static const UserScaleTable& messageTable (ZirraAudioProcessor& p) { return p.userScalesMessage; }
    // Each call overwrites the one static copy, whichever processor is passed. A reference kept
    // from an earlier call therefore shows the newest table.
    static const UserScaleTable& handOffTable (ZirraAudioProcessor& p)
    {
        static UserScaleTable copy;
        p.userScalesHandOff.read (copy);
        return copy;
    }
};
} // namespace marvane::zirra
