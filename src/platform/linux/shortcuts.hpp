#pragma once
// Which hotkey back end this session has, and stored key combos taken apart.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::framework {
class App;
}

namespace sorvane::platform::linux::shortcuts {

// One desktop shortcut: the combo as stored, the text the desktop shows and
// the action's id ("auto", "review", "reading", "main", "subtitles").
struct Binding {
  std::string combo;
  std::string description;
  std::string action;
  bool operator==(const Binding&) const = default;
};

// Fires an action by id with an optional activation token (hotkeys::fire).
using Fire = std::function<void(const std::string& action, std::optional<std::string> token)>;

// The action ids in their fixed order.
inline constexpr std::string_view kActionIds[] = {"auto", "review", "reading", "main", "subtitles"};

// Makes `bindings` the active shortcuts of this Wayland session's back end;
// answers the combos that got none (the portal reports later, so none there).
std::vector<std::string> apply(framework::App& app, const std::vector<Binding>& bindings, Fire fire);

// The command a GNOME keybinding runs for `action`: `sh -c` with a script that
// calls the running instance and otherwise starts the program.
std::string hotkey_command(std::string_view identifier, std::string_view action);
// The program the keybinding starts: APPIMAGE only when this process runs from
// that image (APPDIR holds `self_exe` and APPIMAGE is an existing absolute
// file), otherwise `self_exe` (this process's absolute path).
std::string keybinding_executable(const std::string& self_exe, const char* appimage, const char* appdir);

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

// Comparable form of an accelerator: sorted modifier words, "+", the lower-cased key.
std::string normalized(std::string_view accelerator);
// The keybinding path of one action of the application `identifier`.
std::string path_for(std::string_view identifier, std::string_view action);
// The GNOME accelerator of a combo ("<Control><Alt>j"); none when it cannot be expressed.
std::optional<std::string> accelerator(std::string_view combo);
// Writes the custom keybindings; answers the combos that failed.
std::vector<std::string> apply(std::string_view identifier, const std::vector<Binding>& bindings,
                               const std::function<std::string(std::string_view action)>& command);
}  // namespace gnome

namespace portal {
// The preferred trigger in the portal's notation ("CTRL+ALT+j"); none when the combo cannot be expressed.
std::optional<std::string> trigger(std::string_view combo);
// Whether the desktop's portal serves global shortcuts (its interface answers
// for its version within a short wait); a portal back end without it, as on
// several Wayland desktops, can register no key at all.
bool offered();
// Binds the shortcuts in a new portal session on a listener thread that fires
// activations; replaces (cancels) the previous listener. Returns at once.
void apply(framework::App& app, const std::vector<Binding>& bindings, Fire fire);
// Keeps the shortcuts the portal reported (id to trigger description) and
// tells the pages ("hotkeys:desktop").
void remember(framework::App& app, const std::vector<std::pair<std::string, std::string>>& shortcuts);
// The last reported map; empty before any report.
std::map<std::string, std::string> bound();
// At quit: the listener is cancelled and awaited, so no activation fires any more.
void stop();
}  // namespace portal

}  // namespace sorvane::platform::linux::shortcuts
