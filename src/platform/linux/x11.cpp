#include "platform/linux/x11.hpp"

#include <xcb/xtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "framework/files.hpp"
#include "framework/logging.hpp"
#include "text/utf8.hpp"

namespace sorvane::platform::linux::x11 {
namespace {

auto log() { return framework::logging::logger("sorvane_lib::platform::linux::x11"); }

template <class Reply>
struct Freed {
  Reply* p;
  ~Freed() { std::free(p); }
  Reply* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

}  // namespace

bool available() {
  if (!std::getenv("DISPLAY")) return false;
  if (const char* session = std::getenv("XDG_SESSION_TYPE"); session && text::is_valid_utf8(session)) {
    return std::string_view(session) != "wayland";
  }
  return std::getenv("WAYLAND_DISPLAY") == nullptr;
}

std::unique_ptr<X> X::connect() {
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

X::~X() { xcb_disconnect(c_); }

std::optional<xcb_atom_t> X::atom(std::string_view name) {
  if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
  auto cookie = xcb_intern_atom(c_, 0, static_cast<uint16_t>(name.size()), name.data());
  xcb_generic_error_t* error = nullptr;
  Freed<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(c_, cookie, &error)};
  std::free(error);
  if (!reply || reply->atom == XCB_ATOM_NONE) return std::nullopt;
  atoms_.emplace(std::string(name), reply->atom);
  return reply->atom;
}

void X::intern(std::initializer_list<std::string_view> names) {
  std::vector<std::pair<std::string_view, xcb_intern_atom_cookie_t>> asked;
  for (auto name : names) {
    if (atoms_.find(name) == atoms_.end()) {
      asked.emplace_back(name, xcb_intern_atom(c_, 0, static_cast<uint16_t>(name.size()), name.data()));
    }
  }
  for (auto [name, cookie] : asked) {
    xcb_generic_error_t* error = nullptr;
    Freed<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(c_, cookie, &error)};
    std::free(error);
    if (reply && reply->atom != XCB_ATOM_NONE) atoms_.emplace(std::string(name), reply->atom);
  }
}

std::optional<std::string> X::text(xcb_window_t window, std::string_view property, xcb_atom_t type) {
  auto p = atom(property);
  if (!p) return std::nullopt;
  xcb_generic_error_t* error = nullptr;
  Freed<xcb_get_property_reply_t> reply{
      xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, *p, type, 0, kTextLimit / 4), &error)};
  std::free(error);
  if (!reply) return std::nullopt;
  const int length = xcb_get_property_value_length(reply.p);
  if (length <= 0) return std::nullopt;
  return text::sanitize_utf8(std::string_view(static_cast<const char*>(xcb_get_property_value(reply.p)),
                                              static_cast<std::size_t>(length)));
}

std::vector<std::uint32_t> X::values(xcb_window_t window, std::string_view property, xcb_atom_t type,
                                     std::uint32_t length) {
  std::vector<std::uint32_t> out;
  auto p = atom(property);
  if (!p) return out;
  xcb_generic_error_t* error = nullptr;
  Freed<xcb_get_property_reply_t> reply{
      xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, *p, type, 0, length), &error)};
  std::free(error);
  if (!reply || reply->format != 32) return out;
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.p));
  const int count = xcb_get_property_value_length(reply.p) / 4;
  if (count > 0) out.assign(data, data + count);
  return out;
}

std::optional<std::string> program_of(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink(proc + "/exe", ec);
  if (!ec && !exe.filename().empty()) {
    return std::string(text::trim(text::sanitize_utf8(exe.filename().string())));
  }
  auto comm = framework::files::read_all(proc + "/comm");
  if (!comm) return std::nullopt;
  return std::string(text::trim(text::sanitize_utf8(*comm)));
}

std::optional<std::string> X::program(xcb_window_t window) {
  auto pid = values(window, "_NET_WM_PID", kCardinal, 1);
  if (pid.empty()) return std::nullopt;
  return program_of(pid[0]);
}

const X::Keymap& X::keymap() {
  if (keymap_) return *keymap_;
  keymap_.emplace();
  const xcb_setup_t* setup = xcb_get_setup(c_);
  const xcb_keycode_t min = setup->min_keycode;
  const xcb_keycode_t max = setup->max_keycode;
  if (max < min) return *keymap_;
  xcb_generic_error_t* error = nullptr;
  Freed<xcb_get_keyboard_mapping_reply_t> reply{xcb_get_keyboard_mapping_reply(
      c_, xcb_get_keyboard_mapping(c_, min, static_cast<uint8_t>(max - min + 1)), &error)};
  std::free(error);
  if (!reply) return *keymap_;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.p);
  const int total = xcb_get_keyboard_mapping_keysyms_length(reply.p);
  keymap_->min = min;
  keymap_->per = std::max<int>(1, reply->keysyms_per_keycode);
  keymap_->syms.assign(syms, syms + std::max(total, 0));
  return *keymap_;
}

std::optional<std::uint8_t> X::keycode(std::uint32_t keysym) {
  const Keymap& map = keymap();
  const auto rows = map.syms.size() / static_cast<std::size_t>(map.per);
  for (std::size_t row = 0; row < rows; ++row) {
    if (map.syms[row * static_cast<std::size_t>(map.per)] == keysym) {
      return static_cast<std::uint8_t>(map.min + row);
    }
  }
  return std::nullopt;
}

std::vector<std::uint8_t> X::modifier_codes() {
  std::vector<std::uint8_t> out;
  for (std::uint32_t sym : kModifiers) {
    if (auto code = keycode(sym)) out.push_back(*code);
  }
  return out;
}

std::vector<std::uint8_t> X::keys_down(const std::vector<std::uint8_t>& codes) {
  std::vector<std::uint8_t> out;
  if (codes.empty()) return out;
  xcb_generic_error_t* error = nullptr;
  Freed<xcb_query_keymap_reply_t> reply{xcb_query_keymap_reply(c_, xcb_query_keymap(c_), &error)};
  std::free(error);
  if (!reply) return out;
  for (auto code : codes) {
    if ((reply->keys[code / 8] >> (code % 8)) & 1) out.push_back(code);
  }
  return out;
}

bool X::key_down(std::uint8_t code) { return !keys_down({code}).empty(); }

void X::wait_for_modifiers_released(std::chrono::milliseconds limit) {
  const auto codes = modifier_codes();
  if (codes.empty()) return;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (std::chrono::steady_clock::now() - start >= limit) return;
    if (keys_down(codes).empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool X::ctrl_chord(std::uint32_t keysym) {
  const auto ctrl = keycode(kControlL);
  const auto key = keycode(keysym);
  if (!ctrl || !key) {
    log()->warn("no keycode for Ctrl or {:#x}", keysym);
    return false;
  }
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c_, &xcb_test_id);
  const bool pressed = xtest && xtest->present;
  if (pressed) {
    std::vector<std::pair<std::uint8_t, std::uint8_t>> events;  // (type, keycode)
    for (auto code : keys_down(modifier_codes())) {
      if (code != *ctrl) events.emplace_back(XCB_KEY_RELEASE, code);
    }
    events.emplace_back(XCB_KEY_PRESS, *ctrl);
    events.emplace_back(XCB_KEY_PRESS, *key);
    events.emplace_back(XCB_KEY_RELEASE, *key);
    events.emplace_back(XCB_KEY_RELEASE, *ctrl);
    for (auto [type, code] : events) {
      xcb_test_fake_input(c_, type, code, XCB_CURRENT_TIME, root_, 0, 0, 0);
    }
  }
  // The server answers only after it has processed every request before this one.
  xcb_generic_error_t* error = nullptr;
  std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), &error));
  std::free(error);
  return pressed;
}

void X::activate(xcb_window_t window) {
  auto active = atom("_NET_ACTIVE_WINDOW");
  if (!active) return;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.sequence = 0;
  event.window = window;
  event.type = *active;
  event.data.data32[0] = 2;  // a pager: a direct request on the user's behalf
  event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(c_);
}

}  // namespace sorvane::platform::linux::x11
