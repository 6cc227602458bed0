// Writes harp-table.json: which degree each harp string plays and which string is the lowest
// tonic string, computed with the instrument's own key mapping (zirra/Tuning.cpp), so the page's
// string geometry is checked against the native rule rather than against itself. Rebuild with:
//   g++ -std=c++17 -I. -I/opt/juce-8.0.6+ds-2/install/include/JUCE-8.0.6/modules \
//       -DJUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1 -DNDEBUG tests/webui/unit/zirra/harp-table.cpp zirra/Tuning.cpp \
//       -o /tmp/harp-table && /tmp/harp-table > tests/webui/unit/zirra/harp-table.json
#include "zirra/BuiltInScales.h"
#include "zirra/Tuning.h"

#include <algorithm>
#include <cstdio>

// juce_core is only seen for its declarations; its link check wants this one definition.
juce::this_will_fail_to_link_if_some_of_your_compile_units_are_built_in_release_mode
    ::this_will_fail_to_link_if_some_of_your_compile_units_are_built_in_release_mode() noexcept {}

namespace marvane::zirra
{
// Tuning.cpp's preset lookup is not used here; this keeps the table free of juce_core.
const BuiltInScale& builtInScale (int) noexcept
{
    static const BuiltInScale none {};
    return none;
}
}

using namespace marvane::zirra;

int main()
{
    static const int whitePitchClasses[7] = { 0, 2, 4, 5, 7, 9, 11 };
    const int counts[] = { 5, 7, 12, 22, 32 };
    const int bases[] = { 0, 2, 5, 8 };
    std::printf ("[\n");
    bool first = true;
    for (int n : counts)
        for (int b : bases)
            for (int octaves : { 1, 4, 7 })
            {
                Scale scale = initScale();
                scale.count = (uint64_t) n;
                scale.span = 1200.0;
                for (int d = 0; d < n; ++d)
                    scale.degrees[d] = 1200.0 * d / n;
                TuningParams params;
                const int lowest = (b + 1) * 12;
                const int strings = 7 * std::min ({ octaves, 9 - b, 7 });
                const int w = whiteKeyIndex (params.anchor) - whiteKeyIndex (lowest);
                const int tonicString = ((w % n) + n) % n;
                std::printf ("%s  {\"count\": %d, \"base\": %d, \"octaves\": %d, \"strings\": %d, \"tonicString\": %d, \"degrees\": [",
                             first ? "" : ",\n", n, b, octaves, strings, tonicString);
                first = false;
                for (int i = 0; i < strings; ++i)
                {
                    const int j = std::min (i, 48);
                    const int key = std::clamp (lowest + 12 * (j / 7) + whitePitchClasses[j % 7], 0, 127);
                    std::printf ("%s%d", i == 0 ? "" : ", ", noteToDegree (key, scale, params));
                }
                std::printf ("]}");
            }
    std::printf ("\n]\n");
    return 0;
}
