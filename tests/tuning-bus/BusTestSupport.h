/*
 * Gives a bus test its own LOCALAPPDATA folder and ready-made tuning frames. The folder object
 * redirects the variable for the whole process, so the bus path has to be asked for while that
 * object lives; its destructor puts the environment back. The preset frames go through frameOf,
 * which takes the degrees and the period in cents.
 */
#pragma once

#include "tests/common/TempFolder.h"

#include "zirra/TuningBus.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>

namespace bustest
{
/** A fresh folder that LOCALAPPDATA points at while the object lives. */
class TempLocalAppData
{
public:
    TempLocalAppData()
    {
        // Copied into a string because the pointer from getenv may not survive the setenv below.
        // An unset variable leaves previous without a value, which differs from one set to an
        // empty string.
        if (const char* old = std::getenv ("LOCALAPPDATA"))
            previous = old;
        folder = marvane::test::makeTempFolder ("marvane-bus-test-");
        ::setenv ("LOCALAPPDATA", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~TempLocalAppData()
    {
        if (previous)
            ::setenv ("LOCALAPPDATA", previous->c_str(), 1);
        else
            ::unsetenv ("LOCALAPPDATA");
        folder.deleteRecursively();
    }

    const juce::File& root() const { return folder; }
    std::string busPath() const { return marvane::zirra::bus::filePath(); }

private:
    juce::File folder;
    std::optional<std::string> previous;
};

inline marvane::zirra::TuningFrame frameOf (std::initializer_list<double> degrees, double span, int tonic = 0,
                                            double referenceOffset = 0.0)
{
    marvane::zirra::TuningFrame frame;
    frame.scale.count = 0;
    // count is the write index and ends as the number of degrees, so the list has to fit the
    // degrees array.
    for (double d : degrees)
        frame.scale.degrees[frame.scale.count++] = d;
    frame.scale.span = span;
    frame.params.tonic = tonic;
    frame.params.referenceOffset = referenceOffset;
    return frame;
}

inline marvane::zirra::TuningFrame majorFrame (int tonic = 0, double referenceOffset = 0.0)
{
    return frameOf ({ 0, 200, 400, 500, 700, 900, 1100 }, 1200.0, tonic, referenceOffset);
}

inline marvane::zirra::TuningFrame boliviaFrame (int tonic = 0)
{
    return frameOf ({ 0, 326, 742, 1046, 1382, 1739, 2108 }, 2394.0, tonic);
}

} // namespace bustest
