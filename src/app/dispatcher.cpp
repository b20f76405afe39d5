// The command table: the commands of the windows, paste, translation, chat
// apps and settings here, joined with each area's table (command_tables.hpp);
// and the dispatch of a call to its body on the main thread or a task.
#include "app/dispatcher.hpp"

#include <algorithm>

#include "ai/ai.hpp"
#include "app/command_tables.hpp"
#include "app/setup.hpp"
#include "app/telemetry_wiring.hpp"
#include "framework/tasks.hpp"
#include "pipeline/chat_apps.hpp"
#include "pipeline/translate.hpp"
#include "popup/popup.hpp"
#include "platform/linux/capture.hpp"
#include "platform/linux/portal.hpp"
#include "platform/linux/shortcuts.hpp"
#include "platform/linux/x11.hpp"
#include "shell/settings.hpp"
#include "shell/settings_commands.hpp"
#include "shell/tray.hpp"
#include "telemetry/counting.hpp"

namespace sorvane::app {
namespace {

using enum RunsOn;

std::vector<Command> build_table() {
  std::vector<Command> t = {
      {"show_main_window", Main,
       [](Call& c) -> Result {
         tray::show_main(c.app());
         return nullptr;
       }},
      {"platform_info", Main, [](Call&) -> Result { return platform_info(); }},
      {"paste_allowed", Main, [](Call&) -> Result { return platform::linux::portal::paste_allowed(); }},
      {"paste_allow", Task,
       [](Call&) -> Result {
         if (auto allowed = platform::linux::portal::allow_paste(); !allowed) return std::unexpected(allowed.error());
         return nullptr;
       },
       /*blocking=*/true},
      {"paste_forget", Main,
       [](Call&) -> Result {
         platform::linux::portal::paste_forget();
         return nullptr;
       }},
      {"translate", Task,
       [](Call& c) -> Result {
         TAKE(request_id, c.arg<std::uint64_t>("requestId"));
         TAKE(request, c.parsed<prompt::TranslateRequest>("request"));
         TAKE(channel, c.channel("onEvent"));
         TAKE_STATE(router, provider::Router, "router");
         TAKE_STATE(store, settings::SettingsStore, "settings");
         TAKE_STATE(popup_state, popup::PopupState, "state");
         TAKE_STATE(history, history::History, "history");
         return plain(translate::translate(c.app(), router, request_id, std::move(request), channel,
                                           [&store](const std::optional<prompt::AiChoice>& choice) {
                                             return ai::routes_for(store, choice);
                                           },
                                           translate_telemetry(), popup::placing(popup_state, history)));
       }},
      {"cancel_translation", Main,
       [](Call& c) -> Result {
         TAKE(request_id, c.arg<std::uint64_t>("requestId"));
         TAKE_STATE(router, provider::Router, "router");
         return plain(translate::cancel_translation(router, request_id));
       }},
      {"next_request_id", Main,
       [](Call& c) -> Result {
         TAKE_STATE(router, provider::Router, "router");
         return plain(translate::next_request_id(router));
       }},
      {"chat_apps_installed", Main, [](Call&) -> Result { return plain(chat_apps::chat_apps_installed()); }},
      {"open_chat_app", Main,
       [](Call& c) -> Result {
         TAKE_STATE(store, settings::SettingsStore, "settings");
         TAKE(app, c.parsed<chat_apps::OpenableApp>("app"));
         return plain(chat_apps::open_chat_app(store, app.app));
       }},
      {"open_help_page", Main,
       [](Call& c) -> Result {
         TAKE_STATE(store, settings::SettingsStore, "settings");
         TAKE(page, c.parsed<chat_apps::HelpPage>("page"));
         return plain(chat_apps::open_help_page(store, page));
       }},
      {"settings_get", Main,
       [](Call& c) -> Result {
         TAKE_STATE(store, settings::SettingsStore, "store");
         return Json(settings_commands::settings_get(store));
       }},
      {"settings_set", Task,
       [](Call& c) -> Result {
         TAKE_STATE(store, settings::SettingsStore, "store");
         TAKE(value, c.arg<Json>("value"));
         auto saved = settings_commands::settings_set(store, reactions(c.app()), c.window(), nlohmann::json(value));
         if (!saved) return std::unexpected(saved.error());
         return saved->to_json();
       },
       /*blocking=*/false, /*in_order=*/true},
      {"desktop_hotkeys", Main,
       [](Call&) -> Result {
         Json out = Json::object();
         for (const auto& [id, trigger] : platform::linux::shortcuts::portal::bound()) out[id] = trigger;
         return out;
       }},
      {"clipboard_write", Main,
       [](Call& c) -> Result {
         TAKE(text, c.arg<std::string>("text"));
         telemetry::used(telemetry::UsageKind::Copy);
         return plain(platform::linux::capture::clipboard_write(text));
       }},
      {"app_packaged", Main, [](Call&) -> Result { return settings_commands::app_packaged(); }},
  };
  for (auto table : {history_commands, meeting_commands, window_commands, ai_commands, telemetry_commands}) {
    for (auto& command : table()) t.push_back(std::move(command));
  }
#ifdef SORVANE_TEST_HOOKS
  // Test builds only: streams 1..count over a channel so tests can check ordering.
  t.push_back({"__test_channel", Task, [](Call& c) -> Result {
                 TAKE(count, c.arg<std::int64_t>("count"));
                 TAKE(channel, c.channel("onEvent"));
                 for (std::int64_t i = 1; i <= count; ++i) channel.send(i);
                 return count;
               }});
#endif
  return t;
}

}  // namespace

const std::vector<Command>& commands() {
  static const std::vector<Command> table = build_table();
  return table;
}

nlohmann::ordered_json platform_info() {
  namespace sc = platform::linux::shortcuts;
  nlohmann::ordered_json info;
  info["os"] = "linux";
  info["selectionTools"] = platform::linux::x11::available();
  switch (sc::backend()) {
    case sc::Backend::Gnome: info["hotkeyOwner"] = "gnome"; break;
    case sc::Backend::Portal: info["hotkeyOwner"] = "portal"; break;
    case sc::Backend::Native: info["hotkeyOwner"] = nullptr; break;
  }
  info["hotkeys"] = settings::Hotkeys::defaults().to_json();
  return info;
}

bool dispatch(framework::App& app, framework::Invocation& inv) {
  const auto& table = commands();
  auto it = std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.name == inv.command; });
  if (it == table.end()) return false;
  const Command& command = *it;
  // A body that throws answers with the bridge's failure text.
  auto guarded = [](const std::string& name, const std::function<Result()>& body) -> Result {
    try {
      return body();
    } catch (const std::exception& e) {
      return std::unexpected(framework::failure_text(name, e));
    }
  };
  if (command.runs_on == Main) {
    Call call(app, inv);
    Result result = command.body(call);
    if (auto finish = call.take_finish(); finish && result) {
      framework::tasks::spawn([guarded, name = inv.command, finish = std::move(finish), resolve = inv.resolve] {
        resolve(guarded(name, finish));
      });
      return true;
    }
    inv.resolve(std::move(result));
    return true;
  }
  auto job = [&app, &command, guarded, inv = std::move(inv)]() mutable {
    Call call(app, inv);
    inv.resolve(guarded(inv.command, [&] { return command.body(call); }));
  };
  if (command.in_order) {
    static framework::tasks::Queue in_order;
    in_order.spawn(std::move(job));
  } else if (command.blocking) {
    framework::tasks::spawn_blocking(std::move(job));
  } else {
    framework::tasks::spawn(std::move(job));
  }
  return true;
}

void install_dispatcher(framework::App& app) {
  app.set_command_handler([&app](framework::Invocation& inv) { return dispatch(app, inv); });
}

}  // namespace sorvane::app
