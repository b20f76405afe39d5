#pragma once
// One logging facade for the whole program. Every module asks for the logger
// of its target ("sorvane_lib::history"); all loggers share the same sinks:
// standard output from the start, and the rotating file once `init` ran.
#include <spdlog/spdlog.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace sorvane::framework::logging {

inline constexpr std::size_t kMaxFileBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kOldFiles = 2;
inline constexpr const char* kFileName = "Sorvane.log";

// Starts file logging in `dir` (created when missing) at level info.
std::expected<void, std::string> init(const std::filesystem::path& dir);

// The directory passed to `init`, empty before it.
std::filesystem::path directory();

// The logger of one target; created on first use, shared afterwards.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

}  // namespace sorvane::framework::logging
