#include "chat_apps.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "settings.hpp"

extern char** environ;

namespace sorvane::chat_apps {

namespace {

struct PageInfo {
  std::string_view name, origin, path;
};

constexpr std::string_view kProductSite = "https://sorvane.com";

constexpr std::array<PageInfo, 8> kPages{{
    {"claude_code", "https://code.claude.com", "/docs/en/setup"},
    {"codex_cli", "https://developers.openai.com", "/codex/cli"},
    {"anthropic_keys", "https://console.anthropic.com", "/settings/keys"},
    {"openai_keys", "https://platform.openai.com", "/api-keys"},
    {"gemini_keys", "https://aistudio.google.com", "/apikey"},
    {"openrouter_keys", "https://openrouter.ai", "/keys"},
    {"privacy", kProductSite, "/privacy"},
    {"support", kProductSite, "/support"},
}};

template <class E, std::size_t N>
E read_variant(const nlohmann::json& j, const std::array<std::string_view, N>& names) {
  if (!j.is_string()) {
    throw nlohmann::json::type_error::create(302, "invalid type: expected a string", &j);
  }
  const auto& s = j.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == s) return static_cast<E>(i);
  }
  std::string expected;
  for (std::size_t i = 0; i < N; ++i) expected += (i ? ", `" : "`") + std::string(names[i]) + "`";
  throw nlohmann::json::other_error::create(501, "unknown variant `" + s + "`, expected one of " + expected, &j);
}

constexpr std::array<std::string_view, 2> kAppNames{"teams", "slack"};

std::array<std::string_view, 8> page_names() {
  std::array<std::string_view, 8> out;
  for (std::size_t i = 0; i < kPages.size(); ++i) out[i] = kPages[i].name;
  return out;
}

bool only_white_space(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
  }
  return true;
}

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::string_view name(ChatApp app) { return kAppNames[static_cast<std::size_t>(app)]; }
std::string_view scheme(ChatApp app) { return app == ChatApp::Teams ? "msteams" : "slack"; }
std::string_view uri(ChatApp app) { return app == ChatApp::Teams ? "msteams:" : "slack://open"; }
std::string_view name(HelpPage page) { return kPages[static_cast<std::size_t>(page)].name; }

std::string address(HelpPage page, lang::Lang language) {
  const auto& p = kPages[static_cast<std::size_t>(page)];
  std::string out = std::string(p.origin) + std::string(p.path);
  if (page == HelpPage::Privacy && language == lang::Lang::Ja) out += "?lang=ja";
  return out;
}

void to_json(nlohmann::json& j, ChatApp app) { j = std::string(name(app)); }
void from_json(const nlohmann::json& j, ChatApp& app) { app = read_variant<ChatApp>(j, kAppNames); }
void to_json(nlohmann::json& j, HelpPage page) { j = std::string(name(page)); }
void from_json(const nlohmann::json& j, HelpPage& page) { page = read_variant<HelpPage>(j, page_names()); }

std::optional<RunResult> run_and_capture(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto args = c_argv(argv);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  RunResult result;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      result.out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool protocol_registered(std::string_view scheme_name, const Runner& run) {
  auto result = run({"xdg-mime", "query", "default", "x-scheme-handler/" + std::string(scheme_name)});
  return result && result->status == 0 && !only_white_space(result->out);
}

std::expected<void, std::string> open_uri(std::string_view target, lang::Lang language) {
  const std::vector<std::string> argv{"xdg-open", std::string(target)};
  auto args = c_argv(argv);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) {
    return std::unexpected(std::string(lang::pick(language, "Không mở được", "開けません")) + " (" +
                           std::strerror(rc) + ")");
  }
  // Not waited for by the caller; reap it so it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

Desktop system_desktop() {
  return Desktop{[](std::string_view s) { return protocol_registered(s); }, &open_uri};
}

std::vector<ChatApp> installed(const Desktop& desktop) {
  std::vector<ChatApp> out;
  for (ChatApp app : {ChatApp::Teams, ChatApp::Slack}) {
    if (desktop.protocol_registered(scheme(app))) out.push_back(app);
  }
  return out;
}

std::expected<void, std::string> open(ChatApp app, lang::Lang language, const Desktop& desktop) {
  if (!desktop.protocol_registered(scheme(app))) {
    return std::unexpected(
        std::string(lang::pick(language, "Chưa cài ứng dụng này trên máy", "このアプリはインストールされていません")));
  }
  return desktop.open_uri(uri(app), language);
}

std::expected<void, std::string> open_help(HelpPage page, lang::Lang language, const Desktop& desktop) {
  return desktop.open_uri(address(page, language), language);
}

std::expected<nlohmann::json, std::string> chat_apps_installed(const Desktop& desktop) {
  nlohmann::json list = nlohmann::json::array();
  for (ChatApp app : installed(desktop)) list.push_back(std::string(name(app)));
  return list;
}

std::expected<nlohmann::json, std::string> open_chat_app(const settings::SettingsStore& settings, ChatApp app,
                                                         const Desktop& desktop) {
  auto opened = open(app, settings.language(), desktop);
  if (!opened) return std::unexpected(opened.error());
  return nlohmann::json(nullptr);
}

std::expected<nlohmann::json, std::string> open_help_page(const settings::SettingsStore& settings, HelpPage page,
                                                          const Desktop& desktop) {
  auto opened = open_help(page, settings.language(), desktop);
  if (!opened) return std::unexpected(opened.error());
  return nlohmann::json(nullptr);
}

}  // namespace sorvane::chat_apps
