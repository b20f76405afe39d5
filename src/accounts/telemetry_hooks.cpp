#include "accounts/telemetry_hooks.hpp"

#include <memory>
#include <mutex>

namespace sorvane::accounts {
namespace {

std::mutex g_mutex;
std::shared_ptr<const TelemetryHooks> g_hooks = std::make_shared<TelemetryHooks>();

std::shared_ptr<const TelemetryHooks> hooks() {
  std::lock_guard lock(g_mutex);
  return g_hooks;
}

}  // namespace

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::OnboardingTest: return "onboarding_test";
    case Stage::Login: return "login";
    case Stage::InstallTool: return "install_tool";
  }
  return "";
}

void set_telemetry(TelemetryHooks h) {
  auto next = std::make_shared<const TelemetryHooks>(std::move(h));
  std::lock_guard lock(g_mutex);
  g_hooks = std::move(next);
}

void report_error(Stage stage, const ErrorEvent& event) {
  // The hook is called without the lock: it may take its own.
  if (auto h = hooks(); h->error) h->error(stage, event);
}

void report_tool_version(std::string_view tool, const std::optional<std::string>& version) {
  if (auto h = hooks(); h->set_tool_version) h->set_tool_version(tool, version);
}

}  // namespace sorvane::accounts
