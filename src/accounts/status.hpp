#pragma once
// The two command-line AI tools (Claude Code, Codex): short runs under a time
// limit, is the tool there, which version, is the user signed in.
#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/process.hpp"

namespace sorvane::framework {
class App;
}
namespace sorvane::provider::claude_cli {
class ClaudeCli;
}

namespace sorvane::accounts {

enum class Account { Claude, Codex };
// "claude", "codex".
std::string_view json_name(Account account);
// "Claude", "Codex".
std::string_view log_name(Account account);
// The name as a string, or a one-member object {"claude": null}.
void from_json(const nlohmann::json& j, Account& account);

// A finished run: exit code (-1 after a signal), both streams (at most 1 MiB each, as UTF-8 text).
using RunOutput = platform::linux::process::Captured;

inline constexpr std::chrono::milliseconds kRunLimit{20'000};

// Runs the tool with standard input on /dev/null; its process group is killed
// at the limit, or at once when `stop` is requested ("timed out").
std::expected<RunOutput, std::string> output(const std::filesystem::path& tool, const std::vector<std::string>& args,
                                             std::chrono::milliseconds limit = kRunLimit, std::stop_token stop = {});
// The same; the time-out text names the command: "{path} {args} did not finish in 20 s".
std::expected<RunOutput, std::string> output_quietly(const std::filesystem::path& tool,
                                                     const std::vector<std::string>& args,
                                                     std::chrono::milliseconds limit = kRunLimit);

struct AccountStatus {
  bool installed = false;
  std::optional<std::string> version;
  std::optional<bool> logged_in;
  bool operator==(const AccountStatus&) const = default;
};
// {"installed", "version", "loggedIn"}.
nlohmann::ordered_json to_json(const AccountStatus& status);

// The `loggedIn` boolean of a status run's output, if it has one.
std::optional<bool> logged_in_of(std::string_view out);

// Whether `claude auth status` says the user is signed in (one run, no version
// check; cut short, as a no, when `stop` is requested).
bool claude_logged_in(const std::filesystem::path& exe, std::chrono::milliseconds limit, std::stop_token stop = {});

// `--version`, then `auth status`; tells telemetry the version.
AccountStatus claude_status(const std::filesystem::path& exe, std::chrono::milliseconds limit = kRunLimit);

// The `account_status` command: Claude relocates the driver when the tool moved.
AccountStatus account_status(provider::claude_cli::ClaudeCli& claude, Account account);

// The `claude_status` command's answer.
struct ClaudeStatus {
  std::string path;
  std::optional<std::string> version;
  std::optional<std::string> error;
  std::optional<bool> logged_in;
};
// {"path", "version", "error", "loggedIn"}.
nlohmann::ordered_json to_json(const ClaudeStatus& status);
ClaudeStatus claude_tool_status(const std::filesystem::path& exe, std::chrono::milliseconds limit = kRunLimit);

// (Claude version, Codex version); both also go to telemetry. The tools'
// runs end at once when `stop` is requested (the versions then unknown).
std::pair<std::optional<std::string>, std::optional<std::string>> tool_versions(framework::App& app,
                                                                                std::stop_token stop = {});

// Opens the Claude tool in a terminal, where it leads the user through its sign-in.
std::expected<void, std::string> open_claude_login(provider::claude_cli::ClaudeCli& claude);

}  // namespace sorvane::accounts
