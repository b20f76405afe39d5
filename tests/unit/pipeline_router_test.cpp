// The provider router with scripted routes.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <iterator>
#include <thread>

#include "pipeline_fakes.hpp"
#include "provider/claude_cli.hpp"
#include "scoped_env.hpp"
#include "slowdown.hpp"

using namespace sorvane;
using namespace sorvane::testing;
using provider::ApiRoute;
using provider::ClaudeRoute;
using provider::CodexRoute;
using provider::Route;
using provider::http_api::Api;
using cc::ErrorKind;

namespace {

struct Run {
  std::vector<cc::TranslateEvent> events;
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.emplace_back(cc::type_name(e));
    return out;
  }
  const cc::Error& error() const { return std::get<cc::Error>(events.back()); }
  const cc::Done& done() const { return std::get<cc::Done>(events.back()); }
};

// The threads of this process.
std::size_t thread_count() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                std::filesystem::directory_iterator()));
}

Run run(FakeRouter& f, const std::vector<Route>& routes, std::uint64_t id = 1) {
  Run r;
  prompt::TranslateRequest req;
  req.text = "hello";
  f.router->translate(req, routes, id, [&](cc::TranslateEvent e) { r.events.push_back(std::move(e)); });
  return r;
}

ApiRoute api(Api a, std::string model, std::optional<std::string> key = "k", bool more = false) {
  return ApiRoute{std::move(model), std::move(key), more, a};
}

// A provider call that starts, sets `running`, waits for its cancel to fire and ends cancelled.
auto ends_when_cancelled(std::promise<void>& running) {
  return [&running](const Call&, const provider::EventSink& on_event, const provider::CancelReceiver* cancel) {
    on_event(cc::Started{false});
    running.set_value();
    ASSERT_TRUE(cancel->wait_for(sorvane::testing::scaled(std::chrono::seconds(10))));
    EXPECT_TRUE(cancel->fired());
    on_event(cc::Error{ErrorKind::Cancelled, "cancelled", std::nullopt});
  };
}

}  // namespace

TEST(Router, MissingKeyAfterUninstalledTool) {
  FakeRouter f;
  f.scripts.add("claude", "(default)", {cc::Started{false}, error_event(ErrorKind::NotInstalled)});
  auto r = run(f, {ClaudeRoute{}, api(Api::Anthropic, "claude-x", std::nullopt)});
  EXPECT_EQ(r.types(), (std::vector<std::string>{"started", "error"}));
  EXPECT_EQ(r.error().kind, ErrorKind::MissingKey);
  EXPECT_EQ(r.error().message, "No API key saved for anthropic");
  EXPECT_EQ(r.error().provider, "anthropic");
  EXPECT_EQ(f.scripts.called(), (std::vector<std::string>{"claude/(default)"}));
}

TEST(Router, FallThroughAndSkipRulesByKind) {
  struct Case {
    ErrorKind first_failure;
    std::vector<std::string> called;
    std::optional<std::string> fallback_from;
  };
  const Case cases[] = {
      // A lasting failure skips the provider's other routes; the answer names the first failed provider.
      {ErrorKind::Timeout, {"claude/a", "openai/o"}, "claude"},
      {ErrorKind::NotLoggedIn, {"claude/a", "openai/o"}, "claude"},
      // A limit or a general failure keeps the provider: its next route answers, no fallback mark.
      {ErrorKind::RateLimited, {"claude/a", "claude/b"}, std::nullopt},
      {ErrorKind::Cli, {"claude/a", "claude/b"}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeRouter f;
    f.scripts.add("claude", "a", {error_event(c.first_failure)});
    f.scripts.add("claude", "b", {done_event("claude", "b", "B")});
    f.scripts.add("openai", "o", {done_event("openai", "o", "O")});
    auto r = run(f, {ClaudeRoute{"a"}, ClaudeRoute{"b"}, api(Api::OpenAI, "o")});
    EXPECT_EQ(f.scripts.called(), c.called) << cc::json_name(c.first_failure);
    ASSERT_EQ(r.types(), (std::vector<std::string>{"done"}));
    EXPECT_EQ(r.done().timing.fallback_from, c.fallback_from);
  }
}

TEST(Router, LastFailureIsReportedOnceWithItsProvider) {
  FakeRouter f;
  f.scripts.add("claude", "a", {error_event(ErrorKind::Timeout, "slow")});
  f.scripts.add("codex", "c", {cc::Thinking{}, error_event(ErrorKind::NotLoggedIn, "sign in")});
  auto r = run(f, {ClaudeRoute{"a"}, CodexRoute{"c"}, ClaudeRoute{"skipped"}});
  EXPECT_EQ(r.types(), (std::vector<std::string>{"thinking", "error"}));
  EXPECT_EQ(r.error().kind, ErrorKind::NotLoggedIn);
  EXPECT_EQ(r.error().message, "sign in");
  EXPECT_EQ(r.error().provider, "codex");
}

TEST(Router, RouteThatStreamedCannotFallThrough) {
  FakeRouter f;
  f.scripts.add("claude", "a", {delta_event("par"), error_event(ErrorKind::Network, "broke")});
  auto r = run(f, {ClaudeRoute{"a"}, api(Api::OpenAI, "o")});
  EXPECT_EQ(r.types(), (std::vector<std::string>{"delta", "error"}));
  EXPECT_EQ(r.error().provider, "claude");
  EXPECT_EQ(f.scripts.called(), (std::vector<std::string>{"claude/a"}));
}

TEST(Router, EmptyRouteListAndSilentProviderGiveNoEvent) {
  FakeRouter f;
  EXPECT_TRUE(run(f, {}).events.empty());
  f.scripts.add("codex", "c", {cc::Started{true}});
  EXPECT_EQ(run(f, {CodexRoute{"c"}, ClaudeRoute{}}).types(), (std::vector<std::string>{"started"}));
}

TEST(Router, MoreModelsAfterALimitLightFirstAfterWaitingRoutes) {
  FakeRouter f;
  f.apis->lists["k"] = {"d", "c-flash", "b", "a-mini", "x"};
  for (const char* m : {"x", "b", "c-flash", "a-mini"}) f.scripts.add("openai", m, {error_event(ErrorKind::RateLimited)});
  f.scripts.add("openai", "d", {done_event("openai", "d", "D")});
  auto r = run(f, {api(Api::OpenAI, "x", "k", true), api(Api::OpenAI, "b"), api(Api::Anthropic, "z")});
  // Sorted descending: x, d, c-flash, b, a-mini; minus routed x and b; light first.
  EXPECT_EQ(f.scripts.called(),
            (std::vector<std::string>{"openai/x", "openai/b", "openai/c-flash", "openai/a-mini", "openai/d"}));
  ASSERT_EQ(r.types(), (std::vector<std::string>{"done"}));
  EXPECT_EQ(r.done().timing.fallback_from, std::nullopt);
  // The added routes carry the failed route's key.
  EXPECT_EQ(f.apis->keys, (std::vector<std::string>(5, "k")));
}

TEST(Router, AddedModelsDoNotAskForMoreAndLastingFailureStopsThem) {
  FakeRouter f;
  f.apis->lists["k"] = {"m1", "m2", "m3"};
  f.scripts.add("openai", "m0", {error_event(ErrorKind::Cli)});
  f.scripts.add("openai", "m3", {error_event(ErrorKind::RateLimited)});
  f.scripts.add("openai", "m2", {error_event(ErrorKind::BadKey)});
  f.scripts.add("gemini", "g", {done_event("gemini", "g", "G")});
  auto r = run(f, {api(Api::OpenAI, "m0", "k", true), api(Api::Gemini, "g")});
  EXPECT_EQ(f.scripts.called(), (std::vector<std::string>{"openai/m0", "openai/m3", "openai/m2", "gemini/g"}));
  EXPECT_EQ(f.apis->list_calls, 1);
  EXPECT_EQ(r.done().timing.fallback_from, "openai");
}

TEST(Router, NoMoreModelsWithoutTheFlagOrForALastingFailure) {
  FakeRouter f;
  f.apis->lists["k"] = {"other"};
  f.scripts.add("openai", "a", {error_event(ErrorKind::RateLimited)});
  run(f, {api(Api::OpenAI, "a", "k", false)});
  f.scripts.add("openai", "b", {error_event(ErrorKind::Timeout)});
  run(f, {api(Api::OpenAI, "b", "k", true)});
  EXPECT_EQ(f.apis->list_calls, 0);
}

TEST(Router, LightModels) {
  const std::pair<const char*, bool> cases[] = {
      {"gpt-4o-mini", true},         {"gemini-2.5-flash", true}, {"gemini-2.0-flash-lite", true},
      {"gpt-5-nano", true},          {"x.luna", true},           {"gpt-5-minimal", false},
      {"gemini-flashy", false},      {"MINI", false},            {"", false},
      {"claude-sonnet-4-5", false},
  };
  for (auto [id, light] : cases) EXPECT_EQ(provider::is_light_model(id), light) << id;
}

TEST(Router, CancelBeforeTheRequestStarts) {
  FakeRouter f;
  f.router->cancel(7);
  auto r = run(f, {CodexRoute{"c"}, api(Api::OpenAI, "o")}, 7);
  ASSERT_EQ(r.types(), (std::vector<std::string>{"error"}));
  EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(r.error().message, "cancelled");
  EXPECT_EQ(r.error().provider, "codex");
  EXPECT_TRUE(f.scripts.called().empty());
  // The early cancel was used up: the next request under another id runs.
  f.scripts.add("codex", "c", {done_event("codex", "c", "C")});
  EXPECT_EQ(run(f, {CodexRoute{"c"}}, 8).types(), (std::vector<std::string>{"done"}));
}

TEST(Router, EarlyCancelReachesTheClaudeProviderAndLaterHttpRoute) {
  FakeRouter f;
  f.router->cancel(9);
  auto r = run(f, {ClaudeRoute{}}, 9);
  EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(r.error().provider, "claude");
  // An id cancelled between routes: the Api route is cancelled at once.
  FakeRouter g;
  g.scripts.behaviour = [&](const Call& c, const provider::EventSink& on_event, const provider::CancelReceiver*) {
    if (c.provider == "claude") {
      g.router->cancel(10);
      on_event(error_event(ErrorKind::Timeout));
    }
  };
  auto r2 = run(g, {ClaudeRoute{}, api(Api::Gemini, "g")}, 10);
  ASSERT_EQ(r2.types(), (std::vector<std::string>{"error"}));
  EXPECT_EQ(r2.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(r2.error().provider, "gemini");
  EXPECT_EQ(g.scripts.called(), (std::vector<std::string>{"claude/(default)"}));
}

TEST(Router, CancelDuringARunningCall) {
  FakeRouter f;
  std::promise<void> running;
  f.scripts.behaviour = ends_when_cancelled(running);
  std::thread canceller([&] {
    running.get_future().wait();
    f.router->cancel(3);
  });
  auto r = run(f, {CodexRoute{"c"}, api(Api::OpenAI, "o")}, 3);
  canceller.join();
  EXPECT_EQ(r.types(), (std::vector<std::string>{"started", "error"}));
  EXPECT_EQ(r.error().provider, "codex");
  EXPECT_EQ(f.scripts.called(), (std::vector<std::string>{"codex/c"}));
  // The cancel was used up by the running call, not remembered as an early one.
  EXPECT_TRUE(f.router->register_cancel(3));
}

// At quit the running request is cancelled rather than passed on to the next
// route, and every later request is cancelled before it starts.
TEST(Router, TheQuitCancelsTheRunningRequestAndEveryLaterOne) {
  std::stop_source quit;
  FakeRouter f(quit.get_token());
  std::promise<void> running;
  f.scripts.behaviour = ends_when_cancelled(running);
  std::thread quitting([&] {
    running.get_future().wait();
    quit.request_stop();
  });
  auto r = run(f, {api(Api::OpenAI, "o"), CodexRoute{"c"}}, 3);
  quitting.join();
  EXPECT_EQ(r.types(), (std::vector<std::string>{"started", "error"}));
  EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
  auto later = run(f, {CodexRoute{"c"}, api(Api::Gemini, "g")}, 4);
  ASSERT_EQ(later.types(), (std::vector<std::string>{"error"}));
  EXPECT_EQ(later.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(f.scripts.called(), (std::vector<std::string>{"openai/o"}));
}

TEST(Router, RegisteringTwiceClosesTheFirstReceiver) {
  FakeRouter f;
  auto first = f.router->register_cancel(5);
  ASSERT_TRUE(first);
  auto second = f.router->register_cancel(5);
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->closed());
  EXPECT_FALSE(second->woken());
  f.router->cancel(5);
  EXPECT_TRUE(second->fired());
}

TEST(Router, RequestIdsCountFromOne) {
  FakeRouter f;
  EXPECT_EQ(f.router->next_request_id(), 1u);
  EXPECT_EQ(f.router->next_request_id(), 2u);
  std::vector<std::thread> threads;
  std::mutex m;
  std::set<std::uint64_t> seen;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        auto id = f.router->next_request_id();
        std::lock_guard lock(m);
        seen.insert(id);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen.size(), 4000u);
}

TEST(Router, ModelListsAreCachedPerApiAndKey) {
  FakeRouter f;
  EXPECT_EQ(f.router->model_list(Api::Cloud, ""), (std::vector<std::string>{"sorvane"}));
  EXPECT_EQ(f.apis->list_calls, 0);

  f.apis->lists["key1"] = {"gpt-4", "gpt-4o", "a", "gpt-4o", "\xc3\xa9", "b"};
  const std::vector<std::string> sorted{"\xc3\xa9", "gpt-4o", "gpt-4", "b", "a"};
  EXPECT_EQ(f.router->model_list(Api::OpenAI, "key1"), sorted);
  EXPECT_EQ(f.router->model_list(Api::OpenAI, "key1"), sorted);
  EXPECT_EQ(f.apis->list_calls, 1);

  // Another key is another entry; a failure is not cached.
  EXPECT_TRUE(f.router->model_list(Api::OpenAI, "key2").empty());
  EXPECT_TRUE(f.router->model_list(Api::OpenAI, "key2").empty());
  EXPECT_EQ(f.apis->list_calls, 3);
  auto failed = f.router->models(Api::OpenAI, "key2");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::BadKey);

  // models() asks again and replaces the cached list.
  f.apis->lists["key1"] = {"new"};
  EXPECT_EQ(*f.router->models(Api::OpenAI, "key1"), (std::vector<std::string>{"new"}));
  EXPECT_EQ(f.router->model_list(Api::OpenAI, "key1"), (std::vector<std::string>{"new"}));
}

TEST(Router, MissingToolsAndAKeylessApiFailInTheirOwnWay) {
  ScopedEnv env{{"PATH", "/nonexistent"}, {"HOME", "/nonexistent"}, {"XDG_DATA_HOME", "/nonexistent"}};
  std::string folder = (std::filesystem::temp_directory_path() / "sorvane-router-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(folder.data()));
  auto router = provider::Router::create(cc::ClaudeCli::create(folder + "/claude", "sonnet"), folder + "/codex");
  ASSERT_TRUE(router.has_value());
  std::vector<cc::TranslateEvent> events;
  prompt::TranslateRequest req;
  provider::ApiRoute keyless = api(Api::OpenAI, "o");
  keyless.key.reset();
  (*router)->translate(req, {ClaudeRoute{}, CodexRoute{"c"}, keyless}, 1,
                       [&](cc::TranslateEvent e) { events.push_back(std::move(e)); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<cc::Error>(events[0]).provider, "openai");
  EXPECT_EQ(std::get<cc::Error>(events[0]).kind, cc::ErrorKind::MissingKey);
  std::filesystem::remove_all(folder);
}

// Every Claude request starts a background refill of the spare. A router that
// goes must not leave one running: it would outlive the driver's users, and at
// the end of the process run into the logger that static teardown destroyed.
TEST(Router, LeavesNoBackgroundRefillRunningWhenItGoes) {
  // A long PATH of missing folders keeps each refill busy looking for the tool
  // for a while after the request that started it has ended.
  std::string path = "/nonexistent/0";
  for (int i = 1; i < 5000; ++i) path += ":/nonexistent/" + std::to_string(i);
  ScopedEnv env{{"PATH", path.c_str()}, {"HOME", "/nonexistent"}};
  std::string folder = (std::filesystem::temp_directory_path() / "sorvane-router-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(folder.data()));
  const std::size_t before = thread_count();
  {
    auto router = provider::Router::create(cc::ClaudeCli::create(folder + "/claude", "sonnet"), folder + "/codex");
    ASSERT_TRUE(router.has_value());
    prompt::TranslateRequest req;
    for (std::uint64_t id = 1; id <= 3; ++id) (*router)->translate(req, {ClaudeRoute{}}, id, [](cc::TranslateEvent) {});
  }
  EXPECT_LE(thread_count(), before);
  std::filesystem::remove_all(folder);
}

TEST(Router, RouteLabels) {
  EXPECT_EQ(provider::route_label(ClaudeRoute{}, "sonnet"), (std::pair<std::string, std::string>{"claude", "sonnet"}));
  EXPECT_EQ(provider::route_label(ClaudeRoute{"opus"}, "sonnet").second, "opus");
  EXPECT_EQ(provider::route_label(api(Api::OpenRouter, "m"), "").first, "openrouter");
  EXPECT_EQ(provider::route_label(CodexRoute{"gpt"}, ""), (std::pair<std::string, std::string>{"codex", "gpt"}));
}
