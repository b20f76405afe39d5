#pragma once
// Which hotkey back end this session has, and stored key combos taken apart.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::platform::linux::shortcuts {

enum class Backend { Gnome, Portal, Native };

// The hotkey back end of this session; reads the environment and schemas each time.
Backend backend();

struct ComboParts {
  std::vector<std::string> modifiers;  // "Ctrl", "Shift", "Alt", "Win"
  std::string key;                     // X keysym name
  bool operator==(const ComboParts&) const = default;
};

// Takes a stored combo ("Ctrl+Alt+J") apart; none when it cannot be expressed.
std::optional<ComboParts> split_combo(std::string_view combo);

namespace gnome {
// Both media-keys schemas are installed.
bool available();
}  // namespace gnome

}  // namespace sorvane::platform::linux::shortcuts
