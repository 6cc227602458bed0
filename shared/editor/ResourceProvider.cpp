/*
 * Answers the web view's file requests from an embedded table: the path is normalised, looked up
 * and logged, and a hit is returned as bytes with a MIME type.
 */
#include "shared/editor/ResourceProvider.h"

namespace marvane::ui
{

std::optional<juce::WebBrowserComponent::Resource> resourceProvider (const juce::String& path, const WebUiResource* table,
                                                                     size_t count)
{
    const auto normalised = normaliseWebUiPath (path);
    const auto file = findWebUiResource (normalised, table, count);
    if (! file)
    {
        juce::Logger::writeToLog ("[resource] MISS " + normalised);
        return std::nullopt;
    }
    juce::Logger::writeToLog ("[resource] " + normalised);
    // The bytes are copied into the vector, so the resource does not depend on the table
    // afterwards.
    const auto* bytes = static_cast<const std::byte*> (file->data);
    return juce::WebBrowserComponent::Resource { std::vector<std::byte> (bytes, bytes + file->size), file->mimeType };
}

juce::WebBrowserComponent::ResourceProvider makeResourceProvider (const WebUiResource* table, size_t count)
{
    // Captures just the pointer and count, so the table must outlive the returned function.
    return [table, count] (const juce::String& path) { return resourceProvider (path, table, count); };
}

} // namespace marvane::ui
