#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace marvane::test
{
/** A new, empty folder under the temporary folder that no other process can be handed at the
    same time (mkdtemp), unlike a "first name that does not exist yet" search, which races when
    CTest runs test cases in parallel processes. */
inline juce::File makeTempFolder (const char* prefix)
{
    std::string pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile (juce::String (prefix) + "XXXXXX")
                              .getFullPathName()
                              .toStdString();
    if (mkdtemp (pattern.data()) == nullptr)
        return {};
    return juce::File (pattern);
}
} // namespace marvane::test
