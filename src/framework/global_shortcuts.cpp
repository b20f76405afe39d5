#include "framework/global_shortcuts.hpp"

#include <pthread.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <array>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>


namespace sorvane::framework::global_shortcuts {
namespace {

constexpr std::uint32_t kNumLockSym = 0xff7f;
constexpr std::uint32_t kScrollLockSym = 0xff14;
constexpr std::uint8_t kBadAccess = 10;
constexpr std::uint16_t kModMask = Shift | Ctrl | Alt | Super;

struct Named {
  std::string_view name;
  std::uint32_t keysym;
};

constexpr std::array<Named, 15> kKeyNames{{{"tab", 0xff09},
                                           {"end", 0xff57},
                                           {"home", 0xff50},
                                           {"enter", 0xff0d},
                                           {"space", 0x20},
                                           {"escape", 0xff1b},
                                           {"delete", 0xffff},
                                           {"insert", 0xff63},
                                           {"pageup", 0xff55},
                                           {"pagedown", 0xff56},
                                           {"backspace", 0xff08},
                                           {"arrowup", 0xff52},
                                           {"arrowdown", 0xff54},
                                           {"arrowleft", 0xff51},
                                           {"arrowright", 0xff53}}};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  return out;
}

std::expected<std::uint32_t, std::string> keysym_of(std::string_view key) {
  if (key.size() == 1) {
    const char c = key[0];
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return static_cast<std::uint32_t>(c);
    // Latin-1 punctuation: the keysym is the character.
    if (std::string_view(" ',-./;=[\\]`").find(c) != std::string_view::npos) return static_cast<std::uint32_t>(c);
    return std::unexpected("unknown key " + std::string(key));
  }
  const std::string lower = ascii_lower(key);
  if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f') {
    int n = 0;
    bool digits = true;
    for (char c : lower.substr(1)) {
      digits = digits && c >= '0' && c <= '9';
      n = n * 10 + (c - '0');
    }
    if (digits && n >= 1 && n <= 24) return 0xffbeu + static_cast<std::uint32_t>(n - 1);
  }
  for (const auto& k : kKeyNames) {
    if (k.name == lower) return k.keysym;
  }
  if (key.empty()) return std::unexpected(std::string("no key"));
  if (key.size() > 40) return std::unexpected(std::string("unknown key"));
  return std::unexpected("unknown key " + std::string(key));
}

}  // namespace

std::expected<Shortcut, std::string> parse(std::string_view combo) {
  if (combo.empty()) return std::unexpected(std::string("empty combination"));
  Shortcut out;
  std::size_t start = 0;
  while (true) {
    const auto plus = combo.find('+', start);
    const auto part = combo.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    if (plus == std::string_view::npos) {
      auto sym = keysym_of(part);
      if (!sym) return std::unexpected(sym.error());
      out.keysym = *sym;
      break;
    }
    const std::string m = ascii_lower(part);
    if (m == "ctrl" || m == "control") out.mods |= Ctrl;
    else if (m == "alt") out.mods |= Alt;
    else if (m == "shift") out.mods |= Shift;
    else if (m == "super" || m == "win" || m == "meta") out.mods |= Super;
    else if (m.empty()) return std::unexpected(std::string("empty modifier"));
    else return std::unexpected(part.size() > 40 ? std::string("unknown modifier") : "unknown modifier " + std::string(part));
    start = plus + 1;
  }
  out.id = (static_cast<std::uint32_t>(out.mods) << 24) ^ out.keysym;
  return out;
}

struct GlobalShortcuts::Impl {
  std::mutex mutex;  // guards everything below; never held while the handler runs
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  bool tried = false;
  std::uint16_t num_lock = XCB_MOD_MASK_2;
  std::uint16_t scroll_lock = 0;
  struct Grab {
    Shortcut shortcut;
    std::vector<xcb_keycode_t> codes;
  };
  std::vector<Grab> grabs;
  Handler handler;
  // Handler calls running now, awaited by `stop`.
  int calling = 0;
  std::condition_variable idle;

  // The lock masks that NumLock and ScrollLock sit on in the current keyboard map.
  void read_lock_masks(xcb_key_symbols_t* syms) {
    auto reply = xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr);
    if (!reply) return;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
    const int per = reply->keycodes_per_modifier;
    auto mask_of = [&](std::uint32_t keysym) -> std::uint16_t {
      xcb_keycode_t* wanted = xcb_key_symbols_get_keycode(syms, keysym);
      std::uint16_t mask = 0;
      for (int mod = 0; wanted && mod < 8; ++mod) {
        for (int i = 0; i < per; ++i) {
          for (xcb_keycode_t* w = wanted; *w != XCB_NO_SYMBOL; ++w) {
            if (codes[mod * per + i] == *w && *w != 0) mask = static_cast<std::uint16_t>(1 << mod);
          }
        }
      }
      std::free(wanted);
      return mask;
    };
    if (auto m = mask_of(kNumLockSym)) num_lock = m;
    scroll_lock = mask_of(kScrollLockSym);
    std::free(reply);
  }

  std::vector<std::uint16_t> lock_variants() const {
    std::vector<std::uint16_t> out{0};
    for (std::uint16_t lock : {static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK), num_lock, scroll_lock}) {
      if (lock == 0) continue;
      const auto n = out.size();
      for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint16_t>(out[i] | lock));
    }
    return out;
  }

  // Opens the connection and starts the reader; caller holds the mutex.
  std::expected<void, std::string> connect(const std::shared_ptr<Impl>& self) {
    if (conn) return {};
    if (tried) return std::unexpected(std::string("no X display"));
    tried = true;
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (!c || xcb_connection_has_error(c)) {
      if (c) xcb_disconnect(c);
      return std::unexpected(std::string("no X display"));
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
      xcb_disconnect(c);
      return std::unexpected(std::string("no X screen"));
    }
    conn = c;
    root = it.data->root;
    std::thread([self] { self->read_events(); }).detach();
    return {};
  }

  void read_events() {
    pthread_setname_np(pthread_self(), "global-shortcut");
    while (xcb_generic_event_t* event = xcb_wait_for_event(conn)) {
      const std::uint8_t type = event->response_type & 0x7f;
      if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        const auto mods = static_cast<std::uint16_t>(key->state & kModMask);
        std::optional<Shortcut> hit;
        Handler h;
        {
          std::lock_guard lock(mutex);
          for (const auto& g : grabs) {
            if (g.shortcut.mods != mods) continue;
            for (auto code : g.codes) {
              if (code == key->detail) hit = g.shortcut;
            }
            if (hit) break;
          }
          if (hit && handler) {
            h = handler;
            ++calling;
          }
        }
        if (hit && type == XCB_KEY_PRESS) {
          // The press turned the passive grab into a keyboard grab that would
          // last until the key is released: let go at once, so keys the
          // handler sends (a simulated copy) reach the focused window.
          xcb_ungrab_keyboard(conn, XCB_CURRENT_TIME);
          xcb_flush(conn);
        }
        if (h) {
          h(*hit, type == XCB_KEY_PRESS ? KeyState::Pressed : KeyState::Released);
          {
            std::lock_guard lock(mutex);
            --calling;
          }
          idle.notify_all();
        }
      }
      std::free(event);
    }
  }

  void ungrab(const Grab& g) {
    for (auto code : g.codes) {
      for (auto variant : lock_variants()) {
        xcb_ungrab_key(conn, code, root, static_cast<std::uint16_t>(g.shortcut.mods | variant));
      }
    }
  }
};

GlobalShortcuts::GlobalShortcuts() : impl_(std::make_shared<Impl>()) {}
GlobalShortcuts::~GlobalShortcuts() = default;

void GlobalShortcuts::set_handler(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

void GlobalShortcuts::stop() {
  std::unique_lock lock(impl_->mutex);
  impl_->handler = nullptr;
  impl_->idle.wait(lock, [this] { return impl_->calling == 0; });
}

std::expected<void, std::string> GlobalShortcuts::register_key(const Shortcut& shortcut) {
  std::lock_guard lock(impl_->mutex);
  if (auto ok = impl_->connect(impl_); !ok) return ok;
  xcb_connection_t* c = impl_->conn;
  xcb_key_symbols_t* syms = xcb_key_symbols_alloc(c);
  if (!syms) return std::unexpected(std::string("could not read the keyboard map"));
  impl_->read_lock_masks(syms);
  Impl::Grab grab{shortcut, {}};
  if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, shortcut.keysym)) {
    for (xcb_keycode_t* k = codes; *k != XCB_NO_SYMBOL; ++k) grab.codes.push_back(*k);
    std::free(codes);
  }
  xcb_key_symbols_free(syms);
  if (grab.codes.empty()) return std::unexpected(std::string("no key on this keyboard makes that symbol"));

  std::vector<xcb_void_cookie_t> cookies;
  for (auto code : grab.codes) {
    for (auto variant : impl_->lock_variants()) {
      cookies.push_back(xcb_grab_key_checked(c, 1, impl_->root, static_cast<std::uint16_t>(shortcut.mods | variant),
                                             code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
  }
  std::optional<std::string> failure;
  for (auto cookie : cookies) {
    if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
      if (!failure) {
        failure = error->error_code == kBadAccess ? std::string("the keys are taken by another program")
                                                  : "the X server refused the grab (error " +
                                                        std::to_string(error->error_code) + ")";
      }
      std::free(error);
    }
  }
  if (failure) {
    impl_->ungrab(grab);
    xcb_flush(c);
    return std::unexpected(*failure);
  }
  impl_->grabs.push_back(std::move(grab));
  return {};
}

std::expected<void, std::string> GlobalShortcuts::unregister_all() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->conn) {
    impl_->grabs.clear();
    return {};
  }
  for (const auto& g : impl_->grabs) impl_->ungrab(g);
  impl_->grabs.clear();
  if (xcb_flush(impl_->conn) <= 0) return std::unexpected(std::string("the X connection is gone"));
  return {};
}

}  // namespace sorvane::framework::global_shortcuts
