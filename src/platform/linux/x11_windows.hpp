#pragma once
// The windows of an X11 session, read through a private connection to the
// X server. Outside X11 (see x11.hpp) nothing is read. Everything blocks
// the calling thread.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sorvane::platform::linux::desktop {

// The active X11 window: its program name, title and id. Empty values and
// id 0 outside X11, without a connection or without an active window.
struct ForegroundWindow {
  std::string program;
  std::string title;
  std::uint32_t window = 0;
};
ForegroundWindow foreground_window();

// Visible application windows, topmost first, one per program: (window id, program name).
std::vector<std::pair<std::uint32_t, std::string>> app_windows();

}  // namespace sorvane::platform::linux::desktop
