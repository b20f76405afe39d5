#include "accounts/telemetry_hooks.hpp"

#include <memory>
#include <mutex>

namespace sorvane::accounts {
namespace {

// Never destroyed: a tool's run or a sign-in may still report while the
// program ends and tears its statics down.
struct Installed {
  std::mutex mutex;
  std::shared_ptr<const TelemetryHooks> hooks = std::make_shared<TelemetryHooks>();
};
Installed& installed() {
  static auto* i = new Installed;
  return *i;
}

std::shared_ptr<const TelemetryHooks> hooks() {
  auto& i = installed();
  std::lock_guard lock(i.mutex);
  return i.hooks;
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
  auto& i = installed();
  std::lock_guard lock(i.mutex);
  i.hooks = std::move(next);
}

void report_error(Stage stage, const ErrorEvent& event) {
  // The hook is called without the lock: it may take its own.
  if (auto h = hooks(); h->error) h->error(stage, event);
}

void report_tool_version(std::string_view tool, const std::optional<std::string>& version) {
  if (auto h = hooks(); h->set_tool_version) h->set_tool_version(tool, version);
}

}  // namespace sorvane::accounts
