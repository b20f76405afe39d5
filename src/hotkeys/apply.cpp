#include <algorithm>

#include "framework/app.hpp"
#include "framework/logging.hpp"
#include "hotkeys/hotkeys.hpp"
#include "platform/linux/x11.hpp"
#include "shell/settings_keys.hpp"

namespace sorvane::hotkeys {

namespace setting_keys = settings::keys;
namespace {

auto log() { return framework::logging::logger("sorvane_lib::hotkeys"); }

// Serialises applications of the hotkeys.
std::mutex APPLYING;

struct Inputs {
  settings::Hotkeys hotkeys;
  bool paused = false;
  bool meeting_subtitles = false;
};

Inputs read_inputs(const settings::SettingsStore& store) {
  return {store.field_hotkeys().value_or(settings::Hotkeys::defaults()),
          store.field(setting_keys::kHotkeysPaused) == settings::Json(true),
          store.field(setting_keys::kMeetingSubtitles) == settings::Json(true)};
}

}  // namespace

std::vector<std::pair<std::string, HotkeyAction>> wanted(const settings::Hotkeys& hotkeys, bool paused,
                                                         bool meeting_subtitles) {
  std::vector<std::pair<std::string, HotkeyAction>> out{{hotkeys.main, HotkeyAction::Main}};
  if (meeting_subtitles) out.emplace_back(hotkeys.subtitles, HotkeyAction::Subtitles);
  if (!paused) {
    out.emplace_back(hotkeys.auto_, HotkeyAction::Auto);
    out.emplace_back(hotkeys.review, HotkeyAction::Review);
    out.emplace_back(hotkeys.reading, HotkeyAction::Reading);
  }
  return out;
}

std::string normalized(std::string_view combo) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto plus = combo.find('+', start);
    auto part = combo.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    const bool win = part.size() == 3 && std::equal(part.begin(), part.end(), "win", [](char a, char b) {
                       return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
                     });
    out += win ? std::string_view("Super") : part;
    if (plus == std::string_view::npos) break;
    out += '+';
    start = plus + 1;
  }
  return out;
}

std::expected<Shortcut, std::string> parse(std::string_view combo) {
  return framework::global_shortcuts::parse(normalized(combo));
}

std::optional<HotkeyAction> HotkeyState::action_for(const Shortcut& key) const {
  std::lock_guard lock(mutex_);
  for (const auto& [k, action] : keys_) {
    if (k == key) return action;
  }
  return std::nullopt;
}

void HotkeyState::replace(std::vector<std::pair<Shortcut, HotkeyAction>> keys) {
  std::lock_guard lock(mutex_);
  keys_ = std::move(keys);
}

std::size_t HotkeyState::size() const {
  std::lock_guard lock(mutex_);
  return keys_.size();
}

std::vector<std::string> apply(framework::App& app) {
  std::lock_guard applying(APPLYING);
  auto& store = app.states().get<settings::SettingsStore>();
  auto& state = app.states().get<HotkeyState>();
  std::vector<std::string> failed;

  if (platform::linux::x11::available()) {
    auto& facility = app.states().get<framework::global_shortcuts::GlobalShortcuts>();
    (void)facility.unregister_all();
    const auto in = read_inputs(store);
    std::vector<std::pair<Shortcut, HotkeyAction>> registered;
    for (const auto& [combo, action] : wanted(in.hotkeys, in.paused, in.meeting_subtitles)) {
      auto key = parse(combo);
      if (!key) {
        log()->warn("invalid hotkey {}", combo);
        failed.push_back(combo);
        continue;
      }
      if (auto done = facility.register_key(*key); !done) {
        log()->warn("could not register {}: {}", combo, done.error());
        failed.push_back(combo);
        continue;
      }
      registered.emplace_back(*key, action);
    }
    const bool paused_now = store.field(setting_keys::kHotkeysPaused) == settings::Json(true);
    log()->info("hotkeys {}: {} active, {} failed", paused_now ? "paused" : "on", registered.size(), failed.size());
    state.replace(std::move(registered));
    return failed;
  }

  const auto language = store.language();
  const auto in = read_inputs(store);
  std::vector<Binding> bindings;
  for (const auto& [combo, action] : wanted(in.hotkeys, in.paused, in.meeting_subtitles)) {
    bindings.push_back(Binding{combo, description(action, language), std::string(id(action))});
  }
  auto fire_id = [&app](const std::string& action_id, std::optional<std::string> token) {
    if (auto action = from_id(action_id)) fire(app, *action, std::move(token));
  };
  failed = platform::linux::shortcuts::apply(app, bindings, fire_id);
  log()->info("desktop hotkeys: {} asked, {} failed", bindings.size(), failed.size());
  return failed;
}

void on_x11_key(framework::App& app, const Shortcut& key, framework::global_shortcuts::KeyState state) {
  if (state != framework::global_shortcuts::KeyState::Pressed) return;
  if (auto action = app.states().get<HotkeyState>().action_for(key)) fire(app, *action, std::nullopt);
}

}  // namespace sorvane::hotkeys
