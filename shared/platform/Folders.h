#pragma once

#include <juce_core/juce_core.h>

namespace marvane::platform
{
/** Per-user folders. Each returns an invalid juce::File (File{}) when no folder can be found, so
    that callers treat the feature as unavailable instead of writing beside the working folder.

    local:     LOCALAPPDATA when set to an absolute path, else the XDG data folder
               ($XDG_DATA_HOME, else ~/.local/share)
    roaming:   the XDG config folder ($XDG_CONFIG_HOME, else ~/.config)
    documents: the XDG documents folder (JUCE's reading of user-dirs.dirs, else ~/Documents) */
juce::File localAppDataFolder();
juce::File roamingAppDataFolder();
juce::File documentsFolder();

/** base/MARVANE, or File{} when base is invalid. */
juce::File marvaneFolder (const juce::File& base);
} // namespace marvane::platform
