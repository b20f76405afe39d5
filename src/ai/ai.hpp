#pragma once
// The user's AI settings turned into the ordered routes of one request.
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/prompt.hpp"
#include "provider/http_api/api.hpp"
#include "provider/router.hpp"

namespace sorvane::settings {
class SettingsStore;
}
namespace sorvane::framework {
class App;
}

namespace sorvane::ai {

using Json = nlohmann::json;

// The seven provider names in table order.
inline constexpr std::string_view kProviders[] = {"claude", "codex", "cloud", "anthropic",
                                                  "openai", "gemini", "openrouter"};

std::optional<provider::http_api::Api> api(std::string_view provider);
// Whether the name is one of the seven, byte for byte.
bool known(std::string_view provider);
// The secret-store entry of an API kind's key: its name and "-api-key".
std::string key_entry(provider::http_api::Api api);
// Reads a stored key from the secret store; absent when missing or empty.
std::optional<std::string> stored_key(std::string_view entry);
std::string_view model_field(std::string_view provider);
std::string default_model(const Json& settings, std::string_view provider);

// Reads a stored key; absent when missing or empty.
using KeyReader = std::function<std::optional<std::string>(std::string_view entry)>;
// Whether the Codex tool can be found now.
using CodexFinder = std::function<bool()>;

provider::Route route_for(const Json& settings, std::string_view provider, std::optional<std::string> model,
                          const KeyReader& keys);

// The routes of one request: the chosen provider and model, its backup models,
// then, with "aiFallback" true, the other providers that can run.
std::vector<provider::Route> routes_for(const Json& settings, const std::optional<prompt::AiChoice>& choice,
                                        const KeyReader& keys, const CodexFinder& codex_found);

// The same over the secret store and the application's settings store.
std::vector<provider::Route> routes_for(const settings::SettingsStore& store,
                                        const std::optional<prompt::AiChoice>& choice);

// The API and key a prewarm opens a connection for: the first route's, when it is an API route with a key.
std::optional<std::pair<provider::http_api::Api, std::string>> prewarm_target(const std::vector<provider::Route>& routes);

// Opens the connection of the first route ahead of a request when it is an
// API route with a key (its model-list request; the cloud's health request).
// Returns at once; nothing when the router is not registered yet.
void prewarm(framework::App& app);

}  // namespace sorvane::ai
