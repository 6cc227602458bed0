#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace marvane::ui
{

// One row of a product's embedded page table.
struct WebUiResource
{
    const char* path; // request path, beginning with "/"
    const void* data;
    std::uint32_t size;
};

// A successful lookup: the row's bytes and their MIME type.
struct WebUiFile
{
    const void* data = nullptr;
    std::uint32_t size = 0;
    juce::String mimeType;
};

// "/" and the empty path stand for "/index.html"; every other path is used as it is.
juce::String normaliseWebUiPath (const juce::String& path);

// The MIME type for a path's suffix ("application/octet-stream" when none is known).
juce::String mimeTypeForPath (const juce::String& path);

// Exact, case-sensitive lookup of a request path in a table.
template <typename Row>
std::optional<WebUiFile> findWebUiResource (const juce::String& path, const Row* table, size_t count)
{
    const auto normalised = normaliseWebUiPath (path);
    for (size_t i = 0; i < count; ++i)
        if (normalised == juce::String::fromUTF8 (table[i].path))
            return WebUiFile { table[i].data, static_cast<std::uint32_t> (table[i].size), mimeTypeForPath (normalised) };
    return std::nullopt;
}

// The inline script put into every page served to a phone: it tells the page where its
// WebSocket is and reports load progress and errors to the log route before the socket exists.
extern const char* const pairingScript;

// The html with the pairing script in front of its first "</head>" (appended when there is none).
juce::String injectPairingScript (const juce::String& html);

} // namespace marvane::ui
