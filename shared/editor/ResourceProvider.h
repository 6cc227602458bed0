#pragma once

#include "shared/editor/WebUiResources.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace marvane::ui
{

// The editor's web view asks for each page file here; files are served as embedded, without
// the pairing script (the editor's page talks through the native integration).
std::optional<juce::WebBrowserComponent::Resource> resourceProvider (const juce::String& path, const WebUiResource* table,
                                                                     size_t count);

// resourceProvider over one product's table, in the form the web view options take.
juce::WebBrowserComponent::ResourceProvider makeResourceProvider (const WebUiResource* table, size_t count);

} // namespace marvane::ui
