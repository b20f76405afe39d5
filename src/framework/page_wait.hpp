#pragma once
// Waiting, on the main thread, for a state of a window's page.
#include <functional>
#include <string>

#include "framework/windows.hpp"

namespace sorvane::framework {

// Calls `done` on the main thread with true once `condition`, a script
// expression, holds in the page of `window`, or with false after
// `timeout_ms`. A page that has not finished loading is waited for first; one
// still waiting for its turn to load starts loading at once. A
// hidden page lays out but does not draw: this tells when its document is
// ready, not that a frame of it is on the screen. Until `done` has returned,
// no other window's page starts loading. Main thread only.
void when_page(Window& window, std::string condition, unsigned timeout_ms, std::function<void(bool)> done);

// Brings a hidden window up (shown and given the focus) without its page's old
// pixels: WebKit shows the last frame drawn before the window was hidden until
// the page draws again, so the view stays transparent over the window's
// background (the page's own colour once it has content) until `condition`, a
// script expression, holds in the page (none: at once; or `condition_ms` ran
// out) and the page has since drawn two frames on the screen, or until
// `condition_ms` and `cover_ms` ran out. The window comes up meanwhile, so
// that the page draws what the condition waits for in a window already on the
// screen. A window already on the screen is only focused. No other window's
// page starts loading until the view is uncovered. Main thread only.
void present_drawn(Window& window, unsigned cover_ms, std::string condition = {}, unsigned condition_ms = 0);

// Shows a hidden window as present_drawn does, without its page's old pixels
// (transparent until the page has drawn two frames on the screen, or until
// `cover_ms` ran out), but without giving it the focus. A window already on
// the screen is left as it is. Main thread only.
void show_drawn(Window& window, unsigned cover_ms);

}  // namespace sorvane::framework
