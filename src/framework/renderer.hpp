#pragma once
// How the web engine draws on this machine. Without a GPU (no render node)
// WebKit's DMA-BUF renderer and its compositing mode both bring up a
// software GL stack in the web process at start: the first page reaches the
// screen later with the same pixels. There the engine draws into shared
// memory without compositing; with a GPU nothing changes.
#include <filesystem>

namespace sorvane::framework::renderer {

// Whether the folder of DRM devices holds a render node ("renderD*").
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

// Sets WEBKIT_DISABLE_DMABUF_RENDERER and WEBKIT_DISABLE_COMPOSITING_MODE to
// "1" when the machine has no render node; a value the user set stays. Call
// before any thread of GTK or WebKit exists (it changes the environment).
void choose(const std::filesystem::path& dri = "/dev/dri");

}  // namespace sorvane::framework::renderer
