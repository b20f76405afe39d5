#pragma once
// How the web engine draws on this machine. Without a GPU WebKit's DMA-BUF
// renderer and its compositing mode both bring up a software GL stack in the
// web process at start: the first page reaches the screen later with the
// same pixels. There the engine draws into shared memory without
// compositing, and the toolkit's windows are drawn without GL; with a GPU
// nothing changes.
namespace sorvane::framework::renderer {

// Sets WEBKIT_DISABLE_DMABUF_RENDERER and WEBKIT_DISABLE_COMPOSITING_MODE to
// "1" and GDK_GL to "disable" when `gpu` is false (by default: when
// `gpu_available()` finds none); a value the user set stays. Call before any thread of GTK or WebKit exists
// (it changes the environment).
void choose(bool gpu);
void choose();

}  // namespace sorvane::framework::renderer
