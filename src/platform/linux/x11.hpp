#pragma once
// The program's own thin client of the X server: one connection with its root
// window and an atom cache, used by one thread at a time and closed when
// dropped. Every protocol failure comes back as an empty value; nothing here
// ends the process.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::platform::linux::x11 {

// True in an X11 session: DISPLAY is set and XDG_SESSION_TYPE is not "wayland";
// with XDG_SESSION_TYPE unset, WAYLAND_DISPLAY must be unset too. Reads only
// the environment.
bool available();

// Keysyms the program presses or watches.
inline constexpr std::uint32_t kControlL = 0xFFE3;
inline constexpr std::uint32_t kKeyC = 0x63;
inline constexpr std::uint32_t kKeyV = 0x76;
// The modifiers released before a chord, in the order they are looked at.
inline constexpr std::uint32_t kModifiers[] = {0xFFE3, 0xFFE4, 0xFFE1, 0xFFE2, 0xFFE9, 0xFFEA,
                                               0xFFE7, 0xFFE8, 0xFFEB, 0xFFEC, 0xFE03};
// Core atoms used as property types.
inline constexpr std::uint32_t kAtomAtom = 4;
inline constexpr std::uint32_t kCardinal = 6;
inline constexpr std::uint32_t kString = 31;
inline constexpr std::uint32_t kWindow = 33;

// How many bytes of a text property are read at most.
inline constexpr std::size_t kTextLimit = 4096;

class X {
 public:
  // The display of DISPLAY; none when it cannot be opened.
  static std::unique_ptr<X> connect();
  ~X();
  X(const X&) = delete;
  X& operator=(const X&) = delete;

  xcb_connection_t* connection() const { return c_; }
  xcb_window_t root() const { return root_; }

  std::optional<xcb_atom_t> atom(std::string_view name);
  // Interns the atoms in one round trip, so later `atom` calls for them need none.
  void intern(std::initializer_list<std::string_view> names);
  // A text property of the given type, cut at 4096 bytes, invalid UTF-8 replaced.
  std::optional<std::string> text(xcb_window_t window, std::string_view property, xcb_atom_t type);
  // The items of a 32-bit property; empty for any other format or failure.
  std::vector<std::uint32_t> values(xcb_window_t window, std::string_view property, xcb_atom_t type,
                                    std::uint32_t length);
  // The file name of the executable of the window's process (from "_NET_WM_PID"),
  // else its trimmed process name.
  std::optional<std::string> program(xcb_window_t window);
  // The keycode whose unshifted symbol is `keysym` (the keyboard map is read
  // once per connection).
  std::optional<std::uint8_t> keycode(std::uint32_t keysym);
  std::vector<std::uint8_t> modifier_codes();
  // Returns when no modifier key is held, or after `limit`.
  void wait_for_modifiers_released(std::chrono::milliseconds limit);
  // Presses Ctrl plus the key of `keysym` through XTEST, first releasing other
  // held modifiers, and returns once the server has processed the events.
  // False when nothing could be pressed (no XTEST, or no keycode).
  bool ctrl_chord(std::uint32_t keysym);
  // Asks the window manager to activate the window; does not wait.
  void activate(xcb_window_t window);
  // Whether the key of `keycode` is down now (a failed query counts as up).
  bool key_down(std::uint8_t keycode);
  // Those of `codes` that are down now, asked in one query (a failed query counts as up).
  std::vector<std::uint8_t> keys_down(const std::vector<std::uint8_t>& codes);

 private:
  X(xcb_connection_t* c, xcb_window_t root) : c_(c), root_(root) {}
  struct Keymap {
    xcb_keycode_t min = 0;
    int per = 1;
    std::vector<xcb_keysym_t> syms;
  };
  const Keymap& keymap();
  xcb_connection_t* c_;
  xcb_window_t root_;
  std::map<std::string, xcb_atom_t, std::less<>> atoms_;
  std::optional<Keymap> keymap_;
};

// The program name of a process: the file name of /proc/PID/exe, else the
// trimmed /proc/PID/comm. Exposed for the tests.
std::optional<std::string> program_of(std::uint32_t pid);

}  // namespace sorvane::platform::linux::x11
