#pragma once

namespace sorvane::platform::linux::x11 {

// True in an X11 session: DISPLAY is set and XDG_SESSION_TYPE is not "wayland";
// with XDG_SESSION_TYPE unset, WAYLAND_DISPLAY must be unset too. Reads only
// the environment.
bool available();

}  // namespace sorvane::platform::linux::x11
