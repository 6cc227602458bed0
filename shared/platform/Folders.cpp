/*
 * Builds per-user folders from environment variables, with an empty juce::File passed along from
 * step to step as the sign that nothing was found.
 */
#include "shared/platform/Folders.h"

#include <cstdlib>

namespace marvane::platform
{
namespace
{
// A relative value counts as unset: with XDG_DATA_HOME set to "data", the caller moves on to HOME.
juce::File absoluteFromEnv (const char* name)
{
    if (const char* value = std::getenv (name); value != nullptr && juce::File::isAbsolutePath (value))
        return juce::File (value);
    return {};
}

juce::File homeSubfolder (const char* relative)
{
    auto home = absoluteFromEnv ("HOME");
    return home == juce::File() ? juce::File() : home.getChildFile (relative);
}
} // namespace

juce::File localAppDataFolder()
{
    if (auto f = absoluteFromEnv ("LOCALAPPDATA"); f != juce::File())
        return f;
    if (auto f = absoluteFromEnv ("XDG_DATA_HOME"); f != juce::File())
        return f;
    return homeSubfolder (".local/share");
}

juce::File roamingAppDataFolder()
{
    if (auto f = absoluteFromEnv ("XDG_CONFIG_HOME"); f != juce::File())
        return f;
    return homeSubfolder (".config");
}

juce::File documentsFolder()
{
    if (absoluteFromEnv ("HOME") == juce::File())
        return {};
    auto docs = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    // A lookup that ends at the root counts as not found, so callers never get / as a documents
    // folder.
    return docs.isRoot() ? juce::File() : docs;
}

juce::File marvaneFolder (const juce::File& base)
{
    return base == juce::File() ? juce::File() : base.getChildFile ("MARVANE");
}
} // namespace marvane::platform
