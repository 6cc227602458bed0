// Loads the user scale library at argv[1], adds one scale named argv[2] and saves, as another
// ZIRRA instance in another host process would. Exit code 0 when the save wrote the file.
#include "zirra/UserScaleLibrary.h"

int main (int argc, char** argv)
{
    using namespace marvane::zirra;
    if (argc < 3)
        return 2;
    UserScaleLibrary library (juce::File (juce::String::fromUTF8 (argv[1])));
    auto scales = library.load();

    UserScaleRecord added;
    added.definition.count = 3;
    added.definition.degrees[1] = 350.0;
    added.definition.degrees[2] = 700.0;
    added.definition.span = 1200.0;
    added.name = juce::String::fromUTF8 (argv[2]);
    added.id = newScaleId();
    scales.push_back (added);
    library.markDirty (added.id);
    return library.save (scales) ? 0 : 1;
}
