#include "ai/ai.hpp"

#include <algorithm>

#include "framework/app.hpp"
#include "platform/linux/credentials.hpp"
#include "provider/codex_cli.hpp"
#include "shell/settings.hpp"
#include "text/utf8.hpp"
#include "shell/settings_keys.hpp"

namespace sorvane::ai {

namespace setting_keys = settings::keys;
namespace {

using provider::http_api::Api;

std::string builtin_default(std::string_view provider) {
  if (provider == "codex" || provider == "openai") return "gpt-5.6-luna";
  if (provider == "cloud") return std::string(provider::http_api::kCloudModel);
  if (provider == "anthropic") return "claude-sonnet-5-5";
  if (provider == "gemini") return "gemini-3.6-flash";
  if (provider == "openrouter") return "anthropic/claude-haiku-5.5";
  return setting_keys::kDefaultClaudeModel;
}

}  // namespace

bool known(std::string_view name) {
  return std::find(std::begin(kProviders), std::end(kProviders), name) != std::end(kProviders);
}

std::string key_entry(Api a) { return std::string(provider::http_api::name(a)) + "-api-key"; }

std::optional<std::string> stored_key(std::string_view entry) {
  auto value = platform::linux::credentials::get(entry);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::optional<Api> api(std::string_view provider) {
  if (provider == "claude" || provider == "codex") return std::nullopt;
  return provider::http_api::api_from_name(provider);
}

std::string_view model_field(std::string_view provider) {
  if (provider == "codex") return setting_keys::kCodexModel;
  if (provider == "cloud") return setting_keys::kCloudModel;
  if (provider == "anthropic") return setting_keys::kAnthropicModel;
  if (provider == "openai") return setting_keys::kOpenaiModel;
  if (provider == "gemini") return setting_keys::kGeminiModel;
  if (provider == "openrouter") return setting_keys::kOpenrouterModel;
  return setting_keys::kClaudeModel;
}

std::string default_model(const Json& settings, std::string_view provider) {
  if (settings.is_object()) {
    auto it = settings.find(model_field(provider));
    if (it != settings.end() && it->is_string()) {
      std::string value = it->get<std::string>();
      auto trimmed = text::trim(value);
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  if (api(provider) || provider == "codex") return builtin_default(provider);
  return setting_keys::kDefaultClaudeModel;
}

provider::Route route_for(const Json& settings, std::string_view provider, std::optional<std::string> model,
                          const KeyReader& keys) {
  if (provider == "codex") return provider::CodexRoute{model ? *model : default_model(settings, "codex")};
  if (auto a = api(provider)) {
    provider::ApiRoute route;
    route.model = model ? *model : default_model(settings, provider);
    route.key = keys ? keys(key_entry(*a)) : std::nullopt;
    route.api = *a;
    return route;
  }
  return provider::ClaudeRoute{model};
}

std::vector<provider::Route> routes_for(const Json& settings, const std::optional<prompt::AiChoice>& choice,
                                        const KeyReader& keys, const CodexFinder& codex_found) {
  std::string chosen = "claude";
  if (choice) {
    if (known(choice->provider)) chosen = choice->provider;
  } else if (settings.is_object()) {
    auto it = settings.find(setting_keys::kAiProvider);
    if (it != settings.end() && it->is_string() && known(it->get<std::string>())) chosen = it->get<std::string>();
  }
  std::string model = default_model(settings, chosen);
  if (choice && choice->model) {
    auto trimmed = text::trim(*choice->model);
    if (!trimmed.empty()) model = std::string(trimmed);
  }

  std::vector<provider::Route> routes{route_for(settings, chosen, model, keys)};

  std::vector<std::string> backups;
  if (chosen == "claude") {
    backups.push_back(model == "haiku" ? "sonnet" : "haiku");
  } else if (chosen != "cloud") {
    std::vector<std::string> listed{default_model(settings, chosen)};
    if (settings.is_object()) {
      auto quick = settings.find(setting_keys::kAiQuickModels);
      if (quick != settings.end() && quick->is_object()) {
        auto entry = quick->find(chosen);
        if (entry != quick->end() && entry->is_array()) {
          for (const auto& m : *entry) {
            if (!m.is_string()) continue;
            std::string value = m.get<std::string>();
            auto trimmed = text::trim(value);
            if (!trimmed.empty()) listed.emplace_back(trimmed);
          }
        }
      }
    }
    listed.push_back(builtin_default(chosen));
    for (auto& name : listed) {
      if (name == model || std::find(backups.begin(), backups.end(), name) != backups.end()) continue;
      backups.push_back(name);
    }
  }
  for (const auto& b : backups) routes.push_back(route_for(settings, chosen, b, keys));
  if (auto* last = std::get_if<provider::ApiRoute>(&routes.back())) last->try_more_models = true;

  const bool fallback = settings.is_object() && settings.contains(setting_keys::kAiFallback) && settings[setting_keys::kAiFallback].is_boolean() &&
                        settings[setting_keys::kAiFallback].get<bool>();
  if (fallback) {
    for (std::string_view name : kProviders) {
      if (name == chosen) continue;
      auto route = route_for(settings, name, std::nullopt, keys);
      if (std::holds_alternative<provider::ClaudeRoute>(route)) {
        routes.push_back(route);
      } else if (std::holds_alternative<provider::CodexRoute>(route)) {
        if (codex_found && codex_found()) routes.push_back(route);
      } else if (std::get<provider::ApiRoute>(route).key) {
        routes.push_back(route);
      }
    }
  }
  return routes;
}

std::vector<provider::Route> routes_for(const settings::SettingsStore& store,
                                        const std::optional<prompt::AiChoice>& choice) {
  return routes_for(store.get(), choice, stored_key,
                    [] { return provider::codex_cli::find_codex().has_value(); });
}

std::optional<std::pair<Api, std::string>> prewarm_target(const std::vector<provider::Route>& routes) {
  if (routes.empty()) return std::nullopt;
  const auto* first = std::get_if<provider::ApiRoute>(&routes.front());
  if (!first || !first->key) return std::nullopt;
  return std::pair{first->api, *first->key};
}

void prewarm(framework::App& app) {
  auto router = app.states().try_get<provider::Router>();
  auto store = app.states().try_get<settings::SettingsStore>();
  if (!router || !store) return;
  if (auto target = prewarm_target(routes_for(*store, std::nullopt))) router->prewarm(target->first, target->second);
}

}  // namespace sorvane::ai
