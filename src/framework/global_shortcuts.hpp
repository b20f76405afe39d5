#pragma once
// Global shortcuts on X11: combos parsed into key descriptors, keys grabbed on
// the root window (with every NumLock, CapsLock and ScrollLock variant), and a
// reader thread on a connection of its own that hands each key event to the
// installed handler.
//
// Combo grammar: parts joined by "+"; modifiers Ctrl/Control, Alt, Shift,
// Super/Win/Meta (any case); the last part is the key: a letter or digit,
// F1–F24, one of the punctuation keys ' , - . / ; = [ \ ] ` and space, or a
// key name (Tab, End, Home, Enter, Space, Escape, Delete, Insert, PageUp,
// PageDown, Backspace, ArrowUp, ArrowDown, ArrowLeft, ArrowRight; any case).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sorvane::framework::global_shortcuts {

// Modifier bits, as the X server numbers them.
enum Modifier : std::uint16_t { Shift = 1, Ctrl = 4, Alt = 8, Super = 64 };

// A parsed combo: modifier set, keysym and an id made of both.
struct Shortcut {
  std::uint16_t mods = 0;
  std::uint32_t keysym = 0;
  std::uint32_t id = 0;
  bool operator==(const Shortcut&) const = default;
};

enum class KeyState { Pressed, Released };

std::expected<Shortcut, std::string> parse(std::string_view combo);

using Handler = std::function<void(const Shortcut&, KeyState)>;

// The facility, one per process (an application-wide state). The X
// connection is opened on first use; without a display every registration fails.
class GlobalShortcuts {
 public:
  GlobalShortcuts();
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Called on the reader thread for every press and release of a registered key.
  void set_handler(Handler handler);
  // At quit: no handler is called any more; returns once a call running now
  // has returned. (The reader itself holds only what it shares with this.)
  void stop();

  // Grabs the key; when another client holds any variant, nothing stays grabbed
  // and the error says so.
  std::expected<void, std::string> register_key(const Shortcut& shortcut);
  // Releases every key this process grabbed.
  std::expected<void, std::string> unregister_all();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace sorvane::framework::global_shortcuts
