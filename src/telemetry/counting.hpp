#pragma once
// The entry points that feed the usage store from anywhere in the program:
// uses, active minutes, answer times, error events, tool versions, and the
// two commands of the onboarding flow and the install id. Each is cheap and
// silent when telemetry has not started or the user turned it off.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "telemetry/store.hpp"

namespace sorvane::telemetry {

enum class UsageKind : std::uint8_t { Translation, Reply, Review, Reading, Copy };

// One failure as a caller describes it.
struct ErrorEvent {
  std::optional<std::uint64_t> waited_ms;
  std::string kind;
  std::string message;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<bool> warm;
};

// On an explicit store (tests) ...
void used(Telemetry& t, UsageKind kind);
void touch(Telemetry& t);
void answered(Telemetry& t, std::string_view provider, std::optional<std::uint64_t> first_token_ms,
              std::uint64_t total_ms);
void error(Telemetry& t, Stage stage, const ErrorEvent& event);
void onboarding(Telemetry& t, std::string_view step, std::optional<std::string_view> choice);

// ... and on the published one (nothing before `start`).
void used(UsageKind kind);
void touch();
void answered(std::string_view provider, std::optional<std::uint64_t> first_token_ms, std::uint64_t total_ms);
void error(Stage stage, const ErrorEvent& event);

// Stores (or, without a version, forgets) a tool's version; works before start.
void set_tool_version(std::string_view tool, std::optional<std::string> version);
std::optional<std::string> tool_version(std::string_view tool);

// Whether a proxy is configured: the first of HTTPS_PROXY, https_proxy,
// HTTP_PROXY, http_proxy, ALL_PROXY, all_proxy that holds valid text other than white space.
bool proxy_configured();

// Command "telemetry_onboarding": queues the step once per installation; answers null.
void telemetry_onboarding(std::string_view step, std::optional<std::string_view> choice);
// Command "telemetry_install_id": the install id, or none before start.
std::optional<std::string> telemetry_install_id();

}  // namespace sorvane::telemetry
