/*
 * Turns build-time macros into the strings that the update check and support page use. Each macro
 * falls back on its own, so a build may override one and keep the other defaults. The values are
 * compiled in, so changing one means rebuilding this source.
 */
#include "shared/editor/ReleaseSettings.h"

// The build passes these in; the fallbacks keep a build outside CMake compiling.
#ifndef MARVANE_UPDATE_MANIFEST_URL
 #define MARVANE_UPDATE_MANIFEST_URL "https://downloads.marvane.example/releases/manifest.json"
#endif
#ifndef MARVANE_SUPPORT_PAGE_URL
 #define MARVANE_SUPPORT_PAGE_URL "https://marvane.example/support"
#endif
#ifndef MARVANE_UPDATE_PRODUCT_ZIRRA
 #define MARVANE_UPDATE_PRODUCT_ZIRRA "zirra"
#endif
#ifndef MARVANE_UPDATE_PRODUCT_DRAVLEN
 #define MARVANE_UPDATE_PRODUCT_DRAVLEN "dravlen"
#endif
#ifndef MARVANE_UPDATE_PRODUCT_FENOX
 #define MARVANE_UPDATE_PRODUCT_FENOX "fenox"
#endif

namespace marvane::ui
{
juce::String ReleaseSettings::manifestUrl() { return MARVANE_UPDATE_MANIFEST_URL; }

juce::String ReleaseSettings::supportPageUrl() { return MARVANE_SUPPORT_PAGE_URL; }

// The comparison is case sensitive: "fenox" gives the configured key, while "Fenox" falls through
// and comes back unchanged.
juce::String ReleaseSettings::productId (const juce::String& instrument)
{
    if (instrument == "zirra")
        return MARVANE_UPDATE_PRODUCT_ZIRRA;
    if (instrument == "dravlen")
        return MARVANE_UPDATE_PRODUCT_DRAVLEN;
    if (instrument == "fenox")
        return MARVANE_UPDATE_PRODUCT_FENOX;
    return instrument;
}
} // namespace marvane::ui
