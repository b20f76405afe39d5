#include "platform/linux/x11_windows.hpp"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "framework/files.hpp"
#include "framework/logging.hpp"
#include "platform/linux/x11_env.hpp"
#include "text/utf8.hpp"

namespace sorvane::platform::linux::desktop {
namespace fs = std::filesystem;
namespace {

auto log() { return framework::logging::logger("sorvane_lib::platform::linux::desktop"); }

// A private connection to the X server, closed when dropped. Errors (a
// window that vanished, a missing property) come back as empty values.
class X {
 public:
  static std::unique_ptr<X> connect() {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (!c) return nullptr;
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
      xcb_disconnect(c);
      return nullptr;
    }
    return std::unique_ptr<X>(new X(c, it.data->root));
  }
  ~X() { xcb_disconnect(c_); }
  X(const X&) = delete;
  X& operator=(const X&) = delete;

  xcb_window_t root() const { return root_; }

  std::optional<xcb_atom_t> atom(const std::string& name) {
    if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
    auto cookie = xcb_intern_atom(c_, 0, static_cast<uint16_t>(name.size()), name.data());
    xcb_generic_error_t* error = nullptr;
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c_, cookie, &error);
    std::free(error);
    if (!reply) return std::nullopt;
    const xcb_atom_t a = reply->atom;
    std::free(reply);
    atoms_[name] = a;
    return a;
  }

  std::vector<uint32_t> values(xcb_window_t window, const std::string& property, const std::string& type,
                               uint32_t max_count) {
    std::vector<uint32_t> out;
    xcb_get_property_reply_t* reply = get(window, property, type, max_count);
    if (!reply) return out;
    if (reply->format == 32) {
      const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
      const int count = xcb_get_property_value_length(reply) / 4;
      out.assign(data, data + count);
    }
    std::free(reply);
    return out;
  }

  std::optional<std::string> text(xcb_window_t window, const std::string& property, const std::string& type) {
    xcb_get_property_reply_t* reply = get(window, property, type, 1024);
    if (!reply) return std::nullopt;
    const int length = xcb_get_property_value_length(reply);
    std::string raw(static_cast<const char*>(xcb_get_property_value(reply)), length > 0 ? length : 0);
    std::free(reply);
    if (raw.empty()) return std::nullopt;
    return text::sanitize_utf8(raw);
  }

  // The program name of the window's process (from "_NET_WM_PID").
  std::optional<std::string> program(xcb_window_t window) {
    auto pid = values(window, "_NET_WM_PID", "CARDINAL", 1);
    if (pid.empty() || pid[0] == 0) return std::nullopt;
    const std::string proc = "/proc/" + std::to_string(pid[0]);
    std::error_code ec;
    const fs::path exe = fs::read_symlink(proc + "/exe", ec);
    if (!ec && !exe.filename().empty()) return exe.filename().string();
    auto comm = framework::files::read_all(proc + "/comm");
    if (!comm) return std::nullopt;
    return std::string(text::trim(text::sanitize_utf8(*comm)));
  }

 private:
  X(xcb_connection_t* c, xcb_window_t root) : c_(c), root_(root) {}

  // The property when it exists with the asked type; nullptr otherwise.
  xcb_get_property_reply_t* get(xcb_window_t window, const std::string& property, const std::string& type,
                                uint32_t max_words) {
    auto p = atom(property);
    auto t = atom(type);
    if (!p || !t) return nullptr;
    auto cookie = xcb_get_property(c_, 0, window, *p, *t, 0, max_words);
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c_, cookie, &error);
    if (error) {
      log()->debug("X property {} of window {:#x} unreadable (error {})", property, window, error->error_code);
      std::free(error);
    }
    if (reply && reply->type != *t) {
      std::free(reply);
      return nullptr;
    }
    return reply;
  }

  xcb_connection_t* c_;
  xcb_window_t root_;
  std::map<std::string, xcb_atom_t> atoms_;
};

std::unique_ptr<X> connect_x() {
  if (!x11::available()) return nullptr;
  auto x = X::connect();
  if (!x) log()->debug("no X11 display");
  return x;
}

}  // namespace

ForegroundWindow foreground_window() {
  ForegroundWindow result;
  auto x = connect_x();
  if (!x) return result;
  const auto active = x->values(x->root(), "_NET_ACTIVE_WINDOW", "WINDOW", 1);
  if (active.empty() || active[0] == 0) return result;
  const xcb_window_t window = active[0];
  result.window = window;
  auto title = x->text(window, "_NET_WM_NAME", "UTF8_STRING");
  if (!title) title = x->text(window, "WM_NAME", "STRING");
  result.title = title.value_or("");
  result.program = x->program(window).value_or("");
  return result;
}

std::vector<std::pair<std::uint32_t, std::string>> app_windows() {
  std::vector<std::pair<std::uint32_t, std::string>> result;
  auto x = connect_x();
  if (!x) return result;
  const auto stacking = x->values(x->root(), "_NET_CLIENT_LIST_STACKING", "WINDOW", 4096);
  const auto normal = x->atom("_NET_WM_WINDOW_TYPE_NORMAL");
  const auto skip_taskbar = x->atom("_NET_WM_STATE_SKIP_TASKBAR");
  std::set<std::string> seen;
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    const xcb_window_t window = *it;
    const auto types = x->values(window, "_NET_WM_WINDOW_TYPE", "ATOM", 64);
    if (!types.empty() && (!normal || std::find(types.begin(), types.end(), *normal) == types.end())) continue;
    const auto states = x->values(window, "_NET_WM_STATE", "ATOM", 64);
    if (skip_taskbar && std::find(states.begin(), states.end(), *skip_taskbar) != states.end()) continue;
    auto program = x->program(window);
    if (!program) continue;
    if (!seen.insert(*program).second) continue;
    result.emplace_back(window, std::move(*program));
  }
  return result;
}

}  // namespace sorvane::platform::linux::desktop
