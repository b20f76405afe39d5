// Window-title context, thread detection, chat apps and help pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pipeline/chat_apps.hpp"
#include "pipeline/context.hpp"
#include "shell/settings.hpp"
#include "pipeline/threads.hpp"

using namespace sorvane;
using context::ChatApp;
using context::Context;

namespace {
Context ctx(ChatApp app, std::string conversation, std::optional<std::string> workspace = std::nullopt,
            std::optional<std::string> organisation = std::nullopt) {
  return Context{app, std::move(conversation), std::move(workspace), std::move(organisation)};
}
}  // namespace

TEST(WindowTitle, Table) {
  struct Case {
    const char* program;
    std::string title;
    Context expected;
  };
  const Case cases[] = {
      {"slack", "general (Channel) - Acme - Slack", ctx(ChatApp::Slack, "general", "Acme")},
      {"slack", "Alice", ctx(ChatApp::Slack, "Alice")},
      {"Slack.EXE", "Alice - Acme", ctx(ChatApp::Slack, "Alice", "Acme")},
      {"slack", "dev (a) (b) - Acme - Slack", ctx(ChatApp::Slack, "dev (a)", "Acme")},
      {"slack", "(x) - W", ctx(ChatApp::Slack, "(x)", "W")},
      {"chrome", "random - Acme - Slack - Google Chrome", ctx(ChatApp::Slack, "random", "Acme")},
      {"firefox", "Chat | Bob | Microsoft Teams \u2014 Mozilla Firefox", ctx(ChatApp::Teams, "Bob")},
      {"msedge", "Chat | Bob | Microsoft Teams - Microsoft\u200b Edge", ctx(ChatApp::Teams, "Bob")},
      {"microsoft-edge", "Chat | Bob | Microsoft Teams - Microsoft Edge", ctx(ChatApp::Teams, "Bob")},
      {"brave", "x - W - Slack - Brave", ctx(ChatApp::Slack, "x", "W")},
      {"chromium", "Inbox - Chromium", ctx(ChatApp::Other, "Inbox")},
      {"chrome", "Inbox - Google Chrome", ctx(ChatApp::Other, "Inbox")},
      // Only the first matching browser suffix is removed.
      {"chrome", "a - Slack - Chromium - Google Chrome", ctx(ChatApp::Other, "a - Slack - Chromium")},
      {"ms-teams", "Chat | Bob | Contoso | bob@contoso.com | Microsoft Teams",
       ctx(ChatApp::Teams, "Bob", std::nullopt, "Contoso")},
      {"teams", "General | Team A | Channel X | Contoso | Microsoft Teams",
       ctx(ChatApp::Teams, "Channel X", "Team A", "Contoso")},
      {"teams", "Chat |  | Microsoft Teams", ctx(ChatApp::Teams, "")},
      {"teams-for-linux", "Microsoft Teams", ctx(ChatApp::Teams, "")},
      {"code", "  notes.txt - Editor  ", ctx(ChatApp::Other, "notes.txt - Editor")},
      {"code", "general - Acme - Slack", ctx(ChatApp::Other, "general - Acme - Slack")},
      {"", "", ctx(ChatApp::Other, "")},
      {"\xff\xfe", "\xff title", ctx(ChatApp::Other, "\xff title")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(context::parse_title(c.program, c.title), c.expected) << c.program << " | " << c.title;
  }
}

TEST(WindowTitle, ExeStem) {
  EXPECT_EQ(context::exe_stem("Slack.EXE"), "Slack");
  EXPECT_EQ(context::exe_stem("Teams.exe"), "Teams");
  EXPECT_EQ(context::exe_stem("slack"), "slack");
  EXPECT_EQ(context::exe_stem(""), "");
  EXPECT_EQ(nlohmann::json(ChatApp::Teams), "teams");
}

TEST(Threads, TrigramsAndIdentifiers) {
  EXPECT_EQ(threads::trigrams("Ab, c!"), (std::unordered_set<std::string>{"abc"}));
  EXPECT_TRUE(threads::trigrams("ab").empty());
  EXPECT_EQ(threads::trigrams("ÀBÇ"), (std::unordered_set<std::string>{"àbç"}));
  EXPECT_EQ(threads::trigrams("日本語です").size(), 3u);
  EXPECT_EQ(threads::identifiers("see #4521, ABC-1234 and PR-12 on 2024-05-01, x123, -#99-"),
            (std::unordered_set<std::string>{"4521", "abc-1234", "2024-05-01", "x123"}));
  EXPECT_TRUE(threads::identifiers("a12 #12 123").empty());
}

TEST(Threads, Detect) {
  using threads::Candidate;
  using threads::Confidence;
  const std::int64_t now = 100'000'000'000;
  const std::int64_t hours3 = now - 3 * 3'600'000;
  const std::int64_t min10 = now - 600'000;
  EXPECT_EQ(threads::detect("hello", {}, now), std::nullopt);

  // 40 % of "abcdefg"'s five trigrams shared (abc, bcd), active 3 hours ago: High.
  EXPECT_EQ(threads::detect("abcdefg", {{7, "xx abcd yy", hours3}}, now), std::pair(std::int64_t{7}, Confidence::High));
  // Equal best scores: Low, the first in input order wins.
  EXPECT_EQ(threads::detect("abcdefg", {{1, "abcd", hours3}, {2, "abcd", hours3}}, now),
            std::pair(std::int64_t{1}, Confidence::Low));
  // A shared identifier, written with and without "#", on a two-character text.
  EXPECT_EQ(threads::detect("#4521", {{3, "about 4521", hours3}, {4, "zz", hours3}}, now),
            std::pair(std::int64_t{3}, Confidence::High));
  // Recent but unrelated: 0.15 gives Low.
  EXPECT_EQ(threads::detect("xyz", {{5, "nothing", min10}}, now), std::pair(std::int64_t{5}, Confidence::Low));
  // A clock that went backwards counts as recent.
  EXPECT_EQ(threads::detect("xyz", {{5, "nothing", now + 5000}}, now), std::pair(std::int64_t{5}, Confidence::Low));
  // Old and barely related: absent.
  EXPECT_EQ(threads::detect("abcdefghijklmnop", {{6, "abc", hours3}, {8, "", now - 7'200'001}}, now), std::nullopt);
  // Within two hours: 0.05 only.
  EXPECT_EQ(threads::detect("xyz", {{9, "", now - 7'200'000}}, now), std::nullopt);
  // Extreme times do not overflow.
  EXPECT_NO_FATAL_FAILURE(threads::detect("x", {{1, "", INT64_MIN}, {2, "", INT64_MAX}}, INT64_MAX));
}

namespace {
struct FakeDesktop {
  std::set<std::string> registered;
  std::vector<std::string> opened;
  std::optional<std::string> open_error;
  chat_apps::Desktop desktop() {
    return {[this](std::string_view s) { return registered.contains(std::string(s)); },
            [this](std::string_view uri, lang::Lang) -> std::expected<void, std::string> {
              if (open_error) return std::unexpected(*open_error);
              opened.emplace_back(uri);
              return {};
            }};
  }
};

std::shared_ptr<settings::SettingsStore> store_with_language(const std::string& language) {
  auto dir = std::filesystem::temp_directory_path() / ("pipeline-chat-" + std::to_string(::getpid()) + language);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "settings.json") << R"({"language":")" << language << R"("})";
  return settings::SettingsStore::load(dir / "settings.json");
}
}  // namespace

TEST(ChatApps, InstalledAndOpen) {
  FakeDesktop d;
  d.registered = {"slack"};
  EXPECT_EQ(*chat_apps::chat_apps_installed(d.desktop()), nlohmann::json::parse(R"(["slack"])"));
  d.registered = {"slack", "msteams"};
  EXPECT_EQ(*chat_apps::chat_apps_installed(d.desktop()), nlohmann::json::parse(R"(["teams","slack"])"));

  d.registered = {"slack"};
  auto vi = store_with_language("vi");
  auto ja = store_with_language("ja");
  ASSERT_EQ(ja->language(), lang::Lang::Ja);
  EXPECT_EQ(chat_apps::open_chat_app(*vi, chat_apps::ChatApp::Teams, d.desktop()).error(),
            "Chưa cài ứng dụng này trên máy");
  EXPECT_EQ(chat_apps::open_chat_app(*ja, chat_apps::ChatApp::Teams, d.desktop()).error(),
            "このアプリはインストールされていません");
  EXPECT_TRUE(chat_apps::open_chat_app(*vi, chat_apps::ChatApp::Slack, d.desktop()));
  EXPECT_EQ(d.opened, (std::vector<std::string>{"slack://open"}));
  d.open_error = "Không mở được (No such file or directory)";
  EXPECT_EQ(chat_apps::open_chat_app(*vi, chat_apps::ChatApp::Slack, d.desktop()).error(), *d.open_error);
}

TEST(ChatApps, HelpPages) {
  FakeDesktop d;
  auto vi = store_with_language("vi");
  auto ja = store_with_language("ja");
  ASSERT_TRUE(chat_apps::open_help_page(*ja, chat_apps::HelpPage::Privacy, d.desktop()));
  ASSERT_TRUE(chat_apps::open_help_page(*vi, chat_apps::HelpPage::Privacy, d.desktop()));
  ASSERT_TRUE(chat_apps::open_help_page(*ja, chat_apps::HelpPage::Support, d.desktop()));
  ASSERT_EQ(d.opened.size(), 3u);
  EXPECT_TRUE(d.opened[0].ends_with("/privacy?lang=ja"));
  EXPECT_TRUE(d.opened[1].ends_with("/privacy"));
  EXPECT_TRUE(d.opened[2].ends_with("/support"));
  const std::pair<const char*, const char*> paths[] = {
      {"claude_code", "/docs/en/setup"}, {"codex_cli", "/codex/cli"},  {"anthropic_keys", "/settings/keys"},
      {"openai_keys", "/api-keys"},      {"gemini_keys", "/apikey"},   {"openrouter_keys", "/keys"},
  };
  for (auto [name, path] : paths) {
    auto page = nlohmann::json(name).get<chat_apps::HelpPage>();
    const auto a = chat_apps::address(page, lang::Lang::Ja);
    EXPECT_TRUE(a.starts_with("https://") && a.ends_with(path)) << a;
  }
  EXPECT_THROW(nlohmann::json("faq").get<chat_apps::HelpPage>(), nlohmann::json::exception);
  // The open command's argument: the two apps that can be opened, by their exact names.
  EXPECT_EQ(nlohmann::json("slack").get<chat_apps::OpenableApp>().app, ChatApp::Slack);
  EXPECT_THROW(nlohmann::json("Teams").get<chat_apps::OpenableApp>(), nlohmann::json::exception);
  EXPECT_THROW(nlohmann::json("other").get<chat_apps::OpenableApp>(), nlohmann::json::exception);
  EXPECT_THROW(nlohmann::json(1).get<chat_apps::OpenableApp>(), nlohmann::json::exception);
}

