#pragma once
// The quick bar's settings record ("quickActions") as the native side reads
// it, and the display names of programs taken from their desktop entries.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::quickbar {

struct AppRef {
  std::string exe;
};

struct QuickActionSettings {
  bool enabled = false;
  std::string app_scope;
  std::vector<AppRef> apps;
  std::vector<AppRef> hidden_apps;
};

// Program names are compared whole, ignoring ASCII case only.
bool same_program(std::string_view a, std::string_view b);

// The record under "quickActions"; none when a known key has the wrong type
// or a reference lacks its "exe" text. Unknown keys are ignored.
std::optional<QuickActionSettings> read_quick_actions(const nlohmann::json& value);

// Whether the whole settings object lets the bar be offered in `program`:
// a readable, enabled record, hotkeys not paused, the program neither blocked
// nor hidden, and the scope "all" or the program listed. Names are compared
// whole, ignoring ASCII case.
bool offered_in(const nlohmann::json& settings, std::string_view program,
                const std::function<bool(std::string_view)>& is_blocked);

// ---- desktop entries

struct DesktopEntry {
  std::optional<std::string> name, exec, wm_class;
};
// The keys of the "[Desktop Entry]" group; none when the entry says Hidden=true.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text);

// The program an "Exec" line starts: the last path component of the first
// word that is neither "env" nor an assignment, its outer quotes removed.
std::optional<std::string> exec_program(std::string_view exec);

// Desktop files larger than this are skipped.
inline constexpr std::uintmax_t kEntryLimit = 1024 * 1024;

// Scans the folders (not their subfolders) for the display name: a
// StartupWMClass match with the window class wins at once; else the first
// entry whose Exec program is the program; else the class; else the program
// lower-cased without ".exe".
std::string find_display_name(const std::vector<std::filesystem::path>& dirs,
                              const std::optional<std::string>& wm_class, std::string_view program);

// The class part of a window's WM_CLASS; none without X or a class.
std::optional<std::string> window_class(std::uint32_t window);

// The class from a raw WM_CLASS value (instance NUL class [NUL]).
std::optional<std::string> class_of(std::string_view wm_class_value);

}  // namespace sorvane::quickbar
