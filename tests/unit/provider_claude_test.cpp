// The Claude Code driver against the fake tool: the command it starts, the
// request line, the event stream, the spare process and cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "pipeline/prompt.hpp"
#include "provider/claude_cli.hpp"
#include "provider_tools.hpp"
#include "slowdown.hpp"

using namespace sorvane;
using namespace sorvane::testing;
using cc::ClaudeCli;
using cc::ErrorKind;
using Json = nlohmann::json;

namespace {

Json delta(const std::string& text) {
  return {{"json",
           {{"type", "stream_event"},
            {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", text}}}}}}}};
}
Json thinking() {
  return {{"json",
           {{"type", "stream_event"},
            {"event", {{"type", "content_block_start"}, {"content_block", {{"type", "thinking"}}}}}}}};
}
Json result(Json fields) {
  Json r = {{"type", "result"}};
  r.update(fields);
  return {{"json", r}};
}
Json retry(int attempt, Json status) {
  Json e = {{"type", "system"}, {"subtype", "api_retry"}, {"attempt", attempt}, {"error", "overloaded"}};
  if (!status.is_null()) e["error_status"] = status;
  return {{"json", e}};
}

struct Claude {
  FakeTools tools;
  std::shared_ptr<ClaudeCli> cli;
  explicit Claude(cc::Durations d = {}) {
    tools.link("claude");
    cli = ClaudeCli::create(tools.root() / "work" / "claude", "sonnet", d);
  }
  Events run(std::optional<std::string> model, std::uint64_t id = 1, const std::string& text = "こんにちは",
             std::function<void(const cc::TranslateEvent&)> also = {}) {
    Events e;
    prompt::TranslateRequest req;
    req.text = text;
    cli->translate(
        req,
        [&](cc::TranslateEvent ev) {
          if (also) also(ev);
          e.list.push_back(std::move(ev));
        },
        id, model);
    return e;
  }
};

}  // namespace

TEST(ClaudeCli, StartsTheToolWithItsArgumentsFolderEnvironmentAndRequestLine) {
  Claude c;
  c.tools.env().set("CLAUDE", "1").set("CLAUDE_CODE_X", "1").set("CLAUD", "kept").set("MY_CLAUDE", "kept");
  auto events = c.run("opus");
  ASSERT_EQ(events.types(), (std::vector<std::string>{"started", "delta", "done"}));
  // The refill after the request starts a spare of the default model beside it.
  std::vector<Json> runs;
  for (auto& r : c.tools.runs()) {
    if (r["argv"][8] == "opus") runs.push_back(r);
  }
  ASSERT_EQ(runs.size(), 1u);
  const Json& r = runs[0];
  const std::vector<std::string> args = {"-p",
                                         "--safe-mode",
                                         "--tools",
                                         "",
                                         "--no-session-persistence",
                                         "--effort",
                                         "low",
                                         "--model",
                                         "opus",
                                         "--system-prompt",
                                         std::string(prompt::system_prompt()),
                                         "--input-format",
                                         "stream-json",
                                         "--output-format",
                                         "stream-json",
                                         "--verbose",
                                         "--include-partial-messages"};
  EXPECT_EQ(r["argv"].get<std::vector<std::string>>(), args);
  EXPECT_EQ(r["cwd"], (c.tools.root() / "work" / "claude").string());
  EXPECT_FALSE(r["env"].contains("CLAUDE"));
  EXPECT_FALSE(r["env"].contains("CLAUDE_CODE_X"));
  EXPECT_EQ(r["env"]["CLAUD"], "kept");
  EXPECT_EQ(r["env"]["MY_CLAUDE"], "kept");
  EXPECT_EQ(r["env"]["SORVANE_FAKE_TOOLS"], c.tools.root().string());
  prompt::TranslateRequest req;
  req.text = "こんにちは";
  EXPECT_EQ(r["stdin"], "{\"message\":{\"content\":" + Json(prompt::user_message(req)).dump() +
                            ",\"role\":\"user\"},\"type\":\"user\"}\n");
  EXPECT_EQ(std::filesystem::status(c.tools.root() / "work" / "claude").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST(ClaudeCli, EventStreams) {
  struct Row {
    std::string name;
    Json scenario;
    std::vector<std::string> types;
    std::function<void(const Events&)> check;
  };
  const std::vector<Row> rows = {
      {"full",
       {{"steps",
         {{{"json", {{"type", "system"}, {"subtype", "init"}}}},
          thinking(),
          thinking(),
          {{"line", "not json at all"}},
          delta("<translation>Xin "),
          {{"json",
            {{"type", "rate_limit_event"},
             {"rate_limit_info", {{"status", "allowed"}, {"resetsAt", 1.5}, {"utilization", 0.5}}}}}},
          retry(3, 429),
          delta("chào</translation>"),
          result({{"subtype", "success"},
                  {"is_error", false},
                  {"result", "<translation>Xin chào!</translation>"},
                  {"usage", {{"input_tokens", 3}, {"cache_read_input_tokens", 4}, {"output_tokens", 5}}}})}}},
       {"started", "thinking", "delta", "delta", "done"},
       [](const Events& e) {
         EXPECT_EQ(std::get<cc::Delta>(e.list[3]).sections.translation, "Xin chào");
         const auto& d = e.done();
         EXPECT_EQ(d.sections.translation, "Xin chào!");
         EXPECT_TRUE(d.timing.thought);
         EXPECT_TRUE(d.timing.first_token_ms.has_value());
         EXPECT_EQ(d.timing.provider, "claude");
         EXPECT_EQ(d.timing.prompt_version, 18u);
         EXPECT_EQ(d.timing.tokens.input, 7u);
         EXPECT_EQ(d.timing.tokens.cached, 4u);
         EXPECT_EQ(d.timing.tokens.output, 5u);
         ASSERT_TRUE(d.rate_limit);
         EXPECT_EQ(d.rate_limit->status, "allowed");
         EXPECT_EQ(d.rate_limit->utilization, 0.5);
         EXPECT_FALSE(d.rate_limit->resets_at);
       }},
      {"result-only",
       {{"steps", {result({{"subtype", "success"}, {"result", "<translation>A</translation>"}})}}},
       {"started", "done"},
       [](const Events& e) {
         EXPECT_EQ(e.done().sections.translation, "A");
         EXPECT_FALSE(e.done().timing.first_token_ms);
         EXPECT_FALSE(e.done().timing.thought);
         EXPECT_FALSE(e.done().rate_limit);
         EXPECT_FALSE(e.done().timing.tokens.input);
       }},
      {"streamed-text-wins-without-result-text",
       {{"steps", {delta("<translation>B</translation>"), result({{"subtype", "success"}, {"result", 5}})}}},
       {"started", "delta", "done"},
       [](const Events& e) { EXPECT_EQ(e.done().sections.translation, "B"); }},
      {"no-subtype",
       {{"steps", {result({{"is_error", false}, {"result", "x"}})}}},
       {"started", "error"},
       [](const Events& e) { EXPECT_EQ(e.error().kind, ErrorKind::Cli); }},
      {"error-without-text",
       {{"steps", {result({{"subtype", "error"}, {"is_error", true}})}}},
       {"started", "error"},
       [](const Events& e) { EXPECT_EQ(e.error().message, "Claude returned an error"); }},
      {"error-blank-text",
       {{"steps", {result({{"subtype", "success"}, {"is_error", true}, {"result", "  \n"}})}}},
       {"started", "error"},
       [](const Events& e) { EXPECT_EQ(e.error().message, "the claude process exited unexpectedly"); }},
      {"usage-limit",
       {{"steps", {result({{"subtype", "error"}, {"is_error", true}, {"result", " Usage limit reached "}})}}},
       {"started", "error"},
       [](const Events& e) {
         EXPECT_EQ(e.error().kind, ErrorKind::RateLimited);
         EXPECT_EQ(e.error().message, "Usage limit reached");
       }},
      {"exits-silently",
       {{"steps", Json::array()}, {"exit", 1}},
       {"started", "error"},
       [](const Events& e) {
         EXPECT_EQ(e.error().kind, ErrorKind::Cli);
         EXPECT_EQ(e.error().message, "the claude process exited unexpectedly");
       }},
      {"oauth",
       {{"steps", Json::array()}, {"stderr", "OAuth token expired\n"}},
       {"started", "error"},
       [](const Events& e) {
         EXPECT_EQ(e.error().kind, ErrorKind::NotLoggedIn);
         EXPECT_EQ(e.error().message, "OAuth token expired");
       }},
      {"third-party",
       {{"steps", Json::array()}, {"stderr", "Please log in: third-party use"}},
       {"started", "error"},
       [](const Events& e) { EXPECT_EQ(e.error().kind, ErrorKind::Blocked); }},
      {"retry-429",
       {{"steps", {retry(4, 429)}}, {"hang", true}},
       {"started", "error"},
       [](const Events& e) {
         EXPECT_EQ(e.error().kind, ErrorKind::RateLimited);
         EXPECT_EQ(e.error().message, "Claude answered 429 (overloaded)");
       }},
      {"retry-407",
       {{"steps", {retry(5, 407)}}, {"hang", true}},
       {"started", "error"},
       [](const Events& e) {
         EXPECT_EQ(e.error().kind, ErrorKind::Network);
         EXPECT_EQ(e.error().message, "Could not reach Claude: proxy answered 407 (overloaded)");
       }},
      {"retry-500",
       {{"steps", {retry(4, 500)}}, {"hang", true}},
       {"started", "error"},
       [](const Events& e) {
         EXPECT_EQ(e.error().kind, ErrorKind::Cli);
         EXPECT_EQ(e.error().message, "Claude answered 500 (overloaded)");
       }},
      {"retry-no-status",
       {{"steps", {retry(4, nullptr)}}, {"hang", true}},
       {"started", "error"},
       [](const Events& e) {
         EXPECT_EQ(e.error().kind, ErrorKind::Network);
         EXPECT_EQ(e.error().message, "Could not reach Claude (overloaded)");
       }},
      {"exits-mid-line",
       {{"steps", {{{"raw", "{\"type\": \"resu"}}}}, {"stderr", "crashed"}},
       {"started", "error"},
       [](const Events& e) { EXPECT_EQ(e.error().message, "crashed"); }},
      {"stdout-closed-while-alive",
       {{"steps", {{{"close_stdout", true}}}}, {"hang", true}},
       {"started", "error"},
       [](const Events& e) { EXPECT_EQ(e.error().kind, ErrorKind::Cli); }},
      {"wrong-member-types",
       {{"steps",
         {{{"json", {{"type", "stream_event"}, {"event", 5}}}},
          {{"json", {{"type", "stream_event"}, {"event", {{"type", "content_block_delta"}, {"delta", "x"}}}}}},
          {{"json", {{"type", 7}}}},
          {{"json", {{"type", "rate_limit_event"}, {"rate_limit_info", "x"}}}},
          result({{"subtype", "success"}, {"result", "<translation>C</translation>"}, {"usage", "x"}})}}},
       {"started", "done"},
       [](const Events& e) {
         EXPECT_EQ(e.done().sections.translation, "C");
         EXPECT_EQ(e.done().rate_limit->status, "unknown");
       }},
  };
  Claude c;
  Json table = Json::object();
  for (const auto& row : rows) table[row.name] = row.scenario;
  c.tools.scenarios({{"claude", table}});
  std::uint64_t id = 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto events = c.run(row.name, id++);
    EXPECT_EQ(events.types(), row.types);
    if (events.types() == row.types) row.check(events);
  }
}

TEST(ClaudeCli, AnswersThatCannotBeTakenStopTheTool) {
  struct Row {
    std::string name;
    Json steps;
    std::string message;
  };
  const std::string unreadable = "Claude's answer could not be read (a line that is not UTF-8 text or is over 1 MiB)";
  const std::vector<Row> rows = {
      {"not-utf8", {{{"hex", "fffe0a"}}}, unreadable},
      {"over-long-line", {{{"raw", std::string(1100000, 'a')}}}, unreadable},
      {"endless", {delta("<translation>"), {{"endless_text", "Xin chào các anh chị. "}}}, "The answer grew past 256 KiB and was stopped"},
      // A few small deltas, then a closing result far past the bound.
      {"long-result",
       {delta("<translation>a"), delta("b"), delta("c"), delta("</translation>"),
        result({{"subtype", "success"}, {"result", "<translation>" + std::string(900000, 'x') + "</translation>"}})},
       "The answer grew past 256 KiB and was stopped"},
  };
  cc::Durations d;
  d.answer = std::chrono::seconds(20);
  Claude c(d);
  Json table = Json::object();
  // Each tool would go on running (and writing) after its bad output.
  for (const auto& row : rows) table[row.name] = {{"steps", row.steps}, {"stderr", "still running"}, {"hang", true}};
  c.tools.scenarios({{"claude", table}});
  std::uint64_t id = 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto t0 = std::chrono::steady_clock::now();
    auto events = c.run(row.name, id++);
    ASSERT_EQ(events.types().back(), "error");
    EXPECT_EQ(events.error().kind, ErrorKind::Cli);
    EXPECT_EQ(events.error().message, row.message);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, sorvane::testing::scaled(std::chrono::seconds(10)));
    pid_t pid = 0;
    for (auto& r : c.tools.runs()) {
      if (r["argv"][8] == row.name) pid = r["pid"].get<pid_t>();
    }
    ASSERT_NE(pid, 0);
    EXPECT_TRUE(eventually([&] { return !alive(pid); }));
  }
}

TEST(ClaudeCli, AStreamedAnswerIsPassedOnAsItsLatestState) {
  // Many pieces at once: fewer delta events than pieces, the last one the whole text so far.
  Claude c;
  std::string lines, whole;
  for (int i = 0; i < 2000; ++i) {
    lines += delta(i == 0 ? "<translation>x" : "x")["json"].dump() + "\n";
    whole += "x";
  }
  Json steps = Json::array({{{"raw", lines}}});
  steps.push_back({{"json", {{"type", "system"}, {"subtype", "status"}}}});
  steps.push_back({{"delay_ms", 100}});
  steps.push_back(result({{"subtype", "success"}, {"result", "<translation>" + whole + "</translation>"}}));
  c.tools.scenarios({{"claude", {{"many", {{"steps", steps}}}}}});
  auto events = c.run("many");
  ASSERT_EQ(events.types().back(), "done");
  const auto types = events.types();
  const auto deltas = std::count(types.begin(), types.end(), "delta");
  EXPECT_GE(deltas, 1);
  EXPECT_LT(deltas, 2000);
  // Before the pause the page had the whole text, not a state a batch behind.
  EXPECT_EQ(std::get<cc::Delta>(events.list[events.list.size() - 2]).sections.translation, whole);
}

TEST(ClaudeCli, TheFreshnessLoopMayHoldTheLastReference) {
  // A pass of the loop holds the driver for a moment; when its owner lets go
  // then, the driver ends on the loop's own thread, which must not touch it
  // afterwards (AddressSanitizer builds catch that).
  FakeTools tools;
  tools.link("claude");
  cc::Durations d;
  d.fresh_every = std::chrono::milliseconds(0);
  d.max_age = std::chrono::hours(1);
  for (int i = 0; i < 200; ++i) {
    auto cli = ClaudeCli::create(tools.root() / "work" / "claude", "sonnet", d);
    cli->keep_fresh();
    std::weak_ptr<ClaudeCli> weak = cli;
    cli.reset();
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
  }
}

TEST(ClaudeCli, ReadsRateLimitsAndUsage) {
  auto r = cc::parse_rate_limit(Json{{"resetsAt", 1700000000}, {"rateLimitType", "five_hour"}, {"utilization", 1}});
  EXPECT_EQ(r.status, "unknown");
  EXPECT_EQ(r.resets_at, 1700000000);
  EXPECT_EQ(r.limit_type, "five_hour");
  EXPECT_EQ(r.utilization, 1.0);
  EXPECT_FALSE(cc::parse_rate_limit(Json{{"resetsAt", -1.0}}).resets_at);
  auto t = cc::usage(Json{{"output_tokens", 9}});
  EXPECT_EQ(t.input, 0u);
  EXPECT_EQ(t.cached, 0u);
  EXPECT_EQ(t.output, 9u);
  EXPECT_FALSE(cc::usage(Json{{"input_tokens", -3}}).output);
  EXPECT_EQ(cc::usage(Json{{"input_tokens", -3}}).input, 0u);
  EXPECT_FALSE(cc::gave_up_retrying(Json{{"subtype", "api_retry"}, {"attempt", "9"}}));
}

TEST(ClaudeCli, TheSpareAnswersWarmAndIsReplaced) {
  Claude c;
  c.cli->refill_now();
  auto spare = c.cli->spare_info();
  ASSERT_TRUE(spare);
  EXPECT_EQ(spare->second, "sonnet");

  // The default model takes the spare: warm, no new start before the answer.
  auto events = c.run(std::nullopt, 1);
  ASSERT_EQ(events.types(), (std::vector<std::string>{"started", "delta", "done"}));
  EXPECT_TRUE(std::get<cc::Started>(events.list[0]).warm);
  EXPECT_TRUE(events.done().timing.warm);
  EXPECT_EQ(c.tools.run_of(spare->first)["stdin"].is_string(), true);
  EXPECT_TRUE(eventually([&] { return !alive(spare->first); }));

  // A refill followed the request; another model kills that spare and starts its own process.
  ASSERT_TRUE(eventually([&] { return c.cli->spare_info().has_value(); }));
  auto second = *c.cli->spare_info();
  EXPECT_NE(second.first, spare->first);
  events = c.run("opus", 2);
  EXPECT_FALSE(events.done().timing.warm);
  EXPECT_EQ(events.done().timing.model, "opus");
  EXPECT_FALSE(alive(second.first));
  EXPECT_TRUE(c.tools.run_of(second.first)["stdin"].is_null());

  // set_model replaces the waiting spare, even with the same model; a bad name changes nothing.
  ASSERT_TRUE(eventually([&] { return c.cli->spare_info().has_value(); }));
  auto third = *c.cli->spare_info();
  c.cli->set_model("haiku");
  ASSERT_TRUE(eventually([&] {
    auto s = c.cli->spare_info();
    return s && s->second == "haiku";
  }));
  EXPECT_FALSE(alive(third.first));
  auto fourth = *c.cli->spare_info();
  c.cli->set_model("--dangerous");
  EXPECT_EQ(c.cli->current_model(), "haiku");
  EXPECT_EQ(c.cli->spare_info()->first, fourth.first);
  auto bad = c.run("-x", 3);
  EXPECT_EQ(bad.types(), (std::vector<std::string>{"error"}));
  EXPECT_EQ(bad.error().message, "invalid model name: -x");
}

TEST(ClaudeCli, FreshnessReplacesOnlyAnOldSpare) {
  cc::Durations d;
  d.max_age = std::chrono::milliseconds(300);
  Claude c(d);
  c.cli->refill_now();
  const auto first = c.cli->spare_info()->first;
  c.cli->check_freshness();
  EXPECT_EQ(c.cli->spare_info()->first, first);
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  c.cli->check_freshness();
  ASSERT_TRUE(eventually([&] {
    auto s = c.cli->spare_info();
    return s && s->first != first;
  }));
  EXPECT_FALSE(alive(first));
}

TEST(ClaudeCli, Cancellation) {
  Claude c;
  c.tools.scenarios({{"claude", {{"slow", {{"steps", {delta("<translation>part"), {{"delay_ms", 60000}}}}}}}}});

  // Before the call: no process, no refill.
  c.cli->cancel(7);
  auto early = c.run(std::nullopt, 7);
  EXPECT_EQ(early.types(), (std::vector<std::string>{"error"}));
  EXPECT_EQ(early.error().kind, ErrorKind::Cancelled);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(c.tools.runs().empty());
  EXPECT_FALSE(c.cli->spare_info());

  // Mid-stream: the child is killed and the request ends as cancelled.
  pid_t pid = 0;
  auto mid = c.run("slow", 8, "x", [&](const cc::TranslateEvent& e) {
    if (std::holds_alternative<cc::Delta>(e)) {
      for (auto& r : c.tools.runs()) {
        if (r["argv"][8] == "slow") pid = r["pid"].get<pid_t>();
      }
      std::thread([cli = c.cli] { cli->cancel(8); }).detach();
    }
  });
  EXPECT_EQ(mid.types(), (std::vector<std::string>{"started", "delta", "error"}));
  EXPECT_EQ(mid.error().kind, ErrorKind::Cancelled);
  ASSERT_NE(pid, 0);
  EXPECT_FALSE(alive(pid));
}

TEST(ClaudeCli, DeadlineCountsFromTheRequestLine) {
  cc::Durations d;
  d.answer = std::chrono::milliseconds(1500);
  Claude c(d);
  // Deltas keep coming every 100 ms for 6 s: the limit still ends the answer.
  Json steps = Json::array();
  for (int i = 0; i < 60; ++i) {
    steps.push_back(delta("a"));
    steps.push_back({{"delay_ms", 100}});
  }
  c.tools.scenarios({{"claude",
                      {{"chatty", {{"steps", steps}, {"hang", true}}},
                       {"deaf", {{"read_stdin", false}, {"steps", Json::array()}, {"hang", true}}}}}});
  const auto start = std::chrono::steady_clock::now();
  auto chatty = c.run("chatty", 1);
  EXPECT_EQ(chatty.error().kind, ErrorKind::Timeout);
  EXPECT_EQ(chatty.error().message, "Claude did not answer in time");
  EXPECT_EQ(chatty.types()[0], "started");
  // A tool that never reads its input cannot hold a large request past the limit.
  auto deaf = c.run("deaf", 2, std::string(300000, 'x'));
  EXPECT_EQ(deaf.error().kind, ErrorKind::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, sorvane::testing::scaled(std::chrono::seconds(5)));
}

TEST(ClaudeCli, StandardErrorIsDrainedButKeptShort) {
  Claude c;
  c.tools.scenarios(
      {{"claude", {{"noisy", {{"read_stdin", false}, {"steps", Json::array()}, {"stderr_bytes", 20000}}}}}});
  auto p = c.cli->spawn_process("noisy");
  ASSERT_TRUE(p);
  // The child ends only when all 20 KB were read from its error pipe.
  ASSERT_TRUE(p->stderr_text->wait_until(std::chrono::steady_clock::now() + sorvane::testing::scaled(std::chrono::seconds(10))));
  const auto kept = p->stderr_text->text().size();
  EXPECT_GE(kept, 8192u);
  EXPECT_LT(kept, 12288u);
}

TEST(ClaudeCli, FindsTheExecutable) {
  FakeTools tools;
  auto a = tools.root() / "a";
  auto b = tools.root() / "b";
  std::filesystem::create_directories(a / "claude");  // a folder named claude is passed over
  tools.link("claude", b);
  tools.link("claude", tools.root() / "home" / ".local" / "bin");
  auto rel = std::filesystem::relative(b, std::filesystem::current_path());
  struct Row {
    std::optional<std::string> path, home, userprofile;
    std::filesystem::path want;
  };
  const std::string home = (tools.root() / "home").string();
  const std::vector<Row> rows = {
      {a.string() + ":" + b.string(), home, std::nullopt, b / "claude"},
      {rel.string() + "::" + a.string(), home, std::nullopt, tools.root() / "home/.local/bin/claude"},
      {std::nullopt, std::nullopt, home, tools.root() / "home/.local/bin/claude"},
      {a.string(), "/nonexistent", std::nullopt, "claude"},
      {a.string(), "relative/home", std::nullopt, "claude"},
  };
  for (const auto& row : rows) {
    ScopedEnv env;
    env.set("PATH", row.path).set("HOME", row.home).set("USERPROFILE", row.userprofile);
    EXPECT_EQ(cc::find_claude(), row.want) << row.path.value_or("(no PATH)");
  }
  // Not found: a request fails as not installed, even with a "claude" in the current folder's PATH entry.
  ScopedEnv env;
  env.set("PATH", ".:" + a.string()).set("HOME", "/nonexistent");
  auto cli = ClaudeCli::create(tools.root() / "w", "sonnet");
  Events e;
  cli->translate(
      {}, [&](cc::TranslateEvent ev) { e.list.push_back(std::move(ev)); }, 1, std::nullopt);
  EXPECT_EQ(e.types(), (std::vector<std::string>{"error"}));
  EXPECT_EQ(e.error().kind, ErrorKind::NotInstalled);
}
