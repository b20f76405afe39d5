// The Codex driver against the fake tool: the command line and prompt, the
// effort walk, the event lines, failures; where the tool is and its status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "pipeline/prompt.hpp"
#include "provider/codex_cli.hpp"
#include "provider/router.hpp"
#include "provider/claude_cli.hpp"
#include "provider_tools.hpp"
#include "slowdown.hpp"

using namespace sorvane;
using namespace sorvane::testing;
using cc::ErrorKind;
using provider::codex_cli::CodexCli;
using Json = nlohmann::json;
namespace codex = provider::codex_cli;

namespace {

Json agent(const std::string& text) {
  return {{"json", {{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", text}}}}}};
}
Json failed(const std::string& message) {
  return {{"json", {{"type", "turn.failed"}, {"error", {{"message", message}}}}}};
}
Json reconnecting(int attempt) {
  return {{"json",
           {{"type", "error"},
            {"message", "Reconnecting... " + std::to_string(attempt) +
                            "/5 (stream disconnected before completion: error sending request for url)"}}}};
}
Json reasoning() { return {{"json", {{"type", "item.started"}, {"item", {{"type", "reasoning"}}}}}}; }
Json usage(int in, int out) {
  return {{"json", {{"type", "turn.completed"}, {"usage", {{"input_tokens", in}, {"output_tokens", out}}}}}};
}

struct Codex {
  FakeTools tools;
  std::unique_ptr<CodexCli> cli;
  explicit Codex(codex::Durations d = {}) {
    tools.link("codex");
    cli = std::make_unique<CodexCli>(tools.root() / "work" / "codex", d);
  }
  Events run(const std::string& model, const std::string& text = "hello",
             std::function<void(const cc::TranslateEvent&)> also = {}) {
    auto [sender, receiver] = provider::cancel_channel();
    Events e;
    prompt::TranslateRequest req;
    req.text = text;
    cli->translate(
        model, req,
        [&](cc::TranslateEvent ev) {
          if (also) also(ev);
          e.list.push_back(std::move(ev));
        },
        receiver);
    return e;
  }
  std::vector<std::string> efforts_tried(const std::string& model) {
    std::vector<std::string> out;
    for (auto& r : tools.runs()) {
      auto argv = r["argv"].get<std::vector<std::string>>();
      if (argv.size() == 17 && argv[11] == model) out.push_back(argv[13]);
    }
    return out;
  }
};

std::string effort_arg(const std::string& e) { return "model_reasoning_effort=\"" + e + "\""; }

}  // namespace

TEST(CodexCli, RunsExecWithItsArgumentsAndPrompt) {
  Codex c;
  auto events = c.run("gpt-x", "こんにちは");
  ASSERT_EQ(events.types(), (std::vector<std::string>{"started", "delta", "done"}));
  EXPECT_EQ(events.done().sections.translation, "こんにちは");
  EXPECT_EQ(events.done().timing.provider, "codex");
  EXPECT_EQ(events.done().timing.tokens.input, 10u);
  EXPECT_FALSE(events.done().timing.warm);
  const auto folder = c.tools.root() / "work" / "codex";
  auto r = c.tools.runs().at(0);
  EXPECT_EQ(r["argv"].get<std::vector<std::string>>(), codex::exec_args("gpt-x", "none", folder));
  EXPECT_EQ(codex::exec_args("M", "minimal", "F"),
            (std::vector<std::string>{"exec", "--json", "--ephemeral", "--skip-git-repo-check", "--ignore-user-config",
                                      "--ignore-rules", "--sandbox", "read-only", "--color", "never", "--model", "M",
                                      "-c", "model_reasoning_effort=\"minimal\"", "--cd", "F", "-"}));
  EXPECT_EQ(r["cwd"], folder.string());
  prompt::TranslateRequest req;
  req.text = "こんにちは";
  EXPECT_EQ(r["stdin"], std::string(prompt::system_prompt()) + "\n\n" + prompt::user_message(req));
  EXPECT_EQ(c.cli->remembered_effort("gpt-x"), 0u);
}

TEST(CodexCli, Attempts) {
  struct Row {
    std::string model;
    std::vector<std::string> types;
    std::vector<std::string> efforts;
    std::function<void(const Events&)> check;
  };
  const std::string long_text(1000, 'z');
  Codex c;
  c.tools.scenarios(
      {{"codex",
        {{"by-event/none", {{"steps", {reasoning(), failed("Reasoning EFFORT 'none' is not supported")}}}},
         {"by-event", {{"steps", {reasoning(), agent("<translation>ok</translation>"), usage(1, 2), usage(3, 4)}}}},
         {"by-stderr/none", {{"steps", Json::array()}, {"stderr", "unsupported value for reasoning\n"}, {"exit", 1}}},
         {"by-stderr", {{"steps", {agent("<translation>ok</translation>")}}}},
         {"after-text", {{"steps", {agent("<translation>x"), failed("reasoning effort not supported")}}}},
         {"growing",
          {{"steps",
            {agent("<translation>A"), agent("<translation>A"), {{"delay_ms", 100}}, agent("<translation>AB</translation>"),
             reasoning()}}}},
         {"blank", {{"steps", {agent("  \n")}}}},
         {"refuses-all", {{"steps", {failed("reasoning effort unsupported")}}}},
         {"exit-nonzero", {{"steps", {agent("<translation>ok</translation>")}}, {"exit", 3}}},
         {"error-event", {{"steps", {{{"json", {{"type", "error"}, {"message", "You must log in first"}}}}}}}},
         // What the tool prints when its connection drops: it retries, then answers or gives up.
         {"reconnects",
          {{"steps",
            {reconnecting(1), reconnecting(2), {{"delay_ms", 50}}, agent("<translation>ok</translation>"), usage(1, 2)}}}},
         {"reconnects-then-fails",
          {{"steps",
            {reconnecting(1), reconnecting(2), failed("stream disconnected before completion: error sending request")}}}},
         {"long-failure", {{"steps", {failed(long_text + " 14290")}}}},
         {"stderr-flood", {{"steps", Json::array()}, {"stderr_bytes", 300000}, {"exit", 1}}},
         {"bad-lines",
          {{"steps",
            {{{"line", "not json"}},
             {{"json", {{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", 5}}}}}},
             {{"json", {{"type", "item.completed"}, {"item", {{"type", "error"}, {"message", "minor"}}}}}},
             {{"json", {{"type", "turn.completed"}, {"usage", {{"input_tokens", -1}, {"output_tokens", "x"}}}}}},
             agent("<translation>ok</translation>")}}}}}}});
  const std::vector<Row> rows = {
      // Each attempt that reasons before its text says so.
      {"by-event",
       {"started", "thinking", "thinking", "delta", "done"},
       {"none", "minimal"},
       [&](const Events& e) {
         EXPECT_TRUE(e.done().timing.thought);
         EXPECT_EQ(e.done().timing.tokens.input, 3u);
         EXPECT_EQ(e.done().timing.tokens.output, 4u);
         EXPECT_EQ(c.cli->remembered_effort("by-event"), 1u);
       }},
      {"by-stderr", {"started", "delta", "done"}, {"none", "minimal"}, nullptr},
      {"after-text",
       {"started", "delta", "error"},
       {"none"},
       [](const Events& e) {
         EXPECT_EQ(e.error().kind, ErrorKind::Cli);
         EXPECT_EQ(e.error().message, "reasoning effort not supported");
       }},
      {"growing",
       {"started", "delta", "delta", "done"},
       {"none"},
       [](const Events& e) {
         EXPECT_EQ(std::get<cc::Delta>(e.list[1]).sections.translation, "A");
         EXPECT_EQ(e.done().sections.translation, "AB");
         EXPECT_TRUE(e.done().timing.thought);  // reasoning after text: no event, but the flag is set
       }},
      {"blank",
       {"started", "delta", "error"},
       {"none"},
       [](const Events& e) {
         EXPECT_EQ(e.error().kind, ErrorKind::Cli);
         EXPECT_EQ(e.error().message, "Codex returned no text");
       }},
      {"refuses-all",
       {"started", "error"},
       {"none", "minimal", "low"},
       [&](const Events& e) {
         EXPECT_EQ(e.error().message, "The model rejected every reasoning effort");
         EXPECT_FALSE(c.cli->remembered_effort("refuses-all"));
       }},
      {"exit-nonzero", {"started", "delta", "done"}, {"none"}, nullptr},
      {"error-event",
       {"started", "error"},
       {"none"},
       [](const Events& e) { EXPECT_EQ(e.error().kind, ErrorKind::NotLoggedIn); }},
      {"reconnects", {"started", "delta", "done"}, {"none"}, nullptr},
      {"reconnects-then-fails",
       {"started", "error"},
       {"none"},
       [](const Events& e) {
         EXPECT_EQ(e.error().kind, ErrorKind::Network);
         EXPECT_EQ(e.error().message, "stream disconnected before completion: error sending request");
       }},
      {"long-failure",
       {"started", "error"},
       {"none"},
       [](const Events& e) {
         EXPECT_EQ(e.error().kind, ErrorKind::RateLimited);
         EXPECT_EQ(e.error().message, std::string(300, 'z'));
       }},
      {"stderr-flood",
       {"started", "error"},
       {"none"},
       [](const Events& e) { EXPECT_EQ(e.error().message, std::string(300, 'x')); }},
      {"bad-lines",
       {"started", "delta", "done"},
       {"none"},
       [](const Events& e) { EXPECT_FALSE(e.done().timing.tokens.input); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.model);
    auto events = c.run(row.model);
    EXPECT_EQ(events.types(), row.types);
    std::vector<std::string> want;
    for (auto& e : row.efforts) want.push_back(effort_arg(e));
    EXPECT_EQ(c.efforts_tried(row.model), want);
    if (row.check && events.types() == row.types) row.check(events);
  }
  // The remembered effort is where the next request starts.
  c.run("by-event");
  EXPECT_EQ(c.efforts_tried("by-event").back(), effort_arg("minimal"));
  EXPECT_EQ(c.efforts_tried("by-event").size(), 3u);
}

TEST(CodexCli, CancelDeadlineAndBadInput) {
  codex::Durations d;
  d.answer = std::chrono::milliseconds(400);
  Codex c(d);
  Json table = {
      {"silent", {{"steps", Json::array()}, {"hang", true}}},
      {"deaf", {{"read_stdin", false}, {"steps", Json::array()}, {"hang", true}}},
      {"closes-early", {{"steps", Json::array({{{"close_stdout", true}}})}, {"hang", true}}},
  };
  c.tools.scenarios({{"codex", table}});
  const auto start = std::chrono::steady_clock::now();
  for (const char* model : {"silent", "deaf", "closes-early"}) {
    SCOPED_TRACE(model);
    auto e = c.run(model, std::string(model) == "deaf" ? std::string(300000, 'x') : "x");
    EXPECT_EQ(e.types(), (std::vector<std::string>{"started", "error"}));
    EXPECT_EQ(e.error().kind, ErrorKind::Timeout);
    EXPECT_EQ(e.error().message, "Codex did not answer in time");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, sorvane::testing::scaled(std::chrono::seconds(6)));

  // A cancel mid-answer kills the tool.
  Codex slow;
  Json slow_steps = Json::array({agent("<translation>part"), {{"delay_ms", 60000}}});
  slow.tools.scenarios({{"codex", {{"slow", {{"steps", slow_steps}}}}}});
  auto [sender, receiver] = provider::cancel_channel();
  std::optional<provider::CancelSender> held(std::move(sender));
  Events e;
  pid_t pid = 0;
  prompt::TranslateRequest req;
  slow.cli->translate(
      "slow", req,
      [&](cc::TranslateEvent ev) {
        if (std::holds_alternative<cc::Delta>(ev)) {
          pid = slow.tools.runs().at(0)["pid"].get<pid_t>();
          std::thread([&held] { held->fire(); }).detach();
        }
        e.list.push_back(std::move(ev));
      },
      receiver);
  EXPECT_EQ(e.types(), (std::vector<std::string>{"started", "delta", "error"}));
  EXPECT_EQ(e.error().kind, ErrorKind::Cancelled);
  ASSERT_NE(pid, 0);
  EXPECT_FALSE(alive(pid));

  // A model name that could be read as an option never reaches the command line.
  auto bad = c.run("--model=x");
  EXPECT_EQ(bad.types(), (std::vector<std::string>{"error"}));
  EXPECT_EQ(bad.error().message, "invalid model name: --model=x");
}

TEST(CodexCli, AnEndlessAnswerStopsTheTool) {
  // Without the bound this runs into the answer limit and ends as a time-out.
  codex::Durations d;
  d.answer = std::chrono::seconds(20);
  Codex c(d);
  c.tools.scenarios({{"codex", {{"endless", {{"steps", {{{"endless_text", std::string(4096, 'a')}}}}}}}}});
  const auto t0 = std::chrono::steady_clock::now();
  auto e = c.run("endless");
  ASSERT_EQ(e.types().back(), "error");
  EXPECT_EQ(e.error().kind, ErrorKind::Cli);
  EXPECT_EQ(e.error().message, "The answer grew past 256 KiB and was stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, sorvane::testing::scaled(std::chrono::seconds(10)));
  ASSERT_EQ(c.tools.runs().size(), 1u);
  const auto pid = c.tools.runs()[0]["pid"].get<pid_t>();
  EXPECT_TRUE(eventually([&] { return !alive(pid); }));
}

TEST(CodexCli, AToolThatGaveUpReconnectingEndsTheRequestAsANetworkError) {
  // The tool goes on waiting for the network without failing the turn or
  // exiting: without this the request runs into the answer limit as a time-out.
  codex::Durations d;
  d.answer = std::chrono::seconds(30);
  Codex c(d);
  Json offline = Json::array();
  std::ifstream replay(std::filesystem::path(SORVANE_FIXTURES) / "codex-offline" / "offline-run.jsonl");
  for (std::string line; std::getline(replay, line);) offline.push_back(Json::parse(line));
  const std::string waiting = "Reconnecting... waiting for network (Connection failed: error sending request)";
  c.tools.scenarios(
      {{"codex",
        {// What the tool printed offline, with its own delays: the fifth of five numbered reconnects ends it.
         {"offline", {{"steps", offline}, {"hang", true}}},
         // A tool that does not number its reconnects.
         {"unnumbered",
          {{"steps", {{{"json", {{"type", "thread.started"}}}}, {{"json", {{"type", "error"}, {"message", waiting}}}}}},
           {"hang", true}}}}}});
  const std::string used_up =
      "Reconnecting... 5/5 (stream disconnected before completion: failed to lookup address information: Name does "
      "not resolve)";
  for (const auto& [model, message] : {std::pair{"offline", used_up}, std::pair{"unnumbered", waiting}}) {
    SCOPED_TRACE(model);
    const auto runs_before = c.tools.runs().size();
    auto e = c.run(model);
    ASSERT_EQ(e.types(), (std::vector<std::string>{"started", "error"}));
    EXPECT_EQ(e.error().kind, ErrorKind::Network);
    EXPECT_EQ(e.error().message, message);
    ASSERT_EQ(c.tools.runs().size(), runs_before + 1);
    const auto pid = c.tools.runs().back()["pid"].get<pid_t>();
    EXPECT_TRUE(eventually([&] { return !alive(pid); }));
  }
}

TEST(CodexCli, ReadsEventsAndClassifies) {
  using codex::read_event;
  EXPECT_EQ(read_event(Json{{"type", "error"}}), codex::CodexEvent(codex::Failed{"Codex error"}));
  EXPECT_EQ(read_event(Json{{"type", "error"}, {"message", ""}}), codex::CodexEvent(codex::Failed{""}));
  EXPECT_EQ(read_event(Json{{"type", "turn.failed"}}), codex::CodexEvent(codex::Failed{"The request failed"}));
  EXPECT_EQ(read_event(Json{{"type", "item.updated"}, {"item", {{"type", "error"}}}}),
            codex::CodexEvent(codex::ItemError{""}));
  EXPECT_FALSE(read_event(Json{{"type", "item.updated"}, {"item", {{"type", "agent_message"}, {"text", ""}}}}));
  EXPECT_FALSE(read_event(Json{{"type", 3}}));
  EXPECT_FALSE(read_event(Json{{"type", "thread.started"}}));
  // The tool's reconnect notice is progress, not the end of the turn, until it gives up reconnecting.
  for (const auto& [message, progress] : std::vector<std::pair<std::string, bool>>{
           {"Reconnecting... 2/5 (timeout)", true},
           {"Reconnecting... 5/x (timeout)", true},
           {"Reconnecting... 5/5 (timeout)", false},
           {"Reconnecting... 6/5", false},
           {"Reconnecting... waiting for network (Connection failed)", false}}) {
    EXPECT_EQ(read_event(Json{{"type", "error"}, {"message", message}}),
              progress ? codex::CodexEvent(codex::ItemError{message}) : codex::CodexEvent(codex::Failed{message}))
        << message;
  }

  struct Row {
    std::string text;
    ErrorKind kind;
  };
  for (const auto& row : std::vector<Row>{{"Please LOG IN again; third party client", ErrorKind::Blocked},
                                          {"HTTP 401 Unauthorized", ErrorKind::NotLoggedIn},
                                          {"Quota exceeded", ErrorKind::RateLimited},
                                          {"failed to connect to api", ErrorKind::Network},
                                          {"stream disconnected before completion", ErrorKind::Network},
                                          {"something else", ErrorKind::Cli}}) {
    EXPECT_EQ(codex::classify(row.text).first, row.kind) << row.text;
  }
  EXPECT_EQ(codex::classify(std::string(400, 'a')).second.size(), 300u);
  // Invalid bytes count one each, and are replaced.
  EXPECT_EQ(codex::classify(std::string(400, '\xc3')).second, [] {
    std::string replaced;
    for (int i = 0; i < 300; ++i) replaced += "\uFFFD";
    return replaced;
  }());
  EXPECT_EQ(codex::classify("日本語").second, "日本語");
  EXPECT_TRUE(codex::rejects_effort("Unsupported REASONING value"));
  EXPECT_FALSE(codex::rejects_effort("effort unsupported"));
}

TEST(CodexTool, FindsTheToolAndItsInstallPlace) {
  FakeTools tools;
  auto a = tools.root() / "a";
  std::filesystem::create_directories(a / "codex");  // a folder is passed over
  auto b = tools.root() / "b";
  tools.link("codex", b);
  const std::string home = (tools.root() / "home").string();
  const std::string data = (tools.root() / "data").string();
  tools.link("codex", tools.root() / "data" / "Sorvane" / "tools");
  tools.link("codex", tools.root() / "home" / ".local" / "share" / "Sorvane" / "tools");
  auto local = tools.root() / "local";
  tools.link("codex", local / "OpenAI" / "Codex" / "bin" / "1.0");

  struct Row {
    std::optional<std::string> path, xdg, home, local;
    std::optional<std::filesystem::path> want;
  };
  const std::vector<Row> rows = {
      {a.string() + ":" + b.string(), data, home, std::nullopt, b / "codex"},
      {"relative:" + a.string(), data, home, std::nullopt, tools.root() / "data/Sorvane/tools/codex"},
      {a.string(), std::nullopt, home, std::nullopt, tools.root() / "home/.local/share/Sorvane/tools/codex"},
      {a.string(), "", home, std::nullopt, tools.root() / "home/.local/share/Sorvane/tools/codex"},
      {a.string(), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {a.string(), std::nullopt, std::nullopt, local.string(), local / "OpenAI/Codex/bin/1.0/codex"},
  };
  for (const auto& row : rows) {
    ScopedEnv env;
    env.set("PATH", row.path).set("XDG_DATA_HOME", row.xdg).set("HOME", row.home).set("LOCALAPPDATA", row.local);
    EXPECT_EQ(codex::find_codex(), row.want) << row.path.value_or("-");
  }
  ScopedEnv env;
  env.set("XDG_DATA_HOME", std::nullopt).set("HOME", "/home/u");
  EXPECT_EQ(codex::installed_path(), std::filesystem::path("/home/u/.local/share/Sorvane/tools/codex"));
  env.set("HOME", std::nullopt);
  EXPECT_FALSE(codex::installed_path());
  env.set("XDG_DATA_HOME", "/x");
  EXPECT_EQ(codex::installed_path(), std::filesystem::path("/x/Sorvane/tools/codex"));
}

TEST(CodexTool, Status) {
  struct Row {
    Json scenarios;
    std::optional<std::string> version;
    std::optional<bool> logged_in;
    std::size_t runs;
  };
  const std::string warning = "WARNING: proceeding, even though we could not update PATH\n";
  const std::vector<Row> rows = {
      {Json::object(), "codex-cli 0.50.0", true, 2},
      {{{"login status", {{"stderr", "Logged in using ChatGPT\n"}}}}, "codex-cli 0.50.0", true, 2},
      {{{"login status", {{"stderr", "Logged in using an API key - sk-proj-***ABCDE\n"}}}}, "codex-cli 0.50.0", true, 2},
      {{{"login status", {{"stdout", "Logged in using an access token\n"}}}}, "codex-cli 0.50.0", true, 2},
      {{{"login status", {{"stderr", "Not logged in\n"}, {"exit", 1}}}}, "codex-cli 0.50.0", false, 2},
      {{{"login status", {{"stdout", "Not logged in\n"}, {"exit", 1}}}}, "codex-cli 0.50.0", false, 2},
      {{{"login status", {{"stderr", "Error: the configuration is broken\n"}, {"exit", 1}}}}, "codex-cli 0.50.0",
       std::nullopt, 2},
      {{{"login status", {{"stdout", "CHATGPT"}, {"stderr", "x"}}}}, "codex-cli 0.50.0", true, 2},
      {{{"login status", {{"stdout", "something else"}}}}, "codex-cli 0.50.0", false, 2},
      // A warning on standard error is not part of the version.
      {{{"--version", {{"stdout", "codex-cli 0.171.0\n"}, {"stderr", warning}}}}, "codex-cli 0.171.0", true, 2},
      {{{"--version", {{"stdout", "boom"}, {"exit", 2}}}}, std::nullopt, std::nullopt, 1},
  };
  for (const auto& row : rows) {
    FakeTools tools;
    auto path = tools.link("codex");
    tools.scenarios({{"codex", row.scenarios}});
    auto s = codex::status();
    EXPECT_EQ(s.path, path.string());
    EXPECT_EQ(s.version, row.version);
    EXPECT_EQ(s.logged_in, row.logged_in);
    EXPECT_EQ(tools.runs().size(), row.runs);
  }
  {
    FakeTools tools;
    tools.scenarios({{"codex", {{"--version", {{"hang", true}}}}}});
    tools.link("codex");
    auto s = codex::status(std::chrono::milliseconds(300));
    EXPECT_TRUE(s.path);
    EXPECT_FALSE(s.version);
    auto timed = codex::run(tools.bin() / "codex", {"--version"}, std::chrono::milliseconds(300));
    EXPECT_EQ(timed, std::unexpected(std::string("timed out")));
  }
  FakeTools none;
  EXPECT_EQ(codex::to_json(codex::status()).dump(), R"({"path":null,"version":null,"loggedIn":null})");
  EXPECT_TRUE(none.runs().empty());
}

TEST(Router, CommandLineToolsThatAreMissing) {
  FakeTools tools;  // nothing linked: neither tool is found
  auto router = provider::Router::create(cc::ClaudeCli::create(tools.root() / "c", "sonnet"), tools.root() / "x");
  ASSERT_TRUE(router.has_value());
  std::vector<cc::TranslateEvent> events;
  (*router)->translate({}, {provider::ClaudeRoute{}, provider::CodexRoute{"c"}}, 1,
                    [&](cc::TranslateEvent e) { events.push_back(std::move(e)); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<cc::Error>(events[0]).kind, ErrorKind::NotInstalled);
  EXPECT_EQ(std::get<cc::Error>(events[0]).message, "Codex is not installed");
  EXPECT_EQ(std::get<cc::Error>(events[0]).provider, "codex");
}
