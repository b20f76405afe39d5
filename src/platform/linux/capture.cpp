#include "platform/linux/capture.hpp"

#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <thread>

#include "framework/logging.hpp"
#include "platform/linux/portal.hpp"
#include "platform/linux/wayland.hpp"
#include "text/case.hpp"
#include "text/utf8.hpp"

namespace sorvane::platform::linux::capture {
namespace {

using namespace std::chrono_literals;
using clipboard::Selection;

auto log() { return framework::logging::logger("sorvane_lib::platform::linux::capture"); }

constexpr auto kModifierWait = 350ms;
constexpr auto kOwnerWait = 450ms;
constexpr auto kReadLimit = 1000ms;
constexpr auto kPasteSettle = 80ms;
constexpr auto kRestoreLeast = 350ms;
constexpr auto kRestoreMost = 3000ms;

constexpr std::array<std::string_view, 28> kTerminals{
    "gnome-terminal-server", "gnome-terminal", "konsole",       "xterm",        "uxterm",     "urxvt",
    "rxvt",                  "alacritty",      "kitty",         "terminator",   "tilix",      "xfce4-terminal",
    "mate-terminal",         "lxterminal",     "qterminal",     "wezterm-gui",  "wezterm",    "foot",
    "st",                    "terminology",    "sakura",        "guake",        "tilda",      "yakuake",
    "deepin-terminal",       "cool-retro-term", "kgx",          "ghostty"};

const std::string kNoKeys = "no key could be pressed (the X test extension or a keycode is missing)";

bool blank(const std::string& s) { return text::trim(s).empty(); }

// Runs one call on the facility under its lock; an absent facility gives `absent`.
template <class F, class R>
R with_clipboard(F&& fn, R absent) {
  ClipboardHandle* handle = clipboard();
  if (!handle) return absent;
  std::lock_guard lock(handle->mutex);
  return fn(*handle->facility);
}

std::expected<std::uint64_t, std::string> own_text(const std::string& text, bool exclude) {
  return with_clipboard(
      [&](clipboard::Clipboard& c) { return c.set_text(Selection::Clipboard, text, exclude); },
      std::expected<std::uint64_t, std::string>(std::unexpected(std::string("no clipboard"))));
}

std::optional<std::string> read_clipboard(Selection selection) {
  return with_clipboard(
      [&](clipboard::Clipboard& c) -> std::optional<std::string> {
        auto text = c.read_text(selection, kReadLimit);
        if (!text) {
          log()->warn("could not read the selection: {}", text.error());
          return std::nullopt;
        }
        return *text;
      },
      std::optional<std::string>());
}

}  // namespace

ClipboardHandle* clipboard() {
  static ClipboardHandle* handle = []() -> ClipboardHandle* {
    auto started = clipboard::Clipboard::start();
    if (!started) return nullptr;
    auto* h = new ClipboardHandle;  // lives until the process exits
    h->facility = std::move(*started);
    return h;
  }();
  return handle;
}

bool is_terminal(std::string_view program) {
  const std::string name = text::lower(program);
  return std::find(kTerminals.begin(), kTerminals.end(), name) != kTerminals.end();
}

std::expected<std::optional<std::string>, CaptureError> copy_once(x11::X& x, std::chrono::milliseconds wait) {
  xcb_connection_t* c = x.connection();
  bool watching = false;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (auto selection = x.atom("CLIPBOARD"); selection && ext && ext->present) {
    xcb_generic_error_t* error = nullptr;
    auto* version = xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), &error);
    if (version && !error) {
      xcb_xfixes_select_selection_input(c, x.root(), *selection, XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
      xcb_generic_error_t* focus_error = nullptr;
      auto* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), &focus_error);
      watching = focus && !focus_error;
      std::free(focus);
      std::free(focus_error);
    }
    std::free(version);
    std::free(error);
  }
  const auto start = std::chrono::steady_clock::now();
  if (!x.ctrl_chord(x11::kKeyC)) return std::unexpected(CaptureError{kNoKeys});
  const auto since = [&] { return std::chrono::steady_clock::now() - start; };
  bool changed = false;
  while (since() < wait && !changed) {
    if (!watching) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    xcb_generic_event_t* event = nullptr;
    while (!changed && (event = xcb_poll_for_event(c))) {
      if ((event->response_type & 0x7f) == ext->first_event + XCB_XFIXES_SELECTION_NOTIFY) changed = true;
      std::free(event);
    }
    if (!changed) std::this_thread::sleep_for(5ms);
  }
  if (!changed) {
    log()->info("clipboard did not change within {}ms after Ctrl+C", wait.count());
    return std::optional<std::string>();
  }
  std::this_thread::sleep_for(20ms);
  auto text = read_clipboard(Selection::Clipboard);
  log()->info("clipboard changed {} ms after Ctrl+C, text: {} chars",
              std::chrono::duration_cast<std::chrono::milliseconds>(since()).count(),
              text ? text::char_count(*text) : 0);
  return text;
}

std::expected<std::optional<std::string>, CaptureError> copy_selection(const std::function<void()>& before,
                                                                      std::string_view program) {
  using Ms = std::chrono::milliseconds;
  auto x = x11::X::connect();
  if (!x) return std::unexpected(CaptureError{"no X11 display"});
  const auto start = std::chrono::steady_clock::now();
  x->wait_for_modifiers_released(kModifierWait);
  const auto released = std::chrono::steady_clock::now();
  before();
  if (is_terminal(program)) {
    auto text = read_clipboard(Selection::Primary);
    log()->info("read the primary selection of the terminal {}: {} chars", program,
                text ? text::char_count(*text) : 0);
    if (!text || blank(*text)) return std::optional<std::string>();
    return text;
  }
  const auto saving = std::chrono::steady_clock::now();
  Snapshot saved = Snapshot::take();
  const auto copying = std::chrono::steady_clock::now();
  auto got = copy_once(*x, kOwnerWait);
  if (got && (!*got || blank(**got))) {
    log()->info("nothing copied, trying Ctrl+C again");
    got = copy_once(*x, kOwnerWait);
  }
  const auto restoring = std::chrono::steady_clock::now();
  std::move(saved).restore();
  const auto end = std::chrono::steady_clock::now();
  log()->info("capture timings: modifiers {} ms, save {} ms, copy and read {} ms, restore {} ms",
              std::chrono::duration_cast<Ms>(released - start).count(),
              std::chrono::duration_cast<Ms>(copying - saving).count(),
              std::chrono::duration_cast<Ms>(restoring - copying).count(),
              std::chrono::duration_cast<Ms>(end - restoring).count());
  if (!got) return std::unexpected(got.error());
  if (!*got || blank(**got)) return std::optional<std::string>();
  return got;
}

Snapshot Snapshot::take() {
  Snapshot s;
  with_clipboard(
      [&](clipboard::Clipboard& c) {
        auto all = c.read_all(Selection::Clipboard);
        if (!all) {
          log()->warn("could not save the clipboard: {}", all.error());
          return 0;
        }
        if (all->truncated) {
          log()->warn("the clipboard holds more than can be saved; only part of it will come back");
        }
        s.kind_ = all->contents.empty() ? Kind::Empty : Kind::Contents;
        s.contents_ = std::move(all->contents);
        return 0;
      },
      0);
  return s;
}

void Snapshot::restore() && {
  if (kind_ == Kind::Unreadable) return;
  with_clipboard(
      [&](clipboard::Clipboard& c) {
        std::expected<void, std::string> done;
        if (kind_ == Kind::Empty) {
          done = c.clear(Selection::Clipboard);
        } else if (auto set = c.set(Selection::Clipboard, std::move(contents_), true); !set) {
          done = std::unexpected(set.error());
        }
        if (!done) log()->warn("could not restore the clipboard: {}", done.error());
        return 0;
      },
      0);
}

std::expected<void, std::string> set_text(const std::string& text, bool exclude_from_history) {
  auto set = own_text(text, exclude_from_history);
  if (!set) return std::unexpected(set.error());
  return {};
}

std::expected<void, CaptureError> paste_into(std::uint64_t window, const std::string& text, bool keep) {
  if (!x11::available()) {
    if (!portal::token()) return {};
    std::this_thread::sleep_for(150ms);
    if (auto pressed = portal::press_paste(); !pressed) return std::unexpected(CaptureError{pressed.error()});
    return {};
  }
  auto x = x11::X::connect();
  if (!x) return std::unexpected(CaptureError{"no X11 display"});
  if (window != 0) x->activate(static_cast<xcb_window_t>(window));
  std::this_thread::sleep_for(kPasteSettle);
  x->wait_for_modifiers_released(kModifierWait);
  if (keep) {
    if (auto set = own_text(text, false); !set) return std::unexpected(CaptureError{set.error()});
    if (!x->ctrl_chord(x11::kKeyV)) return std::unexpected(CaptureError{kNoKeys});
    return {};
  }
  Snapshot saved = Snapshot::take();
  auto generation = own_text(text, true);
  if (!generation) return std::unexpected(CaptureError{generation.error()});
  if (!x->ctrl_chord(x11::kKeyV)) {
    std::move(saved).restore();
    return std::unexpected(CaptureError{kNoKeys});
  }
  // The earlier clipboard comes back only once the window has fetched the
  // answer, and never over what another client put there meanwhile.
  ClipboardHandle* handle = clipboard();
  if (!handle) return {};
  const bool fetched = handle->facility->wait_fetched(*generation, kRestoreLeast, kRestoreMost);
  if (!handle->facility->owns(*generation)) {
    log()->info("the clipboard was taken meanwhile; the earlier contents stay away");
    return {};
  }
  if (!fetched) log()->info("nobody fetched the pasted text; restoring the clipboard anyway");
  std::move(saved).restore();
  return {};
}

void bring_to_front(std::uint64_t window) {
  auto x = x11::X::connect();
  if (!x || window == 0) return;
  const auto active = x->values(x->root(), "_NET_ACTIVE_WINDOW", x11::kWindow, 1);
  if (!active.empty() && active[0] != 0 && active[0] == window) return;
  x->activate(static_cast<xcb_window_t>(window));
  std::this_thread::sleep_for(60ms);
}

std::expected<void, std::string> clipboard_write(const std::string& text) {
  auto done = x11::available() ? set_text(text, false) : wayland::set_clipboard(text);
  if (!done) return std::unexpected("clipboard: " + done.error());
  return {};
}

}  // namespace sorvane::platform::linux::capture
