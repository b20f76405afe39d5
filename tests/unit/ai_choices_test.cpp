// Quick choices, key status, the default choice, key storage, model lists and
// the route test, over fake tools, the stand-in API server and fake key stores.
#include <gtest/gtest.h>

#include <map>

#include "ai/choices.hpp"
#include "ai/route_test.hpp"
#include "ai_server.hpp"
#include "framework/logging.hpp"
#include "provider/claude_cli.hpp"
#include "provider_tools.hpp"
#include "shell/settings.hpp"
#include "shell_support.hpp"

namespace sorvane {
namespace {

using nlohmann::json;
using testing::FakeTools;
namespace cc = provider::claude_cli;

ai::KeyReader keys_of(std::map<std::string, std::string> stored) {
  return [stored](std::string_view entry) -> std::optional<std::string> {
    auto it = stored.find(std::string(entry));
    if (it == stored.end()) return std::nullopt;
    return it->second;
  };
}

// "provider:model", " (off)" when not available, " *" when current.
std::vector<std::string> render(const std::vector<ai::QuickChoice>& choices) {
  std::vector<std::string> out;
  for (const auto& c : choices)
    out.push_back(c.provider + ":" + c.model + (c.available ? "" : " (off)") + (c.current ? " *" : ""));
  return out;
}

TEST(QuickChoices, FollowSettingsAndKeys) {
  const ai::KeyStatus none;
  ai::KeyStatus some;
  some.codex = true;
  some.openai = true;
  const std::vector<std::string> tail_off = {"codex:gpt-5.6-luna (off)", "cloud:sorvane (off)",
                                             "anthropic:claude-sonnet-5-5 (off)", "openai:gpt-5.6-luna (off)",
                                             "gemini:gemini-3.6-flash (off)", "openrouter:anthropic/claude-haiku-5.5 (off)"};
  auto with_claude = [&](std::string sonnet, std::string haiku) {
    std::vector<std::string> v{"claude:sonnet" + sonnet, "claude:haiku" + haiku};
    v.insert(v.end(), tail_off.begin(), tail_off.end());
    return v;
  };
  struct Case {
    const char* name;
    json settings;
    ai::KeyStatus status;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"empty settings", json::object(), none, with_claude(" *", "")},
      {"haiku with spaces", {{"aiProvider", "claude"}, {"model", " haiku "}}, none, with_claude("", " *")},
      {"another Claude model", {{"aiProvider", "claude"}, {"model", "opus"}}, none, with_claude("", "")},
      {"unknown provider runs on claude", {{"aiProvider", "Claude"}}, none, with_claude(" *", "")},
      {"not a string", {{"aiProvider", 5}, {"model", 7}}, none, with_claude(" *", "")},
      {"quick models as stored",
       {{"aiProvider", "openai"},
        {"openaiModel", "m1"},
        {"codexModel", "c1"},
        {"aiQuickModels",
         {{"openai", {"m1", " x ", "", 5, " x "}}, {"claude", {"zz"}}, {"cloud", {"q"}}, {"codex", {"c2"}}}}},
       some,
       {"claude:sonnet", "claude:haiku", "codex:c1", "cloud:sorvane (off)", "anthropic:claude-sonnet-5-5 (off)",
        "openai:m1 *", "openai: x ", "openai:", "gemini:gemini-3.6-flash (off)",
        "openrouter:anthropic/claude-haiku-5.5 (off)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(render(ai::quick_choices(c.settings, c.status)), c.expected) << c.name;

  auto choices = ai::quick_choices({{"aiProvider", "cloud"}, {"codexModel", "gpt-x"}}, none);
  std::vector<std::string> labels;
  for (const auto& c : choices) labels.push_back(c.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Claude Sonnet", "Claude Haiku", "ChatGPT · gpt-x", "Sorvane",
                                              "Claude API · claude-sonnet-5-5", "ChatGPT API · gpt-5.6-luna",
                                              "Gemini · gemini-3.6-flash", "OpenRouter · anthropic/claude-haiku-5.5"}));
  EXPECT_TRUE(choices[3].current);
  EXPECT_EQ(ai::to_json(choices[0]).dump(),
            R"({"provider":"claude","model":"sonnet","label":"Claude Sonnet","available":true,"current":false})");
}

TEST(KeyStatus, StoredKeysAndTheCodexTool) {
  std::vector<std::string> reads;
  auto reader = [&](std::string_view entry) -> std::optional<std::string> {
    reads.emplace_back(entry);
    if (entry == "openai-api-key") return "sk";
    if (entry == "gemini-api-key") return "";
    return std::nullopt;
  };
  bool searched_first = false;
  auto status = ai::key_status(reader, [&] {
    searched_first = reads.empty();
    return true;
  });
  EXPECT_TRUE(searched_first);
  EXPECT_EQ(reads, (std::vector<std::string>{"cloud-api-key", "anthropic-api-key", "openai-api-key", "gemini-api-key",
                                             "openrouter-api-key"}));
  EXPECT_EQ(ai::to_json(status).dump(),
            R"({"codex":true,"cloud":false,"anthropic":false,"openai":true,"gemini":false,"openrouter":false})");
}

TEST(SetDefault, StoresTheChoiceAndSwitchesTheClaudeSpare) {
  FakeTools tools;
  tools.link("claude");
  shell_test::TempDir dir;
  auto store = settings::SettingsStore::load(dir / "settings.json");
  auto claude = cc::ClaudeCli::create(tools.root() / "work", "sonnet");
  claude->refill_now();
  auto spare = claude->spare_info();
  ASSERT_TRUE(spare);
  EXPECT_EQ(spare->second, "sonnet");

  int changed = 0;
  auto count = [&](const json&) { ++changed; };
  ai::set_default(*store, claude, "Claude", "haiku", count);  // not one of the seven
  EXPECT_EQ(changed, 0);
  EXPECT_FALSE(store->get().contains("aiProvider"));

  ai::set_default(*store, claude, "openai", "gpt-z", count);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(store->field("aiProvider"), "openai");
  EXPECT_EQ(store->field("openaiModel"), "gpt-z");
  EXPECT_EQ(claude->spare_info(), spare);  // the Claude tool is left alone

  ai::set_default(*store, claude, "claude", "haiku", count);
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(store->field("aiProvider"), "claude");
  EXPECT_EQ(store->field("model"), "haiku");
  EXPECT_TRUE(testing::eventually([&] {
    auto now = claude->spare_info();
    return now && now->second == "haiku" && now->first != spare->first;
  }));
  EXPECT_TRUE(testing::eventually([&] { return !testing::alive(spare->first); }));
  // The file holds the choice too.
  auto reread = settings::SettingsStore::load(dir / "settings.json");
  EXPECT_EQ(reread->field("model"), "haiku");
}

TEST(AiKeySet, StoresTrimmedKeysDeletesBlankOnesAndRefusesOthers) {
  struct Case {
    std::string provider, key;
    std::string expected;  // the operation, or the error
  };
  const std::vector<Case> cases = {
      {"anthropic", "  sk-ant-1 \n", "set anthropic-api-key=sk-ant-1"},
      {"openrouter", "k", "set openrouter-api-key=k"},
      {"openai", "   ", "remove openai-api-key"},
      {"gemini", "", "remove gemini-api-key"},
      {"cloud", "x", "error unknown provider"},
      {"claude", "x", "error unknown provider"},
      {"codex", "x", "error unknown provider"},
      {"Gemini", "x", "error unknown provider"},
      {"gemini", "ab\ncd", "error invalid key"},
      {"gemini", "ab\x7f", "error invalid key"},
  };
  for (const auto& c : cases) {
    std::string op;
    int changed = 0;
    ai::KeyWriter writer{[&](std::string_view e, std::string_view v) -> std::expected<void, std::string> {
                           op = "set " + std::string(e) + "=" + std::string(v);
                           return {};
                         },
                         [&](std::string_view e) -> std::expected<void, std::string> {
                           op = "remove " + std::string(e);
                           return {};
                         }};
    auto r = ai::ai_key_set(c.provider, c.key, writer, [&] { ++changed; });
    EXPECT_EQ(r ? op : "error " + r.error(), c.expected) << c.provider << " " << c.key;
    EXPECT_EQ(changed, r ? 1 : 0);
    if (!r) {
      EXPECT_EQ(op, "");
    }
  }
  int changed = 0;
  ai::KeyWriter failing{[](std::string_view, std::string_view) -> std::expected<void, std::string> {
                          return std::unexpected(std::string("the keyring is locked"));
                        },
                        nullptr};
  EXPECT_EQ(ai::ai_key_set("openai", " sk-proj-never-stored-0123456789 ", failing, [&] { ++changed; }),
            std::unexpected(std::string("the keyring is locked")));
  EXPECT_EQ(changed, 0);
  // A key given to the command is a secret from then on, stored or not.
  EXPECT_EQ(ai::ai_key_set("cloud", "sk-cloud-refused-0123456789", failing, nullptr),
            std::unexpected(std::string("unknown provider")));
  EXPECT_EQ(framework::logging::hide_secrets("echo: sk-proj-never-stored-0123456789, sk-cloud-refused-0123456789"),
            "echo: <secret>, <secret>");
}

struct Apis {
  FakeTools tools;
  testing::AiServer server;
  std::shared_ptr<provider::Router> router;
  Apis() {
    tools.env().set("SORVANE_TEST_API_ORIGINS", "openai=" + server.origin() + ",gemini=" + server.origin());
    router = *provider::Router::create(cc::ClaudeCli::create(tools.root() / "c", "sonnet"), tools.root() / "x");
  }
};

TEST(AiModels, KeysLanguagesAndTheList) {
  Apis a;
  const auto no_keys = keys_of({});
  EXPECT_EQ(ai::ai_models(*a.router, lang::Lang::Vi, "claude", no_keys), std::unexpected(std::string("unknown provider")));
  EXPECT_EQ(ai::ai_models(*a.router, lang::Lang::Vi, "gemini", no_keys),
            std::unexpected(std::string("Chưa nhập API key")));
  EXPECT_EQ(ai::ai_models(*a.router, lang::Lang::Ja, "gemini", keys_of({{"gemini-api-key", ""}})),
            std::unexpected(std::string("APIキーが未入力です")));
  EXPECT_TRUE(a.server.requests().empty());

  a.server.queue(json::array({{{"status", 200}, {"body", R"({"data":[{"id":"gpt-b"},{"id":"gpt-a"}]})"}},
                              {{"status", 401}, {"body", R"({"error":{"message":"bad key"}})"}}}));
  const auto keys = keys_of({{"openai-api-key", "sk-1"}});
  EXPECT_EQ(ai::ai_models(*a.router, lang::Lang::Vi, "openai", keys), (std::vector<std::string>{"gpt-b", "gpt-a"}));
  auto failed = ai::ai_models(*a.router, lang::Lang::Vi, "openai", keys);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_EQ(testing::AiServer::header(a.server.requests()[0], "authorization"), "Bearer sk-1");
}

TEST(RouteTest, EachKindOfRoute) {
  Apis a;
  a.tools.link("claude");
  a.tools.link("codex");
  std::vector<accounts::ErrorEvent> reported;
  auto report = [&](const accounts::ErrorEvent& e) { reported.push_back(e); };
  const json settings = {{"codexModel", "gpt-c"}};
  const auto no_keys = keys_of({});

  auto claude = ai::ai_test(*a.router, settings, "opus", "claude", std::nullopt, no_keys, report);
  ASSERT_TRUE(claude);
  EXPECT_TRUE(claude->ok);
  EXPECT_EQ(claude->translation, "確認しました。ありがとうございます。");  // the fake answers the text back
  EXPECT_EQ(claude->model, "sonnet");
  EXPECT_EQ(claude->error, std::nullopt);

  auto codex = ai::ai_test(*a.router, settings, "opus", "codex", "  ", no_keys, report);
  ASSERT_TRUE(codex);
  EXPECT_TRUE(codex->ok) << codex->error.value_or("");
  EXPECT_EQ(a.tools.runs().back()["argv"].dump().find("gpt-c") != std::string::npos, true);

  auto openai = ai::ai_test(*a.router, settings, "opus", "openai", std::nullopt, no_keys, report);
  ASSERT_TRUE(openai);
  EXPECT_EQ(ai::to_json(*openai)["errorKind"], "missing_key");
  EXPECT_EQ(ai::to_json(*openai)["model"], "");
  EXPECT_TRUE(ai::to_json(*openai)["firstTokenMs"].is_null());
  EXPECT_TRUE(ai::to_json(*openai)["translation"] == "");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].provider, "openai");
  EXPECT_EQ(reported[0].model, "gpt-5.6-luna");
  EXPECT_EQ(reported[0].kind, "missing_key");
  EXPECT_EQ(reported[0].warm, std::nullopt);

  // A failing Claude tool: telemetry gets the configured model for "claude", none for an unknown name.
  a.tools.scenarios({{"claude", {{"*", {{"stderr", "something broke"}, {"steps", json::array()}, {"exit", 1}}}}}});
  auto failed = ai::ai_test(*a.router, settings, "opus", "claude", std::nullopt, no_keys, report);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->ok);
  EXPECT_TRUE(failed->error_kind.has_value());
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[1].model, "opus");
  EXPECT_EQ(reported[1].provider, "claude");
  EXPECT_TRUE(reported[1].warm.has_value());
  auto unknown = ai::ai_test(*a.router, settings, "opus", "Claude", std::nullopt, no_keys, report);
  ASSERT_TRUE(unknown);
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_EQ(reported[2].model, std::nullopt);
  EXPECT_EQ(reported[2].provider, "Claude");
}

}  // namespace
}  // namespace sorvane
