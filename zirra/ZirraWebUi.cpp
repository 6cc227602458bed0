#include "zirra/ZirraWebUi.h"

#include "ZirraWebUiData.h"

namespace marvane::zirra
{
const std::array<ui::WebUiResource, 5>& webUiResources()
{
    // Built on first use, so it never reads the embedded arrays' pointers before they are set.
    static const std::array<ui::WebUiResource, 5> table { {
        { "/app.css", zirra_webui::app_css, static_cast<std::uint32_t> (zirra_webui::app_cssSize) },
        { "/app.js", zirra_webui::app_js, static_cast<std::uint32_t> (zirra_webui::app_jsSize) },
        { "/chunk-init.js", zirra_webui::chunkinit_js, static_cast<std::uint32_t> (zirra_webui::chunkinit_jsSize) },
        { "/chunk-webworkerAll.js", zirra_webui::chunkwebworkerAll_js,
          static_cast<std::uint32_t> (zirra_webui::chunkwebworkerAll_jsSize) },
        { "/index.html", zirra_webui::index_html, static_cast<std::uint32_t> (zirra_webui::index_htmlSize) },
    } };
    return table;
}
} // namespace marvane::zirra
