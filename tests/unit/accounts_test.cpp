// Tool status and tool sign-in with the fake "claude" and "codex".
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <future>

#include "accounts/login.hpp"
#include "accounts/opened_page.hpp"
#include "accounts/status.hpp"
#include "accounts/telemetry_hooks.hpp"
#include "framework/app.hpp"
#include "provider/claude_cli.hpp"
#include "provider/codex_cli.hpp"
#include "provider_tools.hpp"
#include "shell_support.hpp"
#include "slowdown.hpp"

namespace sorvane {
namespace {

using nlohmann::json;
using testing::FakeTools;
using namespace std::chrono_literals;
namespace cc = provider::claude_cli;

TEST(Account, StringOrOneMemberObject) {
  struct Case {
    json value;
    std::optional<accounts::Account> expected;
  };
  const std::vector<Case> cases = {
      {"claude", accounts::Account::Claude},
      {"codex", accounts::Account::Codex},
      {{{"codex", nullptr}}, accounts::Account::Codex},
      {"Claude", std::nullopt},
      {{{"claude", 1}}, std::nullopt},
      {json::object(), std::nullopt},
      {{{"claude", nullptr}, {"codex", nullptr}}, std::nullopt},
      {5, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<accounts::Account> got;
    try {
      got = c.value.get<accounts::Account>();
    } catch (const json::exception&) {
    }
    EXPECT_EQ(got, c.expected) << c.value.dump();
  }
}

TEST(ToolStatus, ClaudeVersionsAndSignedInStates) {
  struct Case {
    const char* name;
    json scenarios;
    std::string account;  // to_json of the account status
    std::string claude;   // to_json of the claude_status command, path left out
  };
  const std::vector<Case> cases = {
      {"signed in", json::object(), R"j({"installed":true,"version":"2.1.0 (Claude Code)","loggedIn":true})j",
       R"j({"version":"2.1.0 (Claude Code)","error":null,"loggedIn":true})j"},
      {"blank version", {{"--version", {{"stdout", " \n"}}}}, R"j({"installed":true,"version":"","loggedIn":true})j",
       R"j({"version":"","error":null,"loggedIn":true})j"},
      {"loggedIn not a boolean", {{"auth status", {{"stdout", R"j({"loggedIn":"yes"})j"}}}},
       R"j({"installed":true,"version":"2.1.0 (Claude Code)","loggedIn":null})j",
       R"j({"version":"2.1.0 (Claude Code)","error":null,"loggedIn":null})j"},
      {"not JSON", {{"auth status", {{"stdout", "Logged in"}}}},
       R"j({"installed":true,"version":"2.1.0 (Claude Code)","loggedIn":null})j",
       R"j({"version":"2.1.0 (Claude Code)","error":null,"loggedIn":null})j"},
      {"false with exit 1", {{"auth status", {{"stdout", R"j({"loggedIn": false})j"}, {"exit", 1}}}},
       R"j({"installed":true,"version":"2.1.0 (Claude Code)","loggedIn":false})j",
       R"j({"version":"2.1.0 (Claude Code)","error":null,"loggedIn":false})j"},
      {"version fails", {{"--version", {{"stdout", ""}, {"stderr", "  broken install\n"}, {"exit", 1}}}},
       R"j({"installed":false,"version":null,"loggedIn":null})j",
       R"j({"version":null,"error":"broken install","loggedIn":null})j"},
  };
  for (const auto& c : cases) {
    FakeTools tools;
    const auto exe = tools.link("claude");
    tools.scenarios({{"claude", c.scenarios}});
    EXPECT_EQ(accounts::to_json(accounts::claude_status(exe)).dump(), c.account) << c.name;
    auto status = accounts::to_json(accounts::claude_tool_status(exe));
    EXPECT_EQ(status["path"], exe.string());
    status.erase("path");
    EXPECT_EQ(status.dump(), c.claude) << c.name;
    if (std::string(c.name) == "version fails") {
      // The status run is not attempted without a version.
      for (const auto& run : tools.runs()) EXPECT_EQ(run["argv"], json::array({"--version"}));
    }
  }
}

TEST(ToolStatus, HangsAreCutOffAndMissingToolsAreNotInstalled) {
  FakeTools tools;
  const auto exe = tools.link("claude");
  tools.scenarios({{"claude", {{"--version", {{"hang", true}}}}}});
  const auto t0 = std::chrono::steady_clock::now();
  auto status = accounts::claude_tool_status(exe, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, sorvane::testing::scaled(5s));
  EXPECT_EQ(status.error, exe.string() + " --version did not finish in 0.3 s");
  EXPECT_EQ(accounts::output(exe, {"--version"}, 300ms), std::unexpected(std::string("timed out")));
  EXPECT_FALSE(accounts::claude_status(exe, 300ms).installed);

  auto missing = accounts::claude_status(tools.root() / "nowhere" / "claude");
  EXPECT_EQ(accounts::to_json(missing).dump(), R"j({"installed":false,"version":null,"loggedIn":null})j");
}

TEST(ToolStatus, AStopEndsTheVersionProbeAtOnce) {
  // The usage numbers' probe of both tools at quit: whichever run hangs ends
  // once the stop comes (each run may take 20 s), its tool killed, and nothing
  // is reported as the tools' versions.
  struct Case {
    const char* tool;
    std::vector<std::string> argv;
  };
  const Case cases[] = {{"claude", {"--version"}}, {"codex", {"--version"}}, {"codex", {"login", "status"}}};
  for (const auto& c : cases) {
    FakeTools tools;
    tools.link("claude");
    tools.link("codex");
    tools.scenarios({{c.tool, {{c.argv.size() == 1 ? c.argv[0] : "login status", {{"hang", true}}}}}});
    std::mutex mutex;
    std::vector<std::string> reported;
    accounts::TelemetryHooks hooks;
    hooks.set_tool_version = [&](std::string_view tool, const std::optional<std::string>&) {
      std::lock_guard lock(mutex);
      reported.emplace_back(tool);
    };
    accounts::set_telemetry(std::move(hooks));
    std::stop_source stop;
    auto probe = std::async(std::launch::async,
                            [&] { return accounts::tool_versions(framework::App::instance(), stop.get_token()); });
    std::optional<json> hung;
    ASSERT_TRUE(testing::eventually([&] {
      for (const auto& run : tools.runs()) {
        if (run["tool"] == c.tool && run["argv"] == json(c.argv)) hung = run;
      }
      return hung.has_value();
    })) << c.tool;
    stop.request_stop();
    ASSERT_EQ(probe.wait_for(testing::scaled(5s)), std::future_status::ready) << c.tool;
    EXPECT_EQ(probe.get(), (std::pair<std::optional<std::string>, std::optional<std::string>>{}));
    EXPECT_FALSE(testing::alive((*hung)["pid"])) << c.tool;
    std::lock_guard lock(mutex);
    EXPECT_EQ(reported, std::vector<std::string>{}) << c.tool;
  }
  accounts::set_telemetry({});
  // A stop asked for before: no tool is started at all.
  FakeTools tools;
  tools.link("claude");
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(accounts::output(tools.bin() / "claude", {"--version"}, 20s, stopped.get_token()),
            std::unexpected(std::string("timed out")));
  EXPECT_EQ(tools.runs(), std::vector<json>{});
}

TEST(ToolStatus, OutputKeepsAtMostOneMebibytePerStream) {
  FakeTools tools;
  const auto exe = tools.link("claude");
  tools.scenarios({{"claude", {{"*", {{"read_stdin", false}, {"stderr_bytes", 3 << 20}, {"steps", json::array()}}}}}});
  auto run = accounts::output(exe, {"-p"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_LE(run->err.size(), std::size_t{1} << 20);
  EXPECT_GT(run->err.size(), std::size_t{1000});
  EXPECT_EQ(run->status, 0);
}

TEST(ToolStatus, AccountStatusRelocatesTheClaudeDriverOnce) {
  FakeTools tools;
  auto claude = cc::ClaudeCli::create(tools.root() / "work", "sonnet");
  const auto before = claude->exe();
  EXPECT_FALSE(accounts::account_status(*claude, accounts::Account::Claude).installed);
  EXPECT_EQ(claude->exe(), before);

  const auto exe = tools.link("claude");
  auto status = accounts::account_status(*claude, accounts::Account::Claude);
  EXPECT_TRUE(status.installed);
  EXPECT_EQ(claude->exe(), exe);

  // The tool goes away: a path that names no file does not replace the driver's.
  std::filesystem::remove(exe);
  EXPECT_FALSE(accounts::account_status(*claude, accounts::Account::Claude).installed);
  EXPECT_EQ(claude->exe(), exe);

  tools.link("codex");
  EXPECT_EQ(accounts::to_json(accounts::account_status(*claude, accounts::Account::Codex)).dump(),
            R"j({"installed":true,"version":"codex-cli 0.50.0","loggedIn":true})j");
}

// The current folder for one scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(ToolLookup, ABareNameIsNeverFoundThroughARelativePathEntry) {
  FakeTools tools;
  const auto here = tools.root() / "here";
  tools.link("claude", here);           // what "" and "." would find
  tools.link("claude", here / "rel");  // what "rel" would find
  // A terminal that runs what it is given (its shell looks a bare name up itself).
  const auto terminal = tools.root() / "terminal" / "x-terminal-emulator";
  shell_test::write_file(terminal, "#!/bin/sh\nshift\nexec \"$@\"\n");
  std::filesystem::permissions(terminal, std::filesystem::perms(0755));
  tools.env().set("PATH", ":.:rel:" + terminal.parent_path().string());
  ScopedCwd cwd(here);

  const auto exe = cc::find_claude();
  ASSERT_EQ(exe, "claude") << "not found: the bare name";
  EXPECT_FALSE(accounts::claude_status(exe).installed);
  EXPECT_EQ(accounts::claude_tool_status(exe).error, "No such file or directory");
  accounts::LoginState state;
  EXPECT_EQ(accounts::sign_in(state, exe, accounts::Account::Claude, [](const nlohmann::ordered_json&) {}),
            std::unexpected(std::string("Could not start the sign-in: No such file or directory")));
  auto claude = cc::ClaudeCli::create(tools.root() / "work", "sonnet");
  EXPECT_EQ(accounts::open_claude_login(*claude), std::unexpected(std::string("No such file or directory")));
  EXPECT_EQ(tools.runs(), std::vector<json>{});
}

TEST(ToolLookup, BothToolsAreFoundOnlyAsProgramsInAbsoluteFolders) {
  // Each PATH holds the tool in a place that must be passed over before the
  // one in `good`; the current folder holds the tool too.
  FakeTools tools;
  namespace fs = std::filesystem;
  const auto here = tools.root() / "here";
  const auto good = tools.root() / "good";
  const auto plain = tools.root() / "plain";  // regular files that may not be run
  for (const char* tool : {"claude", "codex"}) {
    tools.link(tool, here);
    tools.link(tool, here / "rel");
    tools.link(tool, good);
    shell_test::write_file(plain / tool, "#!/bin/sh\n");
    fs::permissions(plain / tool, fs::perms(0644));
  }
  ScopedCwd cwd(here);
  const std::string rows[] = {
      ":" + good.string(),                          // empty: the current folder
      ".:" + good.string(),                         // the current folder
      "rel:" + good.string(),                       // below the current folder
      plain.string() + ":" + good.string(),         // a file that may not be run
      plain.string() + "::rel:" + good.string(),    // all of them
  };
  for (const auto& path : rows) {
    tools.env().set("PATH", path);
    EXPECT_EQ(cc::find_claude(), good / "claude") << path;
    EXPECT_EQ(provider::codex_cli::find_codex(), good / "codex") << path;
  }
}

TEST(ToolLookup, AToolOthersCanChangeIsRefused) {
  FakeTools tools;
  namespace fs = std::filesystem;
  const fs::path fake = fs::path(SORVANE_FIXTURES) / "tools" / "fake-tool";
  // A folder with the given mode holding a copy of the fake (mode `file_mode`) as "claude".
  auto copy_in = [&](const std::string& folder, unsigned folder_mode, unsigned file_mode) {
    const auto dir = tools.root() / folder;
    fs::create_directories(dir);
    fs::copy_file(fake, dir / "claude");
    fs::permissions(dir / "claude", fs::perms(file_mode));
    fs::permissions(dir, fs::perms(folder_mode));
    return dir / "claude";
  };
  const auto open_folder = copy_in("open", 0777, 0755);
  const auto open_file = copy_in("plain", 0755, 0777);
  const auto sticky = copy_in("sticky", 01777, 0755);
  const auto safe = copy_in("safe", 0755, 0755);
  const auto link = tools.root() / "links" / "claude";  // a link in a safe folder to a file in an open one
  fs::create_directories(link.parent_path());
  fs::create_symlink(open_folder, link);
  struct Case {
    fs::path exe;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {safe, std::nullopt},
      {sticky, std::nullopt},
      {open_folder, "refusing to run " + open_folder.string() + ": the folder " + open_folder.parent_path().string() +
                        " can be written by every user"},
      {open_file, "refusing to run " + open_file.string() + ": the file " + open_file.string() +
                      " can be written by every user"},
      {link, "refusing to run " + link.string() + ": the folder " + open_folder.parent_path().string() +
                 " can be written by every user"},
  };
  for (const auto& c : cases) {
    const std::size_t before = tools.runs().size();
    EXPECT_EQ(accounts::claude_tool_status(c.exe).error, c.error) << c.exe;
    EXPECT_EQ(tools.runs().size() > before, !c.error) << c.exe;
    if (c.error) {
      accounts::LoginState state;
      EXPECT_EQ(accounts::sign_in(state, c.exe, accounts::Account::Claude, [](const nlohmann::ordered_json&) {}),
                std::unexpected("Could not start the sign-in: " + *c.error));
    }
  }
}

TEST(SignIn, AddressesLinesAndExitTexts) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> urls = {
      {"Open https://claude.ai/oauth/authorize?code=true&state=x to sign in", "https://claude.ai/oauth/authorize?code=true&state=x"},
      {"go:\thttps://auth.openai.com/oauth?x=1\r\nthen", "https://auth.openai.com/oauth?x=1"},
      {"https://console.anthropic.com/", "https://console.anthropic.com/"},
      {"https://claude.com/x\u00a0more", "https://claude.com/x"},
      {"https://claude.ai", std::nullopt},
      {"https://claude.ai.evil.com/x", std::nullopt},
      {"see https://example.com/ then https://claude.ai/x", std::nullopt},
      {"http://claude.ai/x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : urls) EXPECT_EQ(accounts::sign_in_url(text), expected) << text;

  const std::string long_line(400, 'x');
  const std::vector<std::pair<std::string, std::optional<std::string>>> lines = {
      {"first\n\x1b[32mSigned in\x1b[0m\r\n\n  \n", "Signed in"},
      {"\x1b]0;title\x07" "done\x1b]2;t\x1b\\", "done"},
      {"Error: denied\nPaste code here if prompted > ", "Error: denied"},
      {"a\x1b" "Xb\tc\x01", "abc"},
      {long_line, std::string(300, 'x')},
      {"mail me at someone@example.com", "mail me at <email>"},
      {"", std::nullopt},
      {" \n\t\n", std::nullopt},
      {"unfinished \x1b[", "unfinished"},
  };
  for (const auto& [text, expected] : lines) EXPECT_EQ(accounts::last_line(text), expected) << text;

  EXPECT_EQ(accounts::exit_status_text(1, std::nullopt), "exit status: 1");
  EXPECT_EQ(accounts::exit_status_text(-1, 9), "signal: 9 (SIGKILL)");
}

struct Login {
  FakeTools tools;
  accounts::LoginState state;
  std::mutex mutex;
  std::vector<std::string> messages;
  accounts::LoginTimes times{50ms, 10s, 5s};
  std::filesystem::path browser;

  std::expected<void, std::string> run(accounts::Account account) {
    return accounts::sign_in(state, tools.bin() / "claude", account, [this](const nlohmann::ordered_json& m) {
      std::lock_guard lock(mutex);
      messages.push_back(m.dump());
    }, times, browser);
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex);
    return messages;
  }
};

TEST(SignIn, CodexEndsWithItsExitCode) {
  Login l;
  EXPECT_EQ(l.run(accounts::Account::Codex), std::unexpected(std::string("Codex is not installed")));
  l.tools.link("codex");
  l.tools.scenarios({{"codex", {{"login", {{"steps", {{{"line", "Signed in"}}}}, {"exit", 0}}}}}});
  EXPECT_TRUE(l.run(accounts::Account::Codex));
  EXPECT_EQ(l.tools.runs().back()["argv"], json::array({"login"}));

  l.tools.scenarios({{"codex", {{"login", {{"steps", {{{"line", "Error: access denied"}}, {{"line", ""}}}}, {"exit", 1}}}}}});
  EXPECT_EQ(l.run(accounts::Account::Codex),
            std::unexpected(std::string("The sign-in ended without signing in (exit status: 1): Error: access denied")));
  l.tools.scenarios({{"codex", {{"login", {{"exit", 2}}}}}});
  EXPECT_EQ(l.run(accounts::Account::Codex),
            std::unexpected(std::string("The sign-in ended without signing in (exit status: 2)")));
  EXPECT_TRUE(l.sent().empty());  // no prompt, no message
  EXPECT_FALSE(l.state.child);
  EXPECT_FALSE(l.state.stdin_pipe);
}

TEST(SignIn, ClaudeCodePromptCodeAndSuccessWhileRunning) {
  Login l;
  l.tools.link("claude");
  l.tools.scenarios({{"claude",
                      {{"auth status", {{"stdout", R"j({"loggedIn": false})j"}, {"when_file", "signed-in"},
                                        {"then_stdout", R"j({"loggedIn": true})j"}}},
                       {"auth login", {{"steps", {{{"line", "Visit https://claude.ai/oauth?code=abc&state=s to sign in"}},
                                                  {{"line", "later https://claude.ai/other"}},
                                                  {{"raw", "Paste code here if prompted > "}}}},
                                       {"read_code", true},
                                       {"touch", "signed-in"},
                                       {"hang", true}}}}}});
  EXPECT_EQ(accounts::account_login_code(l.state, "abc"),
            std::unexpected(std::string("no sign-in is waiting for a code")));
  EXPECT_EQ(accounts::account_login_open(l.state, lang::Lang::Vi), std::unexpected(std::string("no sign-in page yet")));

  auto done = std::async(std::launch::async, [&] { return l.run(accounts::Account::Claude); });
  ASSERT_TRUE(testing::eventually([&] { return !l.sent().empty(); }));
  {
    std::lock_guard lock(l.state.url_mutex);
    EXPECT_EQ(l.state.url, "https://claude.ai/oauth?code=abc&state=s");
  }
  auto written = accounts::account_login_code(l.state, "  the-code \n");
  EXPECT_TRUE(written) << written.error();
  auto result = done.get();
  EXPECT_TRUE(result) << result.error();
  EXPECT_EQ(shell_test::read_file(l.tools.root() / "code.txt"), "the-code\n");
  EXPECT_EQ(l.sent(), (std::vector<std::string>{R"j({"kind":"code"})j", R"j({"kind":"said","message":"Code accepted"})j"}));
  // The still-running tool was killed and the state is idle again.
  for (const auto& run : l.tools.runs()) {
    if (run["argv"] == json::array({"auth", "login"})) {
      EXPECT_TRUE(testing::eventually([&] { return !testing::alive(run["pid"]); }));
    }
  }
  EXPECT_FALSE(l.state.child);
  EXPECT_FALSE(l.state.url);
}

TEST(SignIn, OnlyWebAddressesTheToolOpensAreKept) {
  namespace page = accounts::opened_page;
  for (const char* good : {"https://claude.ai/oauth?code=1", "http://localhost:1455/auth"}) {
    EXPECT_TRUE(page::openable(good)) << good;
  }
  for (const char* bad : {"", "https://", "https:///etc/passwd", "file:///etc/passwd", "javascript:alert(1)",
                          "https://a b", "https://a\nb", "HTTPS://x", "ftp://x"}) {
    EXPECT_FALSE(page::openable(bad)) << bad;
  }
  EXPECT_FALSE(page::openable("https://x/" + std::string(9000, 'a')));
  // A kept address is read back whole, and only when it is one: a longer file is not cut to one.
  shell_test::TempDir dir;
  const std::string longest = "https://x/" + std::string(8192 - 10, 'a');
  for (const auto& [kept, read] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {longest, longest}, {longest + "a", std::nullopt}, {"file:///etc/passwd", std::nullopt}}) {
    shell_test::write_file(dir / "page", kept);
    EXPECT_EQ(page::read(dir / "page"), read) << kept.size();
  }
  EXPECT_EQ(page::read(dir / "missing"), std::nullopt);
  // The log names the host alone: no path, query or user part.
  EXPECT_EQ(page::host_of("https://u:p@auth.openai.com:443/oauth?state=s"), "auth.openai.com:443");
  EXPECT_EQ(page::host_of("http://localhost?x"), "localhost");
}

TEST(SignIn, ReopensThePageTheToolOpenedItself) {
  Login l;
  l.tools.link("claude");
  l.browser = SORVANE_LAUNCHER;
  // xdg-open records each address with the BROWSER it was given.
  const auto opened = l.tools.root() / "opened";
  std::ofstream(l.tools.bin() / "xdg-open") << "#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"${BROWSER-unset}\" >> '"
                                           << opened.string() << "'\n";
  std::filesystem::permissions(l.tools.bin() / "xdg-open", std::filesystem::perms::owner_all);
  const auto runtime = l.tools.root() / "run";
  std::filesystem::create_directories(runtime);
  l.tools.env().set("XDG_RUNTIME_DIR", runtime.string());
  l.tools.env().set("BROWSER", "/nonexistent/users-browser");

  const std::string with_callback =
      "https://claude.ai/oauth/authorize?code=true&state=s1&redirect_uri=http%3A%2F%2Flocalhost%3A45454%2Fcallback";
  const std::string printed = "https://claude.ai/oauth/authorize?code=true&state=s2";
  struct Case {
    std::string tool_opens;
    std::string reopened;
  };
  // Only an http(s) address the tool opened is reopened; else the printed one.
  for (const auto& c : {Case{with_callback, with_callback}, Case{"file:///etc/passwd", printed}}) {
    std::filesystem::remove(opened);
    l.tools.scenarios({{"claude",
                        {{"auth status", {{"stdout", R"j({"loggedIn": false})j"}}},
                         {"auth login", {{"steps", {{{"browser", c.tool_opens}},
                                                    {{"line", "If the browser did not open, visit: " + printed}},
                                                    {{"raw", "Paste code here if prompted > "}}}},
                                         {"hang", true}}}}}});
    auto done = std::async(std::launch::async, [&] { return l.run(accounts::Account::Claude); });
    ASSERT_TRUE(testing::eventually([&] { return !l.sent().empty(); }));
    // The tool's own opening went on to the user's browser as before.
    EXPECT_EQ(shell_test::read_file(opened), c.tool_opens + "|/nonexistent/users-browser\n");
    ASSERT_TRUE(accounts::account_login_open(l.state, lang::Lang::Vi));
    const std::string both =
        c.tool_opens + "|/nonexistent/users-browser\n" + c.reopened + "|/nonexistent/users-browser\n";
    EXPECT_TRUE(testing::eventually([&] { return shell_test::read_file(opened) == both; }))
        << shell_test::read_file(opened);
    accounts::account_login_cancel(l.state);
    EXPECT_EQ(done.get(), std::unexpected(std::string("cancelled")));
    // The sign-in's private folder went with it.
    EXPECT_TRUE(std::filesystem::is_empty(runtime));
    std::lock_guard lock(l.mutex);
    l.messages.clear();
  }
}

TEST(SignIn, ThePageGoesOnToAnXdgOpenFoundOnlyInAbsoluteFolders) {
  // A sign-in calls the executable as its browser, which runs xdg-open on the page.
  shell_test::TempDir dir;
  const auto opened = dir / "opened";
  auto fake = [&](const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    shell_test::write_file(folder / "xdg-open",
                           "#!/bin/sh\necho " + name + " \"$1\" >> '" + opened.string() + "'\n");
    ::chmod((folder / "xdg-open").c_str(), 0755);
  };
  fake(dir / "work", "current-folder");
  fake(dir / "work" / "rel", "relative-entry");
  fake(dir / "bin", "absolute-entry");
  const std::string page = "https://claude.ai/oauth/authorize?state=s1";
  struct Case {
    std::string path;
    int status;
    std::string started;
  };
  const Case cases[] = {
      {":" + (dir / "bin").string(), 0, "absolute-entry " + page + "\n"},
      {"rel:" + (dir / "bin").string(), 0, "absolute-entry " + page + "\n"},
      {".:rel:", 127, ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(opened);
    std::vector<std::string> env_store{"PATH=" + c.path, std::string(accounts::opened_page::kFileVar) + "=" +
                                                              (dir / "page").string()};
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = SORVANE_LAUNCHER, arg = page;
    char* argv[] = {exe.data(), arg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, (dir / "work").c_str());
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status) << c.path;
    EXPECT_EQ(shell_test::read_file(opened), c.started) << c.path;
    EXPECT_EQ(shell_test::read_file(dir / "page"), page) << "the page is kept either way";
  }
}

TEST(SignIn, CancelAndTimeLimit) {
  Login l;
  l.tools.link("claude");
  l.tools.scenarios({{"claude",
                      {{"auth status", {{"stdout", R"j({"loggedIn": false})j"}}},
                       {"auth login", {{"steps", {{{"line", "https://example.com/login"}}}}, {"hang", true}}}}}});
  auto done = std::async(std::launch::async, [&] { return l.run(accounts::Account::Claude); });
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard lock(l.state.child_mutex);
    return l.state.child.has_value();
  }));
  EXPECT_EQ(accounts::account_login_open(l.state, lang::Lang::Vi), std::unexpected(std::string("no sign-in page yet")));
  accounts::account_login_cancel(l.state);
  EXPECT_EQ(done.get(), std::unexpected(std::string("cancelled")));
  accounts::account_login_cancel(l.state);  // nothing running: nothing happens

  l.times.limit = 200ms;
  EXPECT_EQ(l.run(accounts::Account::Claude),
            std::unexpected(std::string("The sign-in was not finished in 10 minutes")));
}

TEST(SignIn, QuitEndsItAtOnceAndNoneStartsAfter) {
  // The quit comes while the sign-in asks the tool whether it is signed in,
  // a run that never ends here (it may take 20 s): the sign-in ends at once,
  // its tool killed, and a sign-in asked for later does not start.
  Login l;
  l.tools.link("claude");
  l.times.status_limit = 20s;
  l.tools.scenarios({{"claude", {{"auth status", {{"hang", true}}}, {"auth login", {{"hang", true}}}}}});
  auto done = std::async(std::launch::async, [&] { return l.run(accounts::Account::Claude); });
  std::optional<json> login;
  ASSERT_TRUE(testing::eventually([&] {
    bool asked = false;
    for (const auto& run : l.tools.runs()) {
      if (run["argv"] == json::array({"auth", "login"})) login = run;
      asked = asked || run["argv"] == json::array({"auth", "status"});
    }
    return login && asked;
  }));
  auto finished = std::async(std::launch::async, [&] { accounts::account_login_finish(l.state); });
  ASSERT_EQ(finished.wait_for(testing::scaled(5s)), std::future_status::ready);
  // The sign-in has left its state by now; its thread may still be handing
  // back the answer.
  ASSERT_EQ(done.wait_for(testing::scaled(5s)), std::future_status::ready);
  EXPECT_EQ(done.get(), std::unexpected(std::string("cancelled")));
  EXPECT_FALSE(testing::alive((*login)["pid"]));

  const auto runs = l.tools.runs().size();
  EXPECT_EQ(l.run(accounts::Account::Claude), std::unexpected(std::string("cancelled")));
  EXPECT_EQ(l.tools.runs().size(), runs);
}

TEST(SignIn, CodeChecks) {
  accounts::LoginState state;
  for (const std::string& code : std::vector<std::string>{"", "   ", std::string(1025, 'c'), "a\nb", "a\rb"}) {
    EXPECT_EQ(accounts::account_login_code(state, code), std::unexpected(std::string("invalid code"))) << code.size();
  }
  EXPECT_EQ(accounts::account_login_code(state, std::string(1024, 'c')),
            std::unexpected(std::string("no sign-in is waiting for a code")));
}

}  // namespace
}  // namespace sorvane
