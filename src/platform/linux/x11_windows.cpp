#include "platform/linux/x11_windows.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>

#include "framework/logging.hpp"
#include "platform/linux/x11.hpp"

namespace sorvane::platform::linux::desktop {
namespace {

auto log() { return framework::logging::logger("sorvane_lib::platform::linux::desktop"); }

std::unique_ptr<x11::X> connect_x() {
  if (!x11::available()) return nullptr;
  auto x = x11::X::connect();
  if (!x) log()->debug("no X11 display");
  return x;
}

}  // namespace

ForegroundWindow foreground_window() {
  ForegroundWindow result;
  auto x = connect_x();
  if (!x) return result;
  x->intern({"_NET_ACTIVE_WINDOW", "UTF8_STRING", "_NET_WM_NAME", "_NET_WM_PID"});
  const auto active = x->values(x->root(), "_NET_ACTIVE_WINDOW", x11::kWindow, 1);
  if (active.empty() || active[0] == 0) return result;
  const xcb_window_t window = active[0];
  result.window = window;
  auto title = x->atom("UTF8_STRING") ? x->text(window, "_NET_WM_NAME", *x->atom("UTF8_STRING")) : std::nullopt;
  if (!title) title = x->text(window, "WM_NAME", x11::kString);
  result.title = title.value_or("");
  result.program = x->program(window).value_or("");
  return result;
}

std::vector<std::pair<std::uint32_t, std::string>> app_windows() {
  std::vector<std::pair<std::uint32_t, std::string>> result;
  auto x = connect_x();
  if (!x) return result;
  const auto stacking = x->values(x->root(), "_NET_CLIENT_LIST_STACKING", x11::kWindow, 4096);
  const auto normal = x->atom("_NET_WM_WINDOW_TYPE_NORMAL");
  const auto skip_taskbar = x->atom("_NET_WM_STATE_SKIP_TASKBAR");
  std::set<std::string> seen;
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    const xcb_window_t window = *it;
    const auto types = x->values(window, "_NET_WM_WINDOW_TYPE", x11::kAtomAtom, 16);
    if (!types.empty() && (!normal || std::find(types.begin(), types.end(), *normal) == types.end())) continue;
    const auto states = x->values(window, "_NET_WM_STATE", x11::kAtomAtom, 32);
    if (skip_taskbar && std::find(states.begin(), states.end(), *skip_taskbar) != states.end()) continue;
    auto program = x->program(window);
    if (!program) continue;
    if (!seen.insert(*program).second) continue;
    result.emplace_back(window, std::move(*program));
  }
  return result;
}

}  // namespace sorvane::platform::linux::desktop
