#pragma once
// The application's own pages: served from the bundle under sorvane://localhost.
#include <string_view>

namespace sorvane::framework {

// Whether a page address belongs to the application's own pages.
bool is_app_origin(std::string_view uri);

}  // namespace sorvane::framework
