#include "accounts/status.hpp"

#include <fmt/format.h>

#include <variant>

#include "accounts/telemetry_hooks.hpp"
#include "framework/app.hpp"
#include "history/json_variant.hpp"
#include "platform/linux/host.hpp"
#include "platform/linux/open.hpp"
#include "platform/linux/process.hpp"
#include "provider/claude_cli.hpp"
#include "provider/codex_cli.hpp"
#include "text/json.hpp"
#include "text/utf8.hpp"

namespace sorvane::accounts {
namespace {

namespace fs = std::filesystem;
namespace process = platform::linux::process;
namespace desktop = platform::linux::desktop;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kKept = 1 << 20;

std::expected<RunOutput, std::variant<std::string, process::TimedOut>> run(const fs::path& tool,
                                                                            const std::vector<std::string>& args,
                                                                            std::chrono::milliseconds limit,
                                                                            std::stop_token stop = {}) {
  auto cmd = desktop::host_command(tool);
  cmd.tool();
  for (const auto& a : args) cmd.arg(a);
  auto r = process::capture(cmd, Clock::now() + limit, kKept, std::move(stop));
  if (!r) {
    if (const auto* start = std::get_if<desktop::StartError>(&r.error())) return std::unexpected(start->text());
    return std::unexpected(process::TimedOut{});
  }
  return std::move(*r);
}

std::optional<std::string> version_of(const std::expected<RunOutput, std::string>& run) {
  if (!run || run->status != 0) return std::nullopt;
  return std::string(text::trim(run->out));
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::string_view json_name(Account a) { return a == Account::Claude ? "claude" : "codex"; }
std::string_view log_name(Account a) { return a == Account::Claude ? "Claude" : "Codex"; }

void from_json(const nlohmann::json& j, Account& account) {
  static constexpr std::string_view kExpected = "`claude` or `codex`";
  const std::string name = json_variant::name(j, kExpected);
  if (name == "claude") account = Account::Claude;
  else if (name == "codex") account = Account::Codex;
  else json_variant::unknown(j, name, kExpected);
}

std::expected<RunOutput, std::string> output(const fs::path& tool, const std::vector<std::string>& args,
                                             std::chrono::milliseconds limit, std::stop_token stop) {
  auto r = run(tool, args, limit, std::move(stop));
  if (r) return std::move(*r);
  if (auto* text = std::get_if<std::string>(&r.error())) return std::unexpected(std::move(*text));
  return std::unexpected(std::string("timed out"));
}

std::expected<RunOutput, std::string> output_quietly(const fs::path& tool, const std::vector<std::string>& args,
                                                     std::chrono::milliseconds limit) {
  auto r = run(tool, args, limit);
  if (r) return std::move(*r);
  if (auto* text = std::get_if<std::string>(&r.error())) return std::unexpected(std::move(*text));
  std::string joined;
  for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
  return std::unexpected(fmt::format("{} {} did not finish in {:g} s", text::sanitize_utf8(tool.string()), joined,
                                     static_cast<double>(limit.count()) / 1000.0));
}

nlohmann::ordered_json to_json(const AccountStatus& s) {
  using J = nlohmann::ordered_json;
  J j;
  j["installed"] = s.installed;
  j["version"] = s.version ? J(*s.version) : J(nullptr);
  j["loggedIn"] = s.logged_in ? J(*s.logged_in) : J(nullptr);
  return j;
}

std::optional<bool> logged_in_of(std::string_view out) {
  auto value = text::parse_json<nlohmann::json>(out);
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("loggedIn");
  if (it == value->end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

bool claude_logged_in(const fs::path& exe, std::chrono::milliseconds limit, std::stop_token stop) {
  auto auth = output(exe, {"auth", "status"}, limit, std::move(stop));
  return auth && logged_in_of(auth->out) == std::optional<bool>(true);
}

AccountStatus claude_status(const fs::path& exe, std::chrono::milliseconds limit) {
  AccountStatus s;
  s.version = version_of(output(exe, {"--version"}, limit));
  if (s.version) {
    if (auto auth = output(exe, {"auth", "status"}, limit)) s.logged_in = logged_in_of(auth->out);
  }
  s.installed = s.version.has_value();
  report_tool_version("claude", s.version);
  return s;
}

AccountStatus account_status(provider::claude_cli::ClaudeCli& claude, Account account) {
  if (account == Account::Claude) {
    const fs::path found = provider::claude_cli::find_claude();
    if (found != claude.exe() && regular_file(found)) claude.relocate();
    return claude_status(claude.exe());
  }
  const auto codex = provider::codex_cli::status();
  report_tool_version("codex", codex.version);
  return AccountStatus{codex.version.has_value(), codex.version, codex.logged_in};
}

nlohmann::ordered_json to_json(const ClaudeStatus& s) {
  using J = nlohmann::ordered_json;
  J j;
  j["path"] = s.path;
  j["version"] = s.version ? J(*s.version) : J(nullptr);
  j["error"] = s.error ? J(*s.error) : J(nullptr);
  j["loggedIn"] = s.logged_in ? J(*s.logged_in) : J(nullptr);
  return j;
}

ClaudeStatus claude_tool_status(const fs::path& exe, std::chrono::milliseconds limit) {
  ClaudeStatus s;
  s.path = text::sanitize_utf8(exe.string());
  auto version = output_quietly(exe, {"--version"}, limit);
  if (!version) {
    s.error = version.error();
    return s;
  }
  if (version->status != 0) {
    s.error = std::string(text::trim(version->err));
    return s;
  }
  s.version = std::string(text::trim(version->out));
  if (auto auth = output_quietly(exe, {"auth", "status"}, limit)) s.logged_in = logged_in_of(auth->out);
  return s;
}

std::pair<std::optional<std::string>, std::optional<std::string>> tool_versions(framework::App& app,
                                                                                std::stop_token stop) {
  auto claude = app.states().try_get<provider::claude_cli::ClaudeCli>();
  const fs::path exe = claude ? claude->exe() : provider::claude_cli::find_claude();
  auto claude_version = version_of(output(exe, {"--version"}, kRunLimit, stop));
  auto codex_version = provider::codex_cli::status(std::chrono::seconds(20), stop).version;
  // Runs cut short tell nothing about the tools.
  if (stop.stop_requested()) return {};
  report_tool_version("claude", claude_version);
  report_tool_version("codex", codex_version);
  return {std::move(claude_version), std::move(codex_version)};
}

std::expected<void, std::string> open_claude_login(provider::claude_cli::ClaudeCli& claude) {
  // The terminal would look a bare name up itself: it gets the path found here.
  auto exe = desktop::find_tool(claude.exe());
  if (!exe) return std::unexpected(exe.error().text());
  return desktop::open_in_terminal("Claude Code", *exe);
}

}  // namespace sorvane::accounts
