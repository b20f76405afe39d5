#pragma once
// Small window services for X11 and Wayland: presenting a window with an
// activation token, the click-through input region of the subtitles window,
// and whether the subtitles run in a process of their own.
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace sorvane::framework {
class Window;
}

namespace sorvane::platform::linux::window {

// Shows the window and gives it the focus; on Wayland the token is handed to
// GDK first so that the compositor lets the window take the keyboard.
std::expected<void, std::string> present(framework::Window& window, const std::optional<std::string>& token);

// One rectangle of an input region: x, y, width, height.
struct Rect {
  int x, y, width, height;
  bool operator==(const Rect&) const = default;
};
// The top band and the three border strips of a W x H window.
std::array<Rect, 4> input_rectangles(int width, int height, double top, double edge);

// Lets pointer input reach the subtitles window only in its top band and at
// its edges (none: the whole window). Does not wait; always true.
bool subtitles_input(framework::Window& window, std::optional<std::pair<double, double>> top_and_edge);

// Whether the subtitles bar runs in a process of its own.
bool subtitles_in_own_process();

}  // namespace sorvane::platform::linux::window
