#include "app/setup.hpp"
#include "app/telemetry_wiring.hpp"
#include "ai/ai.hpp"
#include "telemetry/sender.hpp"
#include "telemetry/counting.hpp"
#include "accounts/status.hpp"
#include "accounts/telemetry_hooks.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "accounts/login.hpp"
#include "ai/choices.hpp"
#include "framework/global_shortcuts.hpp"
#include "meetings/bar.hpp"
#include "platform/linux/shortcuts.hpp"
#include "shell/autostart.hpp"
#include "framework/logging.hpp"
#include "framework/paths.hpp"
#include "framework/quit.hpp"
#include "framework/stacking.hpp"
#include "framework/tasks.hpp"
#include "history/data.hpp"
#include "history/history.hpp"
#include "hotkeys/hotkeys.hpp"
#include "shell/leftovers.hpp"
#include "shell/package.hpp"
#include "platform/linux/portal.hpp"
#include "provider/claude_cli.hpp"
#include "popup/popup.hpp"
#include "platform/linux/selection_watch.hpp"
#include "quickbar/quickbar.hpp"
#include "provider/router.hpp"
#include "shell/claude_model.hpp"
#include "shell/settings.hpp"
#include "meetings/commands.hpp"
#include "meetings/subtitles.hpp"
#include "shell/tray.hpp"
#include "shell/settings_keys.hpp"
#include "shell/start_failure.hpp"

namespace sorvane::app {

namespace setting_keys = settings::keys;
namespace {

auto log() { return framework::logging::logger("sorvane_lib"); }

// How long the quit awaits the pools' tasks once what they wait on is cut short.
constexpr std::chrono::milliseconds kPoolsAtQuit{1000};

bool has_arg(const std::vector<std::string>& args, std::string_view wanted) {
  return std::find(args.begin(), args.end(), wanted) != args.end();
}

// The hidden windows the native side creates itself; their pages come from the same bundle.
std::expected<void, std::string> create_hidden_windows(framework::App& app) {
  if (auto created = popup::create(app, app.states().get<popup::PopupState>()); !created) {
    return std::unexpected(created.error());
  }
  if (auto created = quickbar::create(app, app.states().get<quickbar::QuickbarState>()); !created) {
    return std::unexpected(created.error());
  }
  if (auto created = subtitles::create(app); !created) return created;
  // The subtitles strip floats above every window, but not above what the
  // user has just called up; and the main page keeps its toasts out from
  // under it.
  framework::stacking::keep_above(app, "popup", "subtitles");
  framework::stacking::keep_above(app, "quickbar", "subtitles");
  framework::stacking::report_cover(app, "main", "subtitles");
  return {};
}

// Starts a plain thread; a thread that cannot be made stops the process.
template <class F>
std::jthread spawn_thread(F&& fn) {
  try {
    return std::jthread(std::forward<F>(fn));
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

// The retention thread, stopped by `finish`. Never destroyed: a process that
// ends another way leaves it to the end rather than joining it there.
std::jthread& retention_thread() {
  static auto* thread = new std::jthread;
  return *thread;
}

}  // namespace

const settings_commands::Reactions& reactions(framework::App& app) {
  static const settings_commands::Reactions r = [&app] {
    auto reactions = settings_commands::shell_reactions(app);
    reactions.apply_retention = [&app] { history::apply_retention(app); };
    reactions.subtitles_hide = [&app] { subtitles::hide(app); };
    reactions.apply_hotkeys = [&app] { return hotkeys::apply(app); };
    reactions.meeting_running = [&app] { return meeting::running(app); };
    reactions.meeting_stop = [&app] { meeting::stop(app); };
    reactions.claude_set_model = [&app](const std::string& model) {
      if (auto claude = app.states().try_get<provider::claude_cli::ClaudeCli>()) claude->set_model(model);
    };
    return reactions;
  }();
  return r;
}

void finish(framework::App& app) {
  // From here on every request on the network, every tool's run, every read of
  // the secret store and every portal call gives up at once, and translations
  // are cancelled: what waits on them ends.
  framework::quit::request();
  // What reacts to the user (keys, selections) first, then the work in the background.
  if (auto shortcuts = app.states().try_get<framework::global_shortcuts::GlobalShortcuts>()) shortcuts->stop();
  platform::linux::shortcuts::portal::stop();
  platform::linux::selection_watch::stop();
  if (auto login = app.states().try_get<accounts::LoginState>()) accounts::account_login_finish(*login);
  subtitles::bar::finish(app);
  telemetry::finish();
  stop_update_watch(app);
  auto& retention = retention_thread();
  if (retention.joinable()) {
    retention.request_stop();
    retention.join();
  }
  // Last, the pools' tasks, which the quit has cut short: none may run on
  // while the program's statics are destroyed.
  if (const auto left = framework::tasks::finish(std::chrono::steady_clock::now() + kPoolsAtQuit); left > 0) {
    log()->warn("quit: {} tasks still ran {} ms after the quit; the program ends without them", left,
                kPoolsAtQuit.count());
    framework::quit::end_now();
  }
}

void on_later_launch(framework::App& app, const std::vector<std::string>& args) {
  if (auto request = hotkeys::from_args(args)) {
    hotkeys::fire(app, request->action, request->token);
    return;
  }
  if (has_arg(args, "--background")) {
    auto store = app.states().try_get<settings::SettingsStore>();
    if (store && store->field_bool(setting_keys::kOnboarded).value_or(false)) return;
  }
  tray::show_main(app);
}

std::expected<void, std::string> setup(framework::App& app, const Context& context,
                                       const std::vector<std::string>& args) {
  // 1. Logging.
  auto log_dir = framework::paths::log_dir(context.identifier);
  if (!log_dir) return std::unexpected(log_dir.error());
  if (auto started = framework::logging::init(*log_dir); !started) return std::unexpected(started.error());

  // 2-6. Settings.
  auto config_dir = framework::paths::config_dir(context.identifier);
  if (!config_dir) return std::unexpected(config_dir.error());
  auto store = settings::SettingsStore::load(*config_dir / "settings.json");
  const bool onboarded = store->field_bool(setting_keys::kOnboarded).value_or(false);
  if (store->field_bool(setting_keys::kHotkeysPaused).value_or(false)) {
    if (auto resumed = store->set_field(setting_keys::kHotkeysPaused, false); !resumed) {
      log()->warn("could not resume hotkeys: {}", resumed.error());
    }
  }
  const settings::Json settings_copy = store->get();

  // 7-8. Local data directory and the removal of old on-device models.
  auto data_dir = framework::paths::local_data_dir(context.identifier);
  if (!data_dir) return std::unexpected(data_dir.error());
  // It uses only its own copies and the log, which outlive it.
  spawn_thread([dir = *data_dir, settings_copy] {
    const std::uint64_t freed = leftovers::remove_old_models(dir, settings_copy);
    if (freed != 0) log()->info("removed the old on-device models: {} MB freed", freed / 1048576);
  }).detach();

  // 9. The settings store.
  app.states().manage(store);

  // 10. Autostart, in the background.
  if (package::is_packaged()) {
    framework::tasks::spawn([&app] { autostart::sync_startup_task(app); });
  } else {
    framework::tasks::spawn([&app, settings_copy] { (void)autostart::apply_autostart(app, settings_copy); });
  }

  // 11. Usage numbers; the AI account parts report through them, and the
  // tools' versions go with the app info.
  accounts::set_telemetry({
      .error =
          [](accounts::Stage stage, const accounts::ErrorEvent& e) {
            const auto to = stage == accounts::Stage::Login         ? telemetry::Stage::Login
                            : stage == accounts::Stage::InstallTool ? telemetry::Stage::InstallTool
                                                                    : telemetry::Stage::OnboardingTest;
            telemetry::error(to, {e.waited_ms, e.kind, e.message, e.provider, e.model, e.warm});
          },
      .set_tool_version = [](std::string_view tool,
                             const std::optional<std::string>& version) { telemetry::set_tool_version(tool, version); },
  });
  set_tool_versions_probe([&app](std::stop_token stop) {
    auto [claude, codex] = accounts::tool_versions(app, std::move(stop));
    return telemetry::ToolVersions{std::move(claude), std::move(codex)};
  });
  start_telemetry(app, *data_dir);

  // 12-13. The history and the retention thread (at once, then every six hours).
  const auto history_path = *data_dir / "history.db";
  auto history = history::History::open(history_path);
  if (!history) {
    // Started from the menu or at log-in nobody reads stderr: say which file and what to do.
    const auto cause = start_failure::history_cause(history_path, history.error().code);
    start_failure::tell(app, start_failure::history_report(store->language(), history_path, cause,
                                                           history.error().message));
    return std::unexpected(history.error().message);
  }
  app.states().manage(*history);
  retention_thread() = spawn_thread([&app](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
      history::apply_retention(app);
      std::unique_lock lock(mutex);
      wake.wait_for(lock, stop, std::chrono::hours(6), [] { return false; });
    }
  });

  // 14-15. The Claude tool with one spare process kept fresh, and the router with the Codex tool.
  auto claude = provider::claude_cli::ClaudeCli::create(
      package::tool_folder("claude-workdir", *data_dir / "claude-workdir"), claude_model(*store));
  claude->refill();
  claude->keep_fresh();
  app.states().manage(claude);
  auto router =
      provider::Router::create(claude, package::tool_folder("codex-workdir", *data_dir / "codex-workdir"));
  if (!router) return std::unexpected(router.error());
  app.states().manage(*router);

  // 17. Meetings: the state, and the meetings that a previous run left open.
  meeting::manage(app);
  if (auto closed = (*history)->meetings_close_unfinished(); !closed) {
    log()->warn("could not close unfinished meetings: {}", closed.error().message);
  }

  // 19. The paste portal's remembered permission.
  platform::linux::portal::init(app);

  // 20. The hidden windows; the popup's state first, its window reads it.
  app.states().manage(std::make_shared<popup::PopupState>(popup::Hooks{
      .prewarm = [&app] { ai::prewarm(app); },
      .touch = [] { telemetry::touch(); },
  }));
  app.states().manage(std::make_shared<quickbar::QuickbarState>());
  if (auto windows = create_hidden_windows(app); !windows) return windows;

  // 21. The selection watch, which offers the quick bar.
  auto& bar = app.states().get<quickbar::QuickbarState>();
  platform::linux::selection_watch::start(
      {.offer = [&app, &bar](std::int32_t x, std::int32_t y, std::int32_t start_y,
                             std::optional<bool> japanese) { quickbar::offer(app, bar, x, y, start_y, japanese); },
       .contains = [&bar](std::int32_t x, std::int32_t y) { return quickbar::contains(bar, x, y); },
       .hide = [&app, &bar] { quickbar::hide(app, bar); }});

  // 22. The tray.
  tray::Hooks hooks;
  hooks.quit = [&app] { app.quit(); };
  hooks.apply_hotkeys = [&app] { (void)hotkeys::apply(app); };
  hooks.meeting_toggle = [&app] { meeting::toggle(app); };
  hooks.quick_choices = [&app] { return ai::tray_choices(app); };
  hooks.set_default = [&app](const std::string& provider, const std::string& model) {
    ai::set_default(app, provider, model);
  };
  hooks.update_install = [&app] { return install_from_tray(app); };
  if (auto created = tray::create(app, std::move(hooks)); !created) return std::unexpected(created.error());

  // 23. The hotkeys, once the tray exists; failures are only logged here.
  (void)hotkeys::apply(app);

  // 24. The update watcher.
  start_update_watch(app);

  // 25. The main window.
  framework::Window* main = app.window("main");
  if (!main) return {};
  main->set_close_handler([&app](framework::Window& w) {
    w.hide();
    tray::notice_still_running(app);
    return true;
  });
  const bool background = has_arg(args, "--background");
  const auto request = hotkeys::from_args(args);
  if (!(onboarded && (request || background))) main->show();
  if (onboarded && request) hotkeys::fire(app, request->action, request->token);
  return {};
}

}  // namespace sorvane::app
