#include "app/telemetry_wiring.hpp"

#include <cstdlib>
#include <future>
#include <mutex>
#include <stop_token>

#include "framework/identity.hpp"
#include "framework/logging.hpp"
#include "framework/paths.hpp"
#include "framework/quit.hpp"
#include "history/history.hpp"
#include "pipeline/chat_apps.hpp"
#include "platform/linux/credentials.hpp"
#include "shell/package.hpp"
#include "shell/settings.hpp"
#include "shell/tray.hpp"
#include "telemetry/counting.hpp"
#include "telemetry/rating.hpp"
#include "telemetry/report.hpp"

#ifndef SORVANE_BUNDLE_KIND
#define SORVANE_BUNDLE_KIND "unknown"
#endif
#ifndef SORVANE_UPDATE_PUBKEY
#define SORVANE_UPDATE_PUBKEY ""
#endif

namespace sorvane::app {
namespace {

auto log() { return framework::logging::logger("sorvane_lib"); }

struct Launch {
  std::mutex mutex;
  std::vector<std::string> args;
  std::function<telemetry::ToolVersions(std::stop_token)> tool_versions;
};
// Never destroyed: the pools' tasks, which the program's end awaits after the
// statics made before them are gone, may still ask for the tools' versions.
Launch& launch() {
  static auto* l = new Launch;
  return *l;
}

std::string bundle_kind() {
#ifdef SORVANE_TEST_HOOKS
  // Test builds only: the end-to-end tests run this build as an AppImage.
  if (const char* kind = std::getenv("SORVANE_TEST_BUNDLE_KIND"); kind && *kind) return kind;
#endif
  return SORVANE_BUNDLE_KIND;
}

// An installed update's restart takes the road out that the tray's Quit
// takes (a running meeting is stopped, every program the app started ends),
// and then `run` starts `program` in this process's place with the same
// arguments. The install's task ends only once the quit is said, when no
// answer reaches a page any more.
std::expected<void, std::string> restart(framework::App& app, const std::filesystem::path& program) {
  std::vector<std::string> args;
  {
    std::lock_guard lock(launch().mutex);
    args = launch().args;
  }
  framework::quit::restart_after(program, std::move(args));
  log()->info("the update is installed; the program quits and restarts from {}", program.string());
  app.quit();
  std::promise<void> said;
  std::stop_callback on_quit(framework::quit::token(), [&said] { said.set_value(); });
  said.get_future().wait();
  return {};
}

}  // namespace

void set_tool_versions_probe(std::function<telemetry::ToolVersions(std::stop_token)> probe) {
  std::lock_guard lock(launch().mutex);
  launch().tool_versions = std::move(probe);
}

void remember_launch(std::vector<std::string> args) {
  std::lock_guard lock(launch().mutex);
  launch().args = std::move(args);
}

telemetry::Services telemetry_services(framework::App& app) {
  telemetry::Services s;
  s.app_version = std::string(identity::kVersion);
  s.display_name = identity::name();
  s.env.enabled = [&app] {
    auto store = app.states().try_get<settings::SettingsStore>();
    if (!store) return true;
    const auto value = store->field("telemetry");
    return !(value.is_boolean() && !value.get<bool>());
  };
  s.token = [](std::stop_token stop) {
    return platform::linux::credentials::get("cloud-api-key", platform::linux::credentials::kReadLimit,
                                             std::move(stop));
  };
  s.tool_versions = [](std::stop_token stop) {
    std::function<telemetry::ToolVersions(std::stop_token)> probe;
    {
      std::lock_guard lock(launch().mutex);
      probe = launch().tool_versions;
    }
    return probe ? probe(std::move(stop)) : telemetry::ToolVersions{};
  };
  return s;
}

updates::Services update_services(framework::App& app) {
  updates::Services s;
  s.current_version = std::string(identity::kVersion);
  s.bundle_kind = bundle_kind();
  s.public_key = SORVANE_UPDATE_PUBKEY;
  s.packaged = [] { return package::is_packaged(); };
  s.set_tray = [&app](std::optional<std::string> version) { tray::set_update(app, std::move(version)); };
  s.emit_status = [&app](const updates::OrderedJson& status) { app.emit("update:status", status); };
  s.settings = [&app] {
    auto store = app.states().try_get<settings::SettingsStore>();
    return store ? updates::OrderedJson(store->get()) : updates::OrderedJson::object();
  };
  if (const char* image = std::getenv("APPIMAGE")) s.appimage = image;
  std::error_code ec;
  s.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  s.restart = [&app](const std::filesystem::path& program) { return restart(app, program); };
  return s;
}

translate::Telemetry translate_telemetry() {
  translate::Telemetry t;
  t.used = [](translate::UsageKind kind) {
    switch (kind) {
      case translate::UsageKind::Translation: telemetry::used(telemetry::UsageKind::Translation); break;
      case translate::UsageKind::Reply: telemetry::used(telemetry::UsageKind::Reply); break;
      case translate::UsageKind::Review: telemetry::used(telemetry::UsageKind::Review); break;
    }
  };
  t.answered = [](std::string_view provider, std::optional<std::uint64_t> first, std::uint64_t total) {
    telemetry::answered(provider, first, total);
  };
  t.error = [](const translate::ErrorRecord& r) {
    telemetry::error(telemetry::Stage::Translate,
                     telemetry::ErrorEvent{r.waited_ms, r.kind, r.message, r.provider, r.model, r.warm});
  };
  return t;
}

void start_telemetry(framework::App& app, const std::filesystem::path& data_dir) {
  if (auto started = telemetry::start(data_dir, telemetry_services(app)); !started) {
    log()->warn("usage numbers unavailable: {}", started.error());
  }
}

void start_update_watch(framework::App& app) {
  auto state = app.states().try_get<updates::UpdateState>();
  if (state) updates::watch(*state, update_services(app));
}

void stop_update_watch(framework::App& app) {
  if (auto state = app.states().try_get<updates::UpdateState>()) updates::stop_watch(*state);
}

std::expected<void, std::string> install_from_tray(framework::App& app) {
  auto state = app.states().try_get<updates::UpdateState>();
  if (!state) return std::unexpected(std::string("the update state is missing"));
  return updates::update_install(*state, update_services(app), [](const updates::InstallEvent&) {});
}

std::vector<Command> telemetry_commands() {
  using enum RunsOn;
  return {
      {"telemetry_install_id", Main,
       [](Call&) -> Result {
         auto id = telemetry::telemetry_install_id();
         return id ? Json(*id) : Json(nullptr);
       }},
      {"telemetry_onboarding", Main,
       [](Call& c) -> Result {
         auto step = c.arg<std::string>("step");
         if (!step) return std::unexpected(step.error());
         auto choice = c.opt<std::string>("choice");
         if (!choice) return std::unexpected(choice.error());
         telemetry::telemetry_onboarding(*step, *choice ? std::optional<std::string_view>(**choice) : std::nullopt);
         return nullptr;
       }},
      {"report_send", Task,
       [](Call& c) -> Result {
         auto stage_text = c.arg<std::string>("stage");
         if (!stage_text) return std::unexpected(stage_text.error());
         auto stage = telemetry::stage_from_name(*stage_text);
         if (!stage) {
           return std::unexpected(
               framework::invalid_args_text("stage", c.command(), telemetry::unknown_stage_text(*stage_text)));
         }
         auto kind = c.arg<std::string>("kind");
         if (!kind) return std::unexpected(kind.error());
         auto message = c.arg<std::string>("message");
         if (!message) return std::unexpected(message.error());
         // What the program logged so far belongs in the report's log tail.
         framework::logging::flush();
         auto store = c.app().states().try_get<settings::SettingsStore>();
         telemetry::ReportContext context{store ? store->language() : lang::Lang::Vi,
                                          framework::paths::log_dir(identity::kIdentifier)};
         auto sent = telemetry::report_send(telemetry_services(c.app()), context, *stage, *kind, *message);
         if (!sent) return std::unexpected(sent.error());
         return Json(*sent);
       },
       /*blocking=*/true},
      {"app_info", Task,
       [](Call& c) -> Result { return telemetry::app_info(telemetry_services(c.app())).to_json(); },
       /*blocking=*/true},
      {"update_status", Main,
       [](Call& c) -> Result {
         auto state = c.state<updates::UpdateState>("state");
         if (!state) return std::unexpected(state.error());
         return updates::status(state->get(), update_services(c.app())).to_json();
       }},
      {"update_check", Task,
       [](Call& c) -> Result {
         auto state = c.state<updates::UpdateState>("state");
         if (!state) return std::unexpected(state.error());
         return updates::check(state->get(), update_services(c.app())).to_json();
       },
       /*blocking=*/true},
      {"update_install", Task,
       [](Call& c) -> Result {
         auto channel = c.channel("onEvent");
         if (!channel) return std::unexpected(channel.error());
         auto state = c.state<updates::UpdateState>("state");
         if (!state) return std::unexpected(state.error());
         auto installed = updates::update_install(
             state->get(), update_services(c.app()),
             [ch = *channel](const updates::InstallEvent& e) { ch.send(framework::Json(e.to_json())); });
         if (!installed) return std::unexpected(installed.error());
         return nullptr;
       },
       /*blocking=*/true},
      {"rating_due", Main,
       [](Call& c) -> Result {
         if (!package::is_packaged()) return false;
         auto store = c.app().states().try_get<settings::SettingsStore>();
         auto history = c.app().states().try_get<history::History>();
         std::expected<history::Usage, std::string> usage = std::unexpected(std::string("no history"));
         if (history) {
           auto read = history->usage();
           usage = read ? std::expected<history::Usage, std::string>(*read)
                        : std::unexpected(read.error().message);
         }
         const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
         return rating::due(true, store ? store->get() : nlohmann::json::object(), usage,
                            now < 0 ? 0 : now);
       }},
      {"rating_open", Main,
       [](Call& c) -> Result {
         auto store = c.state<settings::SettingsStore>("settings");
         if (!store) return std::unexpected(store.error());
         auto opened = rating::rating_open(store->get().language(), [](std::string_view uri, lang::Lang l) {
           return chat_apps::open_uri(uri, l);
         });
         if (!opened) return std::unexpected(opened.error());
         return nullptr;
       }},
  };
}

}  // namespace sorvane::app
