#include "dravlen/DravlenWebUi.h"

#include "DravlenWebUiData.h"

namespace marvane::dravlen
{
const std::array<ui::WebUiResource, 5>& webUiResources()
{
    // Built on first use, so it never reads the embedded arrays' pointers before they are set.
    static const std::array<ui::WebUiResource, 5> table { {
        { "/app.css", dravlen_webui::app_css, static_cast<std::uint32_t> (dravlen_webui::app_cssSize) },
        { "/app.js", dravlen_webui::app_js, static_cast<std::uint32_t> (dravlen_webui::app_jsSize) },
        { "/chunk-init.js", dravlen_webui::chunkinit_js, static_cast<std::uint32_t> (dravlen_webui::chunkinit_jsSize) },
        { "/chunk-webworkerAll.js", dravlen_webui::chunkwebworkerAll_js,
          static_cast<std::uint32_t> (dravlen_webui::chunkwebworkerAll_jsSize) },
        { "/index.html", dravlen_webui::index_html, static_cast<std::uint32_t> (dravlen_webui::index_htmlSize) },
    } };
    return table;
}
} // namespace marvane::dravlen
