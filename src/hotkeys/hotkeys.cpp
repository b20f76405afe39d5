#include "hotkeys/hotkeys.hpp"

#include "framework/tasks.hpp"
#include "meetings/commands.hpp"

#include "framework/app.hpp"
#include "framework/logging.hpp"
#include "framework/identity.hpp"
#include "popup/popup.hpp"
#include "shell/settings.hpp"
#include "shell/show_main.hpp"
#include "shell/settings_keys.hpp"

namespace sorvane::hotkeys {

namespace setting_keys = settings::keys;
namespace {

struct ActionText {
  std::string_view id;
  std::string_view vi;
  std::string_view ja;
};

constexpr std::array<ActionText, 5> kTexts{{
    {"auto", "Dịch đoạn bôi đen", "選択した文字を翻訳"},
    {"review", "Kiểm tra câu viết", "文章をチェック"},
    {"reading", "Cách đọc tiếng Nhật", "日本語の読み方"},
    {"main", "Mở cửa sổ chính", "メイン画面を開く"},
    {"subtitles", "Bật / tắt phụ đề cuộc họp", "会議字幕のオン/オフ"},
}};

constexpr std::string_view kHotkeyPrefix = "--hotkey=";
constexpr std::string_view kTokenPrefix = "--activation-token=";

}  // namespace

std::string_view id(HotkeyAction action) { return kTexts[static_cast<size_t>(action)].id; }

std::optional<HotkeyAction> from_id(std::string_view text) {
  for (size_t i = 0; i < kTexts.size(); ++i) {
    if (kTexts[i].id == text) return static_cast<HotkeyAction>(i);
  }
  return std::nullopt;
}

std::string description(HotkeyAction action, lang::Lang language) {
  const auto& t = kTexts[static_cast<size_t>(action)];
  return identity::name() + ": " + std::string(language == lang::Lang::Ja ? t.ja : t.vi);
}

std::optional<HotkeyRequest> from_args(const std::vector<std::string>& args) {
  const std::string* hotkey = nullptr;
  for (const auto& a : args) {
    if (a.size() >= kHotkeyPrefix.size() && a.starts_with(kHotkeyPrefix)) {
      hotkey = &a;
      break;
    }
  }
  if (!hotkey) return std::nullopt;
  auto action = from_id(std::string_view(*hotkey).substr(kHotkeyPrefix.size()));
  if (!action) return std::nullopt;
  std::optional<std::string> token;
  for (const auto& a : args) {
    if (a.size() >= kTokenPrefix.size() && a.starts_with(kTokenPrefix)) {
      auto rest = a.substr(kTokenPrefix.size());
      if (!rest.empty()) token = rest;
      break;
    }
  }
  return HotkeyRequest{*action, token};
}

void fire(framework::App& app, HotkeyAction action, std::optional<std::string> token) {
  auto log = framework::logging::logger("sorvane_lib::hotkeys");
  const bool paused = app.states().get<settings::SettingsStore>().field(setting_keys::kHotkeysPaused) == settings::Json(true);
  switch (action) {
    case HotkeyAction::Auto:
    case HotkeyAction::Review:
    case HotkeyAction::Reading:
      if (paused) {
        log->info("{} pressed while paused", id(action));
        return;
      }
      popup::on_hotkey(app, app.states().get<popup::PopupState>(), static_cast<popup::Action>(action),
                       std::move(token));
      return;
    case HotkeyAction::Main:
      tray::show_main(app);
      return;
    case HotkeyAction::Subtitles:
      framework::tasks::spawn([&app] { meeting::toggle(app); });
      return;
  }
}

}  // namespace sorvane::hotkeys
