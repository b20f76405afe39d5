#include "framework/renderer.hpp"

#include <stdlib.h>

#include <system_error>

namespace sorvane::framework::renderer {

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

void choose(const std::filesystem::path& dri) {
  if (has_render_node(dri)) return;
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

}  // namespace sorvane::framework::renderer
