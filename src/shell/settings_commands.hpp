#pragma once
// The pages' settings commands, and the reactions of the rest of the
// application to the keys that a page changed.
#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/autostart.hpp"

namespace sorvane::framework {
class App;
}
namespace sorvane::settings {
class SettingsStore;
}

namespace sorvane::settings_commands {

using Json = nlohmann::json;

// The answer of settings_set.
struct SettingsSaved {
  std::vector<std::string> failed_hotkeys;
  bool autostart_blocked = false;
  // {"failedHotkeys": [...], "autostartBlocked": bool}, in that order.
  nlohmann::ordered_json to_json() const;
};

// What settings_set calls in the other subsystems, in the order it calls
// them. Set-up fills these in; an empty hook is skipped.
struct Reactions {
  // hotkeys::apply: registers the hotkeys again; answers the combinations that failed.
  std::function<std::vector<std::string>()> apply_hotkeys;
  std::function<void()> tray_sync;          // tray::sync
  std::function<void()> tray_relabel;       // tray::relabel
  std::function<void()> tray_sync_ai;       // tray::sync_ai
  std::function<void()> tray_sync_meeting;  // tray::sync_meeting
  std::function<bool()> meeting_running;    // Meetings::running
  std::function<void()> meeting_stop;       // meeting::stop, waited for
  std::function<void()> subtitles_hide;     // subtitles::hide
  std::function<void(const std::string& model)> claude_set_model;  // ClaudeCli::set_model, waited for
  std::function<autostart::Outcome(const Json& settings)> apply_autostart;
  std::function<void()> apply_retention;    // apply_retention of the history
  std::function<void(const Json& settings, std::string_view from)> broadcast;  // settings::broadcast
  std::function<void()> hide_main;          // hides the window "main"
  std::function<void()> notice_setup_done;  // tray::notice_setup_done
};

// The hooks this module's neighbours in the shell provide: tray updates and
// notices, autostart, the broadcast and hiding the main window. The hotkeys,
// meeting, subtitles, Claude tool and retention hooks stay empty for set-up
// to fill in.
Reactions shell_reactions(framework::App& app);

// Deep JSON equality in which integers and floating-point numbers always differ.
bool same_json(const Json& a, const Json& b);

// Whether `key` changed between two settings values.
bool changed(const Json& old_value, const Json& new_value, std::string_view key);

// settings_get: the settings for a page.
Json settings_get(const settings::SettingsStore& store);

// settings_set: stores `value` whole, runs the reactions of every changed key,
// broadcasts the value with `from` (the calling window's label). The error is
// the system's text of a failed write.
std::expected<SettingsSaved, std::string> settings_set(settings::SettingsStore& store, const Reactions& reactions,
                                                       std::string_view from, Json value);

// app_packaged: whether the application runs from a store package (never on Linux).
bool app_packaged();

}  // namespace sorvane::settings_commands
