#pragma once
// Installing the two command-line AI tools: the Claude Code tool through the
// vendor's install script, the Codex tool from its latest release (checked
// against the published SHA-256, unpacked and put in the application's own
// tool folder). Progress goes out as {"percent": n} messages.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "accounts/status.hpp"

namespace sorvane::framework {
class Channel;
}
namespace sorvane::provider::claude_cli {
class ClaudeCli;
}

namespace sorvane::accounts {

inline constexpr std::string_view kCodexAsset = "codex-x86_64-unknown-linux-musl.zst";
inline constexpr std::string_view kReleaseIndexPath = "/repos/openai/codex/releases/latest";
inline constexpr std::string_view kReleaseApiOrigin = "https://api.github.com";
inline constexpr std::string_view kReleaseOrigin = "https://github.com";
inline constexpr std::string_view kClaudeInstallerUrl = "https://claude.ai/install.sh";

// The release index origin and the download address prefix.
struct ReleaseSource {
  std::string index_url;
  std::string download_prefix;
};
// The built-in ones; test builds take SORVANE_TEST_CODEX_RELEASE_ORIGIN (loopback only) for both hosts.
ReleaseSource release_source();
// The vendor's install script; test builds take SORVANE_TEST_CLAUDE_INSTALLER_URL (loopback only).
std::string claude_installer_url();

struct ReleaseAsset {
  std::string url;
  std::uint64_t size = 0;
  std::string digest;  // lower-case hexadecimal SHA-256
  bool operator==(const ReleaseAsset&) const = default;
};
std::expected<ReleaseAsset, std::string> pick_asset(const nlohmann::json& release, std::string_view name,
                                                    std::string_view download_prefix);

// Null while no percentage is known.
using Progress = std::function<void(std::optional<std::uint8_t> percent)>;

struct InstallLimits {
  std::chrono::milliseconds connect{15'000};
  std::chrono::milliseconds idle{60'000};             // a download without data this long has broken off
  std::chrono::milliseconds installer{600'000};        // the Claude installer, download included
  std::uint64_t max_download = 256ull << 20;           // the compressed Codex
  std::uint64_t max_unpacked = 512ull << 20;           // the Codex executable
  std::size_t max_script = 1u << 20;                   // the Claude install script
};

std::expected<void, std::string> install_codex(const std::optional<std::filesystem::path>& target,
                                               const ReleaseSource& source, const Progress& progress,
                                               const InstallLimits& limits = {});
std::expected<void, std::string> install_claude(provider::claude_cli::ClaudeCli& claude, const std::string& installer_url,
                                                const Progress& progress, const InstallLimits& limits = {});

// The `account_install` command: one installation per tool at a time; a failure goes to telemetry.
std::expected<void, std::string> account_install(provider::claude_cli::ClaudeCli& claude, Account account,
                                                 const framework::Channel& on_progress);

}  // namespace sorvane::accounts
