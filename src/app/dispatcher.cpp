#include "app/dispatcher.hpp"

#include <algorithm>
#include <cmath>

#include "accounts/install.hpp"
#include "accounts/login.hpp"
#include "accounts/status.hpp"
#include "ai/ai.hpp"
#include "ai/choices.hpp"
#include "ai/route_test.hpp"
#include "provider/claude_cli.hpp"
#include "provider/codex_cli.hpp"
#include "cloud/account.hpp"
#include "shell/claude_model.hpp"
#include "framework/dialog.hpp"
#include "history/commands.hpp"
#include "meetings/commands.hpp"
#include "meetings/subtitles.hpp"
#include "platform/linux/credentials.hpp"
#include "platform/linux/capture.hpp"
#include "platform/linux/portal.hpp"
#include "popup/popup.hpp"
#include "quickbar/quickbar.hpp"
#include "history/reading.hpp"
#include "history/team_glossary.hpp"
#include "app/setup.hpp"
#include "app/telemetry_wiring.hpp"
#include "pipeline/chat_apps.hpp"
#include "shell/settings_commands.hpp"
#include "pipeline/translate.hpp"
#include "shell/tray.hpp"
#include "framework/tasks.hpp"
#include "platform/linux/shortcuts.hpp"
#include "platform/linux/x11.hpp"
#include "shell/settings.hpp"
#include "telemetry/counting.hpp"

namespace sorvane::app {
namespace {

using enum RunsOn;

// Bodies of other modules answer plain JSON; the bridge keeps declared key order.
template <class T>
Result plain(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return Json(*r);
}
Result plain(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return nullptr;
}

// Takes a state or ends the body with the bridge's text.
#define TAKE_STATE(var, Type, field)           \
  auto var##_state = c.state<Type>(field);     \
  if (!var##_state) return std::unexpected(var##_state.error()); \
  Type& var = var##_state->get()

// Takes an argument or ends the body with the bridge's text.
#define TAKE(var, expr)                          \
  auto var##_arg = (expr);                       \
  if (!var##_arg) return std::unexpected(var##_arg.error()); \
  auto& var = *var##_arg

// The desktop's file dialog for the data commands, run from a task.
std::expected<std::optional<std::filesystem::path>, std::string> file_dialog(const history::FileDialog& d,
                                                                             bool save) {
  framework::dialog::Options o;
  o.kind = save ? framework::dialog::Options::Kind::Save : framework::dialog::Options::Kind::Open;
  o.title = d.title;
  o.default_name = d.default_name;
  o.filters.push_back({d.filter_name, d.extensions});
  o.parent = "main";
  return framework::dialog::choose(o);
}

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
         return plain(translate::translate(c.app(), router, request_id, std::move(request), channel,
                                           [&store](const std::optional<prompt::AiChoice>& choice) {
                                             return ai::routes_for(store, choice);
                                           },
                                           translate_telemetry()));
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
      {"glossary_list", Main,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         auto snapshot = history.glossary_snapshot();
         if (!snapshot) return std::unexpected(snapshot.error().message);
         // Thousands of terms: the list is built and written off the main thread.
         c.finish_in_task([snapshot = std::move(*snapshot)] { return history::glossary_json(*snapshot); });
         return nullptr;
       }},
      {"glossary_add", Main,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         TAKE_STATE(store, settings::SettingsStore, "settings");
         TAKE(ja, c.arg<std::string>("ja"));
         TAKE(vi, c.arg<std::string>("vi"));
         TAKE(note, c.arg<std::string>("note"));
         TAKE(kind, c.parsed<history::TermKind>("kind"));
         return plain(history::glossary_add(history, store, ja, vi, note, kind));
       }},
      {"glossary_update", Main,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         TAKE_STATE(store, settings::SettingsStore, "settings");
         TAKE(id, c.arg<std::int64_t>("id"));
         TAKE(ja, c.arg<std::string>("ja"));
         TAKE(vi, c.arg<std::string>("vi"));
         TAKE(note, c.arg<std::string>("note"));
         return plain(history::glossary_update(history, store, id, ja, vi, note));
       }},
      {"glossary_delete", Main,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         TAKE(id, c.arg<std::int64_t>("id"));
         return plain(history::glossary_delete(history, id));
       }},
      {"glossary_team", Main,
       [](Call& c) -> Result {
         TAKE_STATE(store, settings::SettingsStore, "settings");
         TAKE_STATE(cache, team_glossary::TeamGlossaryCache, "cache");
         return Json(team_glossary::glossary_team(store, cache));
       }},
      {"conversation_keigo_set", Main,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         TAKE(id, c.arg<std::int64_t>("conversationId"));
         TAKE(keigo, c.parsed<prompt::Keigo>("keigo"));
         return plain(history::conversation_keigo_set(history, id, keigo));
       }},
      {"conversation_target_set", Main,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         TAKE(id, c.arg<std::int64_t>("conversationId"));
         TAKE(source, c.parsed<lang::TextLang>("source"));
         TAKE(target, c.parsed<lang::TextLang>("target"));
         return plain(history::conversation_target_set(history, id, source, target));
       }},
      // Analysing a long text takes a while: off the main thread.
      {"japanese_reading", Task,
       [](Call& c) -> Result {
         TAKE(text, c.arg<std::string>("text"));
         telemetry::used(telemetry::UsageKind::Reading);
         return Json(reading::japanese_reading(text));
       }},
      {"data_backup", Task,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         TAKE_STATE(store, settings::SettingsStore, "settings");
         return plain(history::data_backup(history, store, [](const history::FileDialog& d) {
           return file_dialog(d, true);
         }));
       },
       true},
      {"data_restore", Task,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         TAKE_STATE(store, settings::SettingsStore, "settings");
         return plain(history::data_restore(
             history, store, [](const history::FileDialog& d) { return file_dialog(d, false); },
             [&c] { c.app().emit("history:changed", nullptr); }));
       },
       true},
      {"data_wipe", Main,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         return plain(history::data_wipe(history, [&c] { c.app().emit("history:changed", nullptr); }));
       }},
      {"writing_stats", Main,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         TAKE(days, c.opt<std::int64_t>("days"));
         return plain(history::writing_stats(history, days));
       }},
      {"writing_advice_get", Main,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         TAKE(language, c.parsed<lang::Lang>("lang"));
         return plain(history::writing_advice_get(history, language));
       }},
      {"writing_advice_make", Task,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         TAKE_STATE(store, settings::SettingsStore, "settings");
         TAKE_STATE(router, provider::Router, "router");
         TAKE(language, c.parsed<lang::Lang>("lang"));
         return plain(history::writing_advice_make(
             history, store, language,
             translate::advice_completion(router, [&store](const std::optional<prompt::AiChoice>& choice) {
               return ai::routes_for(store, choice);
             })));
       }},
      {"clipboard_write", Main,
       [](Call& c) -> Result {
         TAKE(text, c.arg<std::string>("text"));
         telemetry::used(telemetry::UsageKind::Copy);
         return plain(platform::linux::capture::clipboard_write(text));
       }},
      {"subtitles_interactive", Main,
       [](Call& c) -> Result {
         TAKE(on, c.arg<bool>("on"));
         subtitles::subtitles_interactive(c.app(), on);
         return nullptr;
       }},
      {"subtitles_size", Main,
       [](Call& c) -> Result {
         TAKE(width, c.arg<double>("width"));
         TAKE(height, c.arg<double>("height"));
         subtitles::subtitles_size(c.app(), width, height);
         return nullptr;
       }},
      {"subtitles_fit", Main,
       [](Call& c) -> Result {
         TAKE(width, c.arg<double>("width"));
         TAKE(height, c.arg<double>("height"));
         subtitles::subtitles_fit(c.app(), width, height);
         return nullptr;
       }},
      {"subtitles_hide", Main,
       [](Call& c) -> Result {
         subtitles::hide(c.app());
         return nullptr;
       }},
      {"meeting_available", Main,
       [](Call& c) -> Result {
         TAKE_STATE(meetings, meeting::Meetings, "state");
         return meetings.services().listener_exe().has_value();
       }},
      {"meeting_key_set", Task,
       [](Call& c) -> Result {
         TAKE(key, c.arg<std::string>("key"));
         return plain(meeting::meeting_key_set(key, [](const std::string& k) {
           return meeting::check_key(meeting::key_check_url(), k);
         }));
       },
       true},
      {"meeting_key_status", Main,
       [](Call&) -> Result { return platform::linux::credentials::get("soniox-api-key").has_value(); }},
      {"meeting_open_record", Main,
       [](Call& c) -> Result {
         meeting::meeting_open_record(c.app());
         return nullptr;
       }},
      {"meeting_open_settings", Main,
       [](Call& c) -> Result {
         meeting::meeting_open_settings(c.app());
         return nullptr;
       }},
      {"meeting_export", Task,
       [](Call& c) -> Result {
         TAKE(name, c.arg<std::string>("name"));
         TAKE(markdown, c.arg<std::string>("markdown"));
         return meeting::meeting_export(c.app(), name, markdown);
       },
       true},
      {"meeting_delete", Main,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         TAKE(id, c.arg<std::int64_t>("id"));
         if (auto deleted = history.meeting_delete(id); !deleted) return std::unexpected(deleted.error().message);
         return nullptr;
       }},
      {"meeting_sentences", Main,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         TAKE(id, c.arg<std::int64_t>("id"));
         auto sentences = history.meeting_sentences(id);
         if (!sentences) return std::unexpected(sentences.error().message);
         if (!*sentences) return std::unexpected(std::string("no such meeting"));
         return Json(**sentences);
       }},
      {"meetings_list", Main,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         auto list = history.meetings();
         if (!list) return std::unexpected(list.error().message);
         return Json(*list);
       }},
      {"meeting_state", Main,
       [](Call& c) -> Result {
         TAKE_STATE(meetings, meeting::Meetings, "state");
         return meetings.state().to_json();
       }},
      {"meeting_resume", Task,
       [](Call& c) -> Result {
         TAKE_STATE(meetings, meeting::Meetings, "state");
         return plain(meetings.send("resume"));
       }},
      {"meeting_pause", Task,
       [](Call& c) -> Result {
         TAKE_STATE(meetings, meeting::Meetings, "state");
         return plain(meetings.send("pause"));
       }},
      {"meeting_stop", Task,
       [](Call& c) -> Result {
         TAKE_STATE(meetings, meeting::Meetings, "state");
         return plain(meetings.send("stop"));
       }},
      {"meeting_start", Task,
       [](Call& c) -> Result {
         TAKE(target, c.opt<std::string>("target"));
         TAKE_STATE(meetings, meeting::Meetings, "state");
         auto started = meetings.start_or_explain(target);
         if (!started) return std::unexpected(started.error());
         return started->to_json();
       },
       true},
      {"running_apps", Task,
       [](Call& c) -> Result {
         TAKE_STATE(state, quickbar::QuickbarState, "state");
         Json list = Json::array();
         for (const auto& shown : quickbar::running_apps(state)) list.push_back(shown.to_json());
         return list;
       },
       true},
      {"quickbar_action", Main,
       [](Call& c) -> Result {
         TAKE_STATE(state, quickbar::QuickbarState, "state");
         TAKE_STATE(popup_state, popup::PopupState, "state");
         TAKE(action, c.arg<std::string>("action"));
         quickbar::quickbar_action(c.app(), state, popup_state, action);
         return nullptr;
       }},
      {"quickbar_hide", Main,
       [](Call& c) -> Result {
         TAKE_STATE(state, quickbar::QuickbarState, "state");
         quickbar::hide(c.app(), state);
         return nullptr;
       }},
      {"quickbar_fit", Main,
       [](Call& c) -> Result {
         TAKE_STATE(state, quickbar::QuickbarState, "state");
         TAKE(width, c.arg<double>("width"));
         TAKE(height, c.arg<double>("height"));
         for (auto [key, value] : {std::pair{"width", width}, std::pair{"height", height}}) {
           if (!std::isfinite(value) || value < 0) {
             return std::unexpected(
                 framework::invalid_args_text(key, c.command(), "expected a finite number of at least 0"));
           }
         }
         return plain(quickbar::quickbar_fit(c.app(), state, width, height));
       }},
      {"popup_user_change", Main,
       [](Call& c) -> Result {
         TAKE_STATE(state, popup::PopupState, "state");
         popup::popup_user_change(state);
         return nullptr;
       }},
      {"popup_geometry", Main,
       [](Call& c) -> Result {
         TAKE_STATE(state, popup::PopupState, "state");
         return popup::popup_geometry(state).to_json();
       }},
      {"popup_reset_geometry", Main,
       [](Call& c) -> Result {
         TAKE_STATE(state, popup::PopupState, "state");
         popup::popup_reset_geometry(state);
         return nullptr;
       }},
      {"popup_fit", Main,
       [](Call& c) -> Result {
         TAKE_STATE(state, popup::PopupState, "state");
         TAKE(height, c.arg<double>("height"));
         if (!std::isfinite(height)) {
           return std::unexpected(framework::invalid_args_text("height", c.command(), "expected a finite number"));
         }
         return plain(popup::popup_fit(c.app(), state, height));
       }},
      {"popup_copy", Main,
       [](Call& c) -> Result {
         TAKE(text, c.arg<std::string>("text"));
         return plain(popup::popup_copy(c.app(), text));
       }},
      {"popup_apply", Main,
       [](Call& c) -> Result {
         TAKE_STATE(state, popup::PopupState, "state");
         TAKE(text, c.arg<std::string>("text"));
         TAKE(keep, c.opt<bool>("keep"));
         return plain(popup::popup_apply(c.app(), state, text, keep.value_or(false)));
       }},
      {"popup_retry", Main,
       [](Call& c) -> Result {
         TAKE_STATE(state, popup::PopupState, "state");
         popup::popup_retry(c.app(), state);
         return nullptr;
       }},
      {"popup_hide", Main,
       [](Call& c) -> Result {
         popup::popup_hide(c.app());
         return nullptr;
       }},
      // AI routes, keys and accounts. The secret store may block (a locked
      // keyring, a slow service), so the key commands run off the main thread;
      // the choices and the key status answer from what is known and never
      // wait on the store (see ai::known_key_status).
      {"ai_choices", Task,
       [](Call& c) -> Result {
         Json out = Json::array();
         for (const auto& choice : ai::quick_choices(c.app())) out.push_back(ai::to_json(choice));
         return out;
       }},
      {"ai_keys_status", Task, [](Call& c) -> Result { return ai::to_json(ai::known_key_status(c.app())); }},
      {"ai_key_set", Task,
       [](Call& c) -> Result {
         TAKE(provider, c.arg<std::string>("provider"));
         TAKE(key, c.arg<std::string>("key"));
         return plain(ai::ai_key_set(c.app(), provider, key));
       },
       false, true},
      {"ai_models", Task,
       [](Call& c) -> Result {
         TAKE(provider, c.arg<std::string>("provider"));
         TAKE_STATE(router, provider::Router, "router");
         TAKE_STATE(store, settings::SettingsStore, "settings");
         return plain(ai::ai_models(router, store.language(), provider, ai::stored_key));
       }},
      {"ai_test", Task,
       [](Call& c) -> Result {
         TAKE(provider, c.arg<std::string>("provider"));
         TAKE(model, c.opt<std::string>("model"));
         TAKE_STATE(router, provider::Router, "router");
         TAKE_STATE(store, settings::SettingsStore, "settings");
         auto result = ai::ai_test(router, store.get(), claude_model(store), provider, model, ai::stored_key,
                                   [](const accounts::ErrorEvent& e) {
                                     accounts::report_error(accounts::Stage::OnboardingTest, e);
                                   });
         if (!result) return std::unexpected(result.error());
         return ai::to_json(*result);
       }},
      {"account_status", Task,
       [](Call& c) -> Result {
         TAKE(account, c.parsed<accounts::Account>("account"));
         TAKE_STATE(claude, provider::claude_cli::ClaudeCli, "claude");
         return accounts::to_json(accounts::account_status(claude, account));
       }},
      {"claude_status", Task,
       [](Call& c) -> Result {
         TAKE_STATE(claude, provider::claude_cli::ClaudeCli, "claude");
         return accounts::to_json(accounts::claude_tool_status(claude.exe()));
       }},
      {"codex_status", Task, [](Call&) -> Result { return provider::codex_cli::to_json(provider::codex_cli::status()); }},
      {"open_claude_login", Main,
       [](Call& c) -> Result {
         TAKE_STATE(claude, provider::claude_cli::ClaudeCli, "claude");
         return plain(accounts::open_claude_login(claude));
       }},
      {"account_login", Task,
       [](Call& c) -> Result {
         TAKE(account, c.parsed<accounts::Account>("account"));
         TAKE(channel, c.channel("onEvent"));
         TAKE_STATE(claude, provider::claude_cli::ClaudeCli, "claude");
         TAKE_STATE(state, accounts::LoginState, "state");
         return plain(accounts::account_login(c.app(), claude.exe(), state, account, channel));
       },
       true},
      {"account_login_open", Main,
       [](Call& c) -> Result {
         TAKE_STATE(state, accounts::LoginState, "state");
         TAKE_STATE(store, settings::SettingsStore, "settings");
         return plain(accounts::account_login_open(state, store.language()));
       }},
      {"account_login_code", Task,
       [](Call& c) -> Result {
         TAKE(code, c.arg<std::string>("code"));
         TAKE_STATE(state, accounts::LoginState, "state");
         return plain(accounts::account_login_code(state, code));
       }},
      {"account_login_cancel", Main,
       [](Call& c) -> Result {
         TAKE_STATE(state, accounts::LoginState, "state");
         accounts::account_login_cancel(state);
         return nullptr;
       }},
      {"account_install", Task,
       [](Call& c) -> Result {
         TAKE(account, c.parsed<accounts::Account>("account"));
         TAKE(channel, c.channel("onProgress"));
         TAKE_STATE(claude, provider::claude_cli::ClaudeCli, "claude");
         return plain(accounts::account_install(claude, account, channel));
       },
       true},
      {"cloud_login", Task,
       [](Call& c) -> Result {
         TAKE(via, c.opt<std::string>("via"));
         TAKE_STATE(store, settings::SettingsStore, "store");
         TAKE_STATE(login, cloud::CloudLogin, "state");
         return plain(cloud::cloud_login(c.app(), store, login, via));
       },
       true},
      {"cloud_login_cancel", Main,
       [](Call& c) -> Result {
         TAKE_STATE(login, cloud::CloudLogin, "state");
         cloud::cloud_login_cancel(login);
         return nullptr;
       }},
      {"cloud_logout", Task, [](Call& c) -> Result { return plain(cloud::cloud_logout(cloud::account_hooks(c.app()))); }},
      {"cloud_me", Task, [](Call& c) -> Result { return plain(cloud::cloud_me(cloud::account_hooks(c.app()))); }},
      {"cloud_plan", Task, [](Call&) -> Result { return plain(cloud::cloud_plan()); }},
      {"app_packaged", Main, [](Call&) -> Result { return settings_commands::app_packaged(); }},
  };
  for (auto& command : telemetry_commands()) t.push_back(std::move(command));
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
