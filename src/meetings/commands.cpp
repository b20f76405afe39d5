#include "meetings/commands.hpp"

#include <cstdlib>
#include <thread>

#include "framework/app.hpp"
#include "framework/dialog.hpp"
#include "framework/files.hpp"
#include "framework/logging.hpp"
#include "framework/paths.hpp"
#include "framework/quit.hpp"
#include "framework/tasks.hpp"
#include "history/glossary.hpp"
#include "history/team_glossary.hpp"
#include "ai/ai.hpp"
#include "meetings/subtitles.hpp"
#include "meetings/translate.hpp"
#include "net/http.hpp"
#include "platform/linux/credentials.hpp"
#include "provider/http_api/api.hpp"
#include "provider/router.hpp"
#include "shell/settings.hpp"
#include "shell/show_main.hpp"
#include "telemetry/counting.hpp"
#include "text/utf8.hpp"

namespace sorvane::meeting {
namespace {

TranslatorServices translator_services(framework::App& app) {
  auto history = app.states().try_get<history::History>();
  auto store = app.states().try_get<settings::SettingsStore>();
  auto router = app.states().try_get<provider::Router>();
  auto team = app.states().try_get<team_glossary::TeamGlossaryCache>();
  if (!history || !store || !router || !team) {
    std::fputs("state not managed: the meeting translator needs the history, settings, router and glossary\n", stderr);
    std::abort();
  }
  TranslatorServices s;
  s.emit = [&app](const Json& j) { app.emit("meeting", j); };
  s.language = [store] { return store->language(); };
  s.session = [&app] { return meetings(app).session(); };
  s.glossary_for = [store, team, history](std::string_view text, std::span<const prompt::ThreadMessage> thread) {
    return history::glossary_for(*store, *team, *history, text, thread, "");
  };
  s.routes_for = [store] { return ai::routes_for(*store, std::nullopt); };
  s.next_request_id = [router] { return router->next_request_id(); };
  s.translate = [router](const prompt::TranslateRequest& r, const std::vector<provider::Route>& routes,
                         std::uint64_t id, const provider::EventSink& sink) { router->translate(r, routes, id, sink); };
  s.cancel = [router](std::uint64_t id) { router->cancel(id); };
  s.spawn_blocking = [](std::function<void()> fn) { framework::tasks::spawn_blocking(std::move(fn)); };
  s.history = history;
  return s;
}

}  // namespace

Services app_services(framework::App& app) {
  Services s;
  auto store = app.states().try_get<settings::SettingsStore>();
  s.emit = [&app](const Json& j) { app.emit("meeting", j); };
  s.settings = [store] { return store ? store->get() : nlohmann::json::object(); };
  s.language = [store] { return store ? store->language() : lang::Lang::Vi; };
  s.secret = [](std::string_view name, std::stop_token stop) {
    return platform::linux::credentials::get(name, platform::linux::credentials::kReadLimit, stop);
  };
  s.post = [](std::string_view path, const nlohmann::json& body, std::stop_token stop) {
    return cloud::post(path, body, cloud::secret_store_token(stop), {}, stop);
  };
  s.history = app.states().try_get<history::History>();
  s.listener_exe = [] { return listener_in(framework::paths::resource_dir()); };
  s.listener_wav = []() -> std::optional<std::string> {
    if (const char* v = std::getenv("SORVANE_LISTENER_WAV")) return std::string(v);
    return std::nullopt;
  };
  s.show_subtitles = [&app] { subtitles::show(app); };
  s.hide_subtitles = [&app] { subtitles::hide(app); };
  s.telemetry_error = [](const TelemetryError& e) {
    telemetry::error(telemetry::Stage::Meeting, {std::nullopt, e.kind, e.message, e.provider, std::nullopt, std::nullopt});
  };
  s.start_translator = [&app](std::shared_ptr<PendingQueue> queue, std::stop_token stop) {
    translate_all(translator_services(app), std::move(queue), stop);
  };
  s.spawn = [](std::function<void()> fn) { framework::tasks::spawn_blocking(std::move(fn)); };
  s.clock = std::make_shared<SteadyClock>([](std::function<void()> fn) { framework::tasks::spawn_blocking(std::move(fn)); });
  s.hard_end = [] { framework::quit::end_now(); };
  return s;
}

Meetings& meetings(framework::App& app) { return app.states().get<Meetings>(); }

void manage(framework::App& app) { app.states().manage(std::make_shared<Meetings>(app_services(app))); }

// The tray, hotkeys and settings reach these even when start-up failed
// before the meetings were set up (the start-failure dialog is still open).
void toggle(framework::App& app) {
  if (auto m = app.states().try_get<Meetings>()) m->toggle();
}
void stop(framework::App& app) {
  if (auto m = app.states().try_get<Meetings>()) m->stop();
}
void finish(framework::App& app) {
  if (auto m = app.states().try_get<Meetings>()) m->finish();
}
bool running(framework::App& app) {
  auto m = app.states().try_get<Meetings>();
  return m && m->running();
}

std::string key_check_url() {
  std::string origin = "https://api.soniox.com";
#ifdef SORVANE_TEST_HOOKS
  if (const char* spec = std::getenv("SORVANE_TEST_API_ORIGINS")) {
    for (auto& [name, loopback] : provider::http_api::loopback_origins(spec))
      if (name == "soniox") origin = std::move(loopback);
  }
#endif
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin + "/v1/auth/temporary-api-key";
}

std::expected<void, std::string> check_key(const std::string& url, const std::string& key,
                                           std::chrono::milliseconds timeout) {
  auto client = net::Client::create(net::default_options());
  if (!client) return std::unexpected("could not reach Soniox: " + client.error());
  net::Request r;
  r.method = "POST";
  r.url = url;
  r.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
  r.body = R"({"expires_in_seconds":60,"usage_type":"transcribe_websocket"})";
  r.timeout = timeout;
  r.fresh_connection = true;
  auto answer = (*client)->fetch(r, 1 << 20);
  if (!answer) return std::unexpected("could not reach Soniox: " + answer.error().message);
  if (answer->status >= 200 && answer->status <= 299) return {};
  if (answer->status == 401 || answer->status == 403) return std::unexpected(std::string("invalid_key"));
  return std::unexpected("Soniox answered " + std::to_string(answer->status));
}

std::expected<void, std::string> meeting_key_set(
    std::string_view key, const std::function<std::expected<void, std::string>(const std::string&)>& check) {
  const std::string trimmed(text::trim(key));
  // A secret from now on, stored or not: the check's failure texts, and
  // anything else logged while it runs, may hold it.
  framework::logging::add_secret(trimmed);
  if (trimmed.empty()) return platform::linux::credentials::remove("soniox-api-key");
  if (auto good = check(trimmed); !good) return good;
  return platform::linux::credentials::set("soniox-api-key", trimmed);
}

std::expected<nlohmann::ordered_json, std::string> meeting_export(framework::App& app, const std::string& name,
                                                                  const std::string& markdown) {
  auto store = app.states().try_get<settings::SettingsStore>();
  framework::dialog::Options o;
  o.kind = framework::dialog::Options::Kind::Save;
  o.title = store && store->language() == lang::Lang::Ja ? "会議の記録を書き出す" : "Xuất lời thoại cuộc họp";
  o.default_name = name;
  o.filters.push_back({"Markdown", {"md"}});
  if (app.window("main")) o.parent = "main";
  const auto path = framework::dialog::choose(o);
  if (!path) return nlohmann::ordered_json(nullptr);
  if (auto written = framework::files::write_whole(*path, markdown); !written) {
    return std::unexpected(written.error());
  }
  return nlohmann::ordered_json(path->string());
}

void meeting_open_record(framework::App& app) {
  nlohmann::json id;  // null: no meeting to open
  if (auto m = app.states().try_get<Meetings>()) {
    if (const auto shown = m->meeting_in_history()) id = *shown;
  }
  tray::show_main(app);
  app.emit("ui:open-tab", "meetings");
  if (!id.is_null()) app.emit("ui:open-meeting", id);
}

void meeting_open_settings(framework::App& app) {
  subtitles::hide(app);
  tray::show_main(app);
  app.emit("ui:open-tab", "settings:subtitles");
}

}  // namespace sorvane::meeting
