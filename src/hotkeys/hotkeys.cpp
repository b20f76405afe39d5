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

// The action's text in each language, by action.
struct ActionText {
  std::string_view vi;
  std::string_view ja;
};

constexpr std::array<ActionText, 5> kTexts{{
    {"Dịch đoạn bôi đen", "選択した文字を翻訳"},
    {"Kiểm tra câu viết", "文章をチェック"},
    {"Cách đọc tiếng Nhật", "日本語の読み方"},
    {"Mở cửa sổ chính", "メイン画面を開く"},
    {"Bật / tắt phụ đề cuộc họp", "会議字幕のオン/オフ"},
}};

}  // namespace

std::string description(HotkeyAction action, lang::Lang language) {
  const auto& t = kTexts[static_cast<size_t>(action)];
  return identity::name() + ": " + std::string(language == lang::Lang::Ja ? t.ja : t.vi);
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
