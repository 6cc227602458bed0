#pragma once

#include "shared/editor/WebUiResources.h"

#include <array>

namespace marvane::dravlen
{
// The DRAVLEN page files embedded in the module, in table order: /app.css, /app.js,
// /chunk-init.js, /chunk-webworkerAll.js, /index.html.
const std::array<ui::WebUiResource, 5>& webUiResources();
} // namespace marvane::dravlen
