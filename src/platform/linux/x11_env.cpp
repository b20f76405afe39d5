#include "platform/linux/x11_env.hpp"

#include <cstdlib>
#include <string_view>

namespace sorvane::platform::linux::x11 {

bool available() {
  if (!std::getenv("DISPLAY")) return false;
  if (const char* session = std::getenv("XDG_SESSION_TYPE")) return std::string_view(session) != "wayland";
  return std::getenv("WAYLAND_DISPLAY") == nullptr;
}

}  // namespace sorvane::platform::linux::x11
