#pragma once

#include <juce_core/juce_core.h>

namespace marvane::ui
{
/** Where releases are published, fixed when the modules are built (CMake cache variables
    MARVANE_UPDATE_MANIFEST_URL, MARVANE_SUPPORT_PAGE_URL and MARVANE_UPDATE_PRODUCT_<NAME>). */
struct ReleaseSettings
{
    /** The release manifest the update check reads. */
    static juce::String manifestUrl();
    /** The page "openSupportPage" opens. */
    static juce::String supportPageUrl();
    /** The product's key in the manifest, for "zirra", "dravlen" or "fenox"; the name itself for
        any other. */
    static juce::String productId (const juce::String& instrument);
};
} // namespace marvane::ui
