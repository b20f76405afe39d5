#include "ai/ai.hpp"

#include <gtest/gtest.h>

using namespace sorvane;
using provider::ApiRoute;
using provider::ClaudeRoute;
using provider::CodexRoute;
using provider::Route;
using provider::http_api::Api;
using Json = nlohmann::json;

namespace {

ApiRoute api(Api a, std::string model, std::optional<std::string> key, bool more = false) {
  ApiRoute r;
  r.api = a;
  r.model = std::move(model);
  r.key = std::move(key);
  r.try_more_models = more;
  return r;
}

ai::KeyReader keys(std::map<std::string, std::string> stored) {
  return [stored](std::string_view entry) -> std::optional<std::string> {
    auto it = stored.find(std::string(entry));
    if (it == stored.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace

TEST(AiRoutes, Examples) {
  struct Case {
    const char* name;
    Json settings;
    std::optional<prompt::AiChoice> choice;
    std::map<std::string, std::string> stored;
    bool codex_found;
    std::vector<Route> want;
  };
  const std::vector<Case> cases = {
      {"empty settings", Json(), std::nullopt, {}, false, {ClaudeRoute{"sonnet"}, ClaudeRoute{"haiku"}}},
      {"claude haiku", {{"aiProvider", "claude"}, {"model", "haiku"}}, std::nullopt, {}, false,
       {ClaudeRoute{"haiku"}, ClaudeRoute{"sonnet"}}},
      {"claude HAIKU is not haiku", {{"model", "HAIKU"}}, std::nullopt, {}, false,
       {ClaudeRoute{"HAIKU"}, ClaudeRoute{"haiku"}}},
      {"codex with a quick model", {{"aiProvider", "codex"}, {"aiQuickModels", {{"codex", {"A"}}}}}, std::nullopt, {},
       false, {CodexRoute{"gpt-5.6-luna"}, CodexRoute{"A"}}},
      {"anthropic quick models",
       {{"aiProvider", "anthropic"},
        {"anthropicModel", " X "},
        {"aiQuickModels", {{"anthropic", {" Y ", "", "X", 5}}, {"cloud", {"Z"}}}}},
       std::nullopt, {{"anthropic-api-key", "k"}}, false,
       {api(Api::Anthropic, "X", "k"), api(Api::Anthropic, "Y", "k"),
        api(Api::Anthropic, "claude-sonnet-5-5", "k", true)}},
      {"cloud without an account", {{"aiProvider", "cloud"}, {"aiQuickModels", {{"cloud", {"Z"}}}}}, std::nullopt, {},
       false, {api(Api::Cloud, "sorvane", std::nullopt, true)}},
      {"choice over settings",
       {{"aiProvider", "claude"}, {"openaiModel", "C"}},
       prompt::AiChoice{"openai", "M"}, {}, false,
       {api(Api::OpenAI, "M", std::nullopt), api(Api::OpenAI, "C", std::nullopt),
        api(Api::OpenAI, "gpt-5.6-luna", std::nullopt, true)}},
      {"unknown choice runs on claude", Json::object(), prompt::AiChoice{"Claude", "opus"}, {}, false,
       {ClaudeRoute{"opus"}, ClaudeRoute{"haiku"}}},
      {"blank choice model", {{"model", "haiku"}}, prompt::AiChoice{"claude", "  "}, {}, false,
       {ClaudeRoute{"haiku"}, ClaudeRoute{"sonnet"}}},
      {"fallback",
       {{"aiProvider", "openai"}, {"aiFallback", true}},
       std::nullopt, {{"cloud-api-key", "c"}, {"gemini-api-key", "g"}}, true,
       {api(Api::OpenAI, "gpt-5.6-luna", std::nullopt, true), ClaudeRoute{std::nullopt}, CodexRoute{"gpt-5.6-luna"},
        api(Api::Cloud, "sorvane", "c"), api(Api::Gemini, "gemini-3.6-flash", "g")}},
      {"fallback is only the JSON true", {{"aiFallback", "true"}}, std::nullopt, {{"openai-api-key", "o"}}, true,
       {ClaudeRoute{"sonnet"}, ClaudeRoute{"haiku"}}},
      {"fallback with nothing set up", {{"aiFallback", true}}, std::nullopt, {}, false,
       {ClaudeRoute{"sonnet"}, ClaudeRoute{"haiku"}}},
  };
  for (const auto& c : cases) {
    auto routes = ai::routes_for(c.settings, c.choice, keys(c.stored), [&] { return c.codex_found; });
    EXPECT_EQ(routes, c.want) << c.name;
  }
}

TEST(AiRoutes, PrewarmOnlyAKeyedApiFirstRoute) {
  const std::map<std::string, std::string> stored{{"openai-api-key", "sk-o"}, {"gemini-api-key", "g"}};
  struct Row {
    Json settings;
    std::map<std::string, std::string> stored;
    std::optional<std::pair<Api, std::string>> target;
  };
  const std::vector<Row> rows{
      {Json{{"aiProvider", "claude"}, {"aiFallback", true}}, stored, std::nullopt},
      {Json{{"aiProvider", "openai"}}, stored, std::pair{Api::OpenAI, std::string("sk-o")}},
      {Json{{"aiProvider", "openai"}, {"aiFallback", true}}, {{"gemini-api-key", "g"}}, std::nullopt},
      {Json{{"aiProvider", "codex"}, {"aiFallback", true}}, stored, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ai::prewarm_target(ai::routes_for(row.settings, std::nullopt, keys(row.stored), [] { return true; })),
              row.target)
        << row.settings.dump();
  }
}
