#include "ai/choices.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <system_error>
#include <thread>

#include "framework/app.hpp"
#include "framework/logging.hpp"
#include "framework/tasks.hpp"
#include "platform/linux/credentials.hpp"
#include "provider/claude_cli.hpp"
#include "provider/codex_cli.hpp"
#include "shell/settings.hpp"
#include "shell/settings_keys.hpp"
#include "text/utf8.hpp"

namespace sorvane::ai {

namespace setting_keys = settings::keys;
namespace {

using provider::http_api::Api;
namespace credentials = platform::linux::credentials;

auto log() { return framework::logging::logger("sorvane_lib::ai"); }

std::string current_provider(const Json& settings) {
  if (settings.is_object()) {
    auto it = settings.find(setting_keys::kAiProvider);
    if (it != settings.end() && it->is_string() && known(it->get<std::string>())) return it->get<std::string>();
  }
  return "claude";
}

bool available(const KeyStatus& s, std::string_view provider) {
  if (provider == "claude") return true;
  if (provider == "codex") return s.codex;
  if (provider == "cloud") return s.cloud;
  if (provider == "anthropic") return s.anthropic;
  if (provider == "openai") return s.openai;
  if (provider == "gemini") return s.gemini;
  if (provider == "openrouter") return s.openrouter;
  return false;
}

std::string label(std::string_view provider, const std::string& model) {
  if (provider == "claude") return model == "haiku" ? "Claude Haiku" : "Claude Sonnet";
  if (provider == "codex") return "ChatGPT · " + model;
  if (provider == "cloud") return "Sorvane";
  if (provider == "anthropic") return "Claude API · " + model;
  if (provider == "openai") return "ChatGPT API · " + model;
  if (provider == "gemini") return "Gemini · " + model;
  return "OpenRouter · " + model;
}

bool vendor(std::string_view provider) {
  return provider == "anthropic" || provider == "openai" || provider == "gemini" || provider == "openrouter";
}

// The tray's AI menu and the pages follow a change of the stored keys.
void keys_changed(framework::App& app) {
  tray::sync_ai(app);
  try {
    app.emit("ai:keys-changed", nullptr);
  } catch (...) {
  }
}

bool has_control(std::string_view key) {
  return std::any_of(key.begin(), key.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

}  // namespace

nlohmann::ordered_json to_json(const QuickChoice& c) {
  nlohmann::ordered_json j;
  j["provider"] = c.provider;
  j["model"] = c.model;
  j["label"] = c.label;
  j["available"] = c.available;
  j["current"] = c.current;
  return j;
}

nlohmann::ordered_json to_json(const KeyStatus& s) {
  nlohmann::ordered_json j;
  j["codex"] = s.codex;
  j["cloud"] = s.cloud;
  j["anthropic"] = s.anthropic;
  j["openai"] = s.openai;
  j["gemini"] = s.gemini;
  j["openrouter"] = s.openrouter;
  return j;
}

KeyStatus key_status(const KeyReader& keys, const CodexFinder& codex_found) {
  KeyStatus s;
  s.codex = codex_found && codex_found();
  auto has = [&](Api a) {
    auto v = keys ? keys(key_entry(a)) : std::nullopt;
    return v && !v->empty();
  };
  s.cloud = has(Api::Cloud);
  s.anthropic = has(Api::Anthropic);
  s.openai = has(Api::OpenAI);
  s.gemini = has(Api::Gemini);
  s.openrouter = has(Api::OpenRouter);
  return s;
}

KeyStatus key_status() {
  return key_status(stored_key, [] { return provider::codex_cli::find_codex().has_value(); });
}

std::vector<QuickChoice> quick_choices(const Json& settings, const KeyStatus& status) {
  const std::string current = current_provider(settings);
  std::vector<QuickChoice> choices;
  for (std::string_view provider : kProviders) {
    const std::string configured = default_model(settings, provider);
    std::vector<std::string> models;
    if (provider == "claude") {
      models = {"sonnet", "haiku"};
    } else {
      models.push_back(configured);
      if (vendor(provider) && settings.is_object()) {
        auto quick = settings.find(setting_keys::kAiQuickModels);
        if (quick != settings.end() && quick->is_object()) {
          auto entry = quick->find(std::string(provider));
          if (entry != quick->end() && entry->is_array()) {
            for (const auto& m : *entry)
              if (m.is_string()) models.push_back(m.get<std::string>());
          }
        }
      }
    }
    std::vector<std::string> seen;
    for (const auto& model : models) {
      if (std::find(seen.begin(), seen.end(), model) != seen.end()) continue;
      seen.push_back(model);
      choices.push_back(QuickChoice{std::string(provider), model, label(provider, model), available(status, provider),
                                    provider == current && model == configured});
    }
  }
  return choices;
}

namespace {

// The background read of the key status: one at a time.
struct KeyRead {
  std::mutex mutex;
  std::condition_variable cv;
  bool running = false;
  std::uint64_t finished = 0;
};
KeyRead& key_read() {
  static KeyRead* read = new KeyRead;  // left to the end of the process: a read may still run then
  return *read;
}

constexpr Api kKeyApis[] = {Api::Cloud, Api::Anthropic, Api::OpenAI, Api::Gemini, Api::OpenRouter};

KeyStatus learned_status(const CodexFinder& codex_found) {
  return key_status([](std::string_view entry) -> std::optional<std::string> {
    return credentials::known(entry).value_or(false) ? std::optional<std::string>("known") : std::nullopt;
  }, codex_found);
}

bool all_known() {
  for (Api a : kKeyApis)
    if (!credentials::known(key_entry(a))) return false;
  return true;
}

}  // namespace

KeyStatus known_key_status(const CodexFinder& codex_found, const std::function<void()>& learned,
                           std::chrono::milliseconds wait) {
  KeyRead& read = key_read();
  std::unique_lock lock(read.mutex);
  if (!read.running) {
    read.running = true;
    try {
      std::thread([learned] {
        KeyRead& r = key_read();
        const KeyStatus before = learned_status(nullptr);
        for (Api a : kKeyApis) (void)credentials::get(key_entry(a));
        const bool news = learned_status(nullptr) != before;
        {
          std::lock_guard done(r.mutex);
          r.running = false;
          ++r.finished;
        }
        r.cv.notify_all();
        if (news && learned) learned();
      }).detach();
    } catch (const std::system_error& e) {
      read.running = false;
      log()->warn("could not read the stored keys: {}", e.what());
    }
  }
  if (wait.count() > 0 && read.running && !all_known()) {
    const std::uint64_t seen = read.finished;
    read.cv.wait_for(lock, wait, [&] { return read.finished != seen; });
  }
  lock.unlock();
  return learned_status(codex_found);
}

KeyStatus known_key_status(framework::App& app, std::chrono::milliseconds wait) {
  return known_key_status([] { return provider::codex_cli::find_codex().has_value(); },
                          [&app] {
                            // On the main loop: one that has stopped (the program is ending) runs nothing.
                            framework::tasks::post_main([&app] { keys_changed(app); });
                          },
                          wait);
}

std::vector<QuickChoice> quick_choices(framework::App& app) {
  auto store = app.states().try_get<settings::SettingsStore>();
  return quick_choices(store ? store->get() : Json::object(), known_key_status(app));
}

std::vector<QuickChoice> tray_choices(framework::App& app) {
  auto store = app.states().try_get<settings::SettingsStore>();
  return quick_choices(store ? store->get() : Json::object(), known_key_status(app, std::chrono::milliseconds(0)));
}

void set_default(settings::SettingsStore& store, const std::shared_ptr<provider::claude_cli::ClaudeCli>& claude,
                 const std::string& provider, const std::string& model,
                 const std::function<void(const Json& settings)>& changed) {
  if (!known(provider)) return;
  Json value = store.get();
  if (!value.is_object()) value = Json::object();
  value[setting_keys::kAiProvider] = provider;
  value[std::string(model_field(provider))] = model;
  if (auto stored = store.set(value); !stored) {
    log()->warn("could not save the AI choice: {}", stored.error());
    return;
  }
  if (provider == "claude" && claude) {
    // The old spare is killed and a new one booted; the tray does not wait for it.
    framework::tasks::spawn([claude, model] { claude->set_model(model); });
  }
  if (changed) changed(value);
}

void set_default(framework::App& app, const std::string& provider, const std::string& model) {
  auto store = app.states().try_get<settings::SettingsStore>();
  if (!store) return;
  set_default(*store, app.states().try_get<provider::claude_cli::ClaudeCli>(), provider, model,
              [&app](const Json& value) {
                settings::broadcast(app, value, "tray");
                tray::sync_ai(app);
              });
}

KeyWriter secret_store_writer() {
  return {[](std::string_view entry, std::string_view value) { return credentials::set(entry, value); },
          [](std::string_view entry) { return credentials::remove(entry); }};
}

std::expected<void, std::string> ai_key_set(std::string_view provider, std::string_view key, const KeyWriter& writer,
                                            const std::function<void()>& changed) {
  const std::string_view trimmed = text::trim(key);
  // A secret from here on, whatever becomes of it: stored, refused or failed.
  framework::logging::add_secret(trimmed);
  if (!vendor(provider)) return std::unexpected(std::string("unknown provider"));
  // A line break or other control character would end up inside an HTTP header.
  if (has_control(trimmed)) return std::unexpected(std::string("invalid key"));
  const std::string entry = key_entry(*api(provider));
  auto done = trimmed.empty() ? writer.remove(entry) : writer.set(entry, trimmed);
  if (!done) return done;
  if (changed) changed();
  return {};
}

std::expected<void, std::string> ai_key_set(framework::App& app, std::string_view provider, std::string_view key) {
  return ai_key_set(provider, key, secret_store_writer(), [&app] { keys_changed(app); });
}

std::expected<std::vector<std::string>, std::string> ai_models(provider::Router& router, lang::Lang language,
                                                               std::string_view provider, const KeyReader& keys) {
  const auto kind = api(provider);
  if (!kind) return std::unexpected(std::string("unknown provider"));
  auto key = keys ? keys(key_entry(*kind)) : std::nullopt;
  if (!key || key->empty()) return std::unexpected(std::string(lang::pick(language, "Chưa nhập API key", "APIキーが未入力です")));
  auto models = router.models(*kind, *key);
  if (!models) return std::unexpected(models.error().message);
  return std::move(*models);
}

}  // namespace sorvane::ai
