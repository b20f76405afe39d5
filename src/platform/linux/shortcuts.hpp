#pragma once
// Handing a hotkey launch to the running instance over the session bus.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvane::platform::linux::shortcuts {

inline constexpr const char* kInterface = "org.SingleInstance.DBus";
inline constexpr const char* kMethod = "ExecuteCallback";

// (bus name, object path) of the single-instance service of `identifier`.
std::pair<std::string, std::string> single_instance(std::string_view identifier);

// The argument list sent to the running instance: the process arguments, then
// "--activation-token=" + XDG_ACTIVATION_TOKEN when that is set and no argument carries a token.
std::vector<std::string> forwarded_args(const std::vector<std::string>& args);

// True when the running instance accepted this process's arguments.
bool forward_to_running(std::string_view identifier, const std::vector<std::string>& args);

}  // namespace sorvane::platform::linux::shortcuts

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
