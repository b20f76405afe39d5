#pragma once
// The two telemetry calls of the AI account parts (an error event of a stage,
// the version of a tool). The telemetry subsystem installs them at start-up;
// until it does, both do nothing.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::accounts {

enum class Stage { OnboardingTest, Login, InstallTool };
// "onboarding_test", "login", "install_tool".
std::string_view stage_name(Stage stage);

struct ErrorEvent {
  std::optional<std::uint64_t> waited_ms;
  std::string kind;
  std::string message;
  std::string provider;
  std::optional<std::string> model;
  std::optional<bool> warm;
};

struct TelemetryHooks {
  std::function<void(Stage, const ErrorEvent&)> error;
  std::function<void(std::string_view tool, const std::optional<std::string>& version)> set_tool_version;
};

// Installs the hooks (process-wide; once at start-up, or by tests).
void set_telemetry(TelemetryHooks hooks);
void report_error(Stage stage, const ErrorEvent& event);
void report_tool_version(std::string_view tool, const std::optional<std::string>& version);

}  // namespace sorvane::accounts
