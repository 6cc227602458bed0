#include "fenox/FenoxWebUi.h"

#include "FenoxWebUiData.h"

namespace marvane::fenox_plugin
{
const std::array<ui::WebUiResource, 5>& webUiResources()
{
    // Built on first use, so it never reads the embedded arrays' pointers before they are set.
    static const std::array<ui::WebUiResource, 5> table { {
        { "/app.css", fenox_webui::app_css, static_cast<std::uint32_t> (fenox_webui::app_cssSize) },
        { "/app.js", fenox_webui::app_js, static_cast<std::uint32_t> (fenox_webui::app_jsSize) },
        { "/chunk-init.js", fenox_webui::chunkinit_js, static_cast<std::uint32_t> (fenox_webui::chunkinit_jsSize) },
        { "/chunk-webworkerAll.js", fenox_webui::chunkwebworkerAll_js,
          static_cast<std::uint32_t> (fenox_webui::chunkwebworkerAll_jsSize) },
        { "/index.html", fenox_webui::index_html, static_cast<std::uint32_t> (fenox_webui::index_htmlSize) },
    } };
    return table;
}
} // namespace marvane::fenox_plugin
