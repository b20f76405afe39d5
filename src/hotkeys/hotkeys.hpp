#pragma once
// Hotkey descriptions, firing and registration (the actions and the command
// line request are in hotkeys/request.hpp).
#include <array>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/global_shortcuts.hpp"
#include "hotkeys/request.hpp"
#include "history/lang.hpp"
#include "platform/linux/shortcuts.hpp"
#include "shell/settings.hpp"

namespace sorvane::framework {
class App;
}

namespace sorvane::hotkeys {

// "{display name}: {text of the action in that language}"
std::string description(HotkeyAction action, lang::Lang language);

// Carries an action out: "main" shows the main window; the translation actions
// are dropped while the setting "hotkeysPaused" is true.
void fire(framework::App& app, HotkeyAction action, std::optional<std::string> token);

}  // namespace sorvane::hotkeys

// ---------------------------------------------------------------- registration

namespace sorvane::hotkeys {

using Shortcut = framework::global_shortcuts::Shortcut;

// One desktop shortcut as the Wayland back ends receive it.
using Binding = platform::linux::shortcuts::Binding;

// The (combo, action) pairs that should be active: main; subtitles when
// meeting subtitles are on; auto, review, reading unless paused.
std::vector<std::pair<std::string, HotkeyAction>> wanted(const settings::Hotkeys& hotkeys, bool paused,
                                                         bool meeting_subtitles);

// The combo with every part spelled "win" (any case) turned into "Super".
std::string normalized(std::string_view combo);
// Normalizes and parses a combo with the X11 facility.
std::expected<Shortcut, std::string> parse(std::string_view combo);

// The keys registered on X11 with their actions, in registration order.
class HotkeyState {
 public:
  std::optional<HotkeyAction> action_for(const Shortcut& key) const;
  void replace(std::vector<std::pair<Shortcut, HotkeyAction>> keys);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<Shortcut, HotkeyAction>> keys_;
};

// Makes the wanted hotkeys active in this session (X11 grabs or the desktop's
// back end); answers the stored combos that could not be made active.
std::vector<std::string> apply(framework::App& app);

// The handler of the X11 facility: a press of a registered key fires its action.
void on_x11_key(framework::App& app, const Shortcut& key, framework::global_shortcuts::KeyState state);

}  // namespace sorvane::hotkeys
