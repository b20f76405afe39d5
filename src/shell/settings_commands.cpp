#include "shell/settings_commands.hpp"

#include <initializer_list>

#include "framework/app.hpp"
#include "framework/tasks.hpp"
#include "shell/package.hpp"
#include "shell/settings.hpp"
#include "shell/tray.hpp"
#include "shell/settings_keys.hpp"

namespace sorvane::settings_commands {

namespace setting_keys = settings::keys;
namespace {

const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

bool any_changed(const Json& old_value, const Json& new_value, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (changed(old_value, new_value, key)) return true;
  }
  return false;
}

template <class F, class... Args>
void call(const F& hook, Args&&... args) {
  if (hook) hook(std::forward<Args>(args)...);
}

}  // namespace

nlohmann::ordered_json SettingsSaved::to_json() const {
  nlohmann::ordered_json j;
  j["failedHotkeys"] = failed_hotkeys;
  j["autostartBlocked"] = autostart_blocked;
  return j;
}

bool same_json(const Json& a, const Json& b) {
  const bool a_int = a.is_number_integer(), b_int = b.is_number_integer();
  if (a_int || b_int) {
    if (!(a_int && b_int)) return false;
    // Signed and unsigned integers of the same value are the same number.
    if (a.is_number_unsigned() == b.is_number_unsigned()) return a == b;
    const Json& s = a.is_number_unsigned() ? b : a;
    const Json& u = a.is_number_unsigned() ? a : b;
    return s.get<std::int64_t>() >= 0 &&
           static_cast<std::uint64_t>(s.get<std::int64_t>()) == u.get<std::uint64_t>();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        if (!same_json(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !same_json(*it, *other)) return false;
      }
      return true;
    }
    case Json::value_t::number_float: return a.get<double>() == b.get<double>();
    default: return a == b;
  }
}

bool changed(const Json& old_value, const Json& new_value, std::string_view key) {
  const Json* o = member(old_value, key);
  const Json* n = member(new_value, key);
  if (!o && !n) return false;
  if (!o || !n) return true;
  return !same_json(*o, *n);
}

Reactions shell_reactions(framework::App& app) {
  Reactions r;
  r.tray_sync = [&app] { tray::sync(app); };
  r.tray_relabel = [&app] { tray::relabel(app); };
  r.tray_sync_ai = [&app] { tray::sync_ai(app); };
  r.tray_sync_meeting = [&app] { tray::sync_meeting(app); };
  r.apply_autostart = [&app](const Json& settings) { return autostart::apply_autostart(app, settings); };
  r.broadcast = [&app](const Json& settings, std::string_view from) { settings::broadcast(app, settings, from); };
  r.hide_main = [&app] {
    framework::tasks::run_main([&app] {
      if (auto* w = app.window("main")) w->hide();
    });
  };
  r.notice_setup_done = [&app] { tray::notice_setup_done(app); };
  return r;
}

Json settings_get(const settings::SettingsStore& store) { return store.get_for_page(); }

std::expected<SettingsSaved, std::string> settings_set(settings::SettingsStore& store, const Reactions& reactions,
                                                       std::string_view from, Json value) {
  const Json old_value = store.get();
  if (auto stored = store.set(value); !stored) return std::unexpected(stored.error());

  SettingsSaved saved;
  const auto is_changed = [&](std::string_view key) { return changed(old_value, value, key); };

  if (any_changed(old_value, value, {setting_keys::kHotkeys, setting_keys::kHotkeysPaused, setting_keys::kMeetingSubtitles})) {
    if (reactions.apply_hotkeys) saved.failed_hotkeys = reactions.apply_hotkeys();
    call(reactions.tray_sync);
  }
  if (is_changed(setting_keys::kLanguage)) call(reactions.tray_relabel);
  if (any_changed(old_value, value,
                  {setting_keys::kAiProvider, setting_keys::kClaudeModel, setting_keys::kCodexModel, setting_keys::kAnthropicModel, setting_keys::kOpenaiModel, setting_keys::kGeminiModel,
                   setting_keys::kOpenrouterModel, setting_keys::kAiQuickModels})) {
    call(reactions.tray_sync_ai);
  }
  if (is_changed(setting_keys::kMeetingSubtitles)) {
    call(reactions.tray_sync_meeting);
    const Json* subtitles = member(value, setting_keys::kMeetingSubtitles);
    const bool on = subtitles && subtitles->is_boolean() && subtitles->get<bool>();
    if (!on) {
      if (reactions.meeting_running && reactions.meeting_running()) call(reactions.meeting_stop);
      call(reactions.subtitles_hide);
    }
  }
  if (is_changed(setting_keys::kClaudeModel)) {
    if (auto model = store.field_text(setting_keys::kClaudeModel)) call(reactions.claude_set_model, *model);
  }
  if (is_changed(setting_keys::kAutostart)) {
    const Json* autostart = member(value, setting_keys::kAutostart);
    const bool wanted_on = !(autostart && autostart->is_boolean() && !autostart->get<bool>());
    const autostart::Outcome outcome =
        reactions.apply_autostart ? reactions.apply_autostart(value) : autostart::Outcome::None;
    // Only a store package's startup task can refuse: the entry stays off although it was wanted on.
    const bool blocked = wanted_on && outcome == autostart::Outcome::Off;
    if (blocked && store.field_bool(setting_keys::kAutostart) != false) {
      auto forced = store.set_field(setting_keys::kAutostart, false);
      if (!forced) return std::unexpected(forced.error());
      call(reactions.broadcast, *forced, std::string_view());
      saved.autostart_blocked = true;
    }
  }
  if (is_changed(setting_keys::kRetentionMonths)) call(reactions.apply_retention);

  call(reactions.broadcast, value, from);

  if (is_changed(setting_keys::kOnboarded) && store.field_bool(setting_keys::kOnboarded) == true) {
    call(reactions.hide_main);
    call(reactions.notice_setup_done);
  }
  return saved;
}

bool app_packaged() { return package::is_packaged(); }

}  // namespace sorvane::settings_commands
