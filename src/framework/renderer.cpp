#include "framework/renderer.hpp"

#include <stdlib.h>

#include "framework/gpu.hpp"

namespace sorvane::framework::renderer {

void choose(bool gpu) {
  if (gpu) return;
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  // Nor does the toolkit need GL then: without this GDK loads the software
  // GL driver on opening the display, only to choose visuals with it.
  ::setenv("GDK_GL", "disable", 0);
}

void choose() { choose(gpu_available()); }

}  // namespace sorvane::framework::renderer
