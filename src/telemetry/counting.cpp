#include "telemetry/counting.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

#include "telemetry/scrub.hpp"
#include "text/utf8.hpp"

namespace sorvane::telemetry {
namespace {

struct ToolVersions {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> versions;
};
// Never destroyed, like the published store (store.cpp).
ToolVersions& tool_versions() {
  static auto* v = new ToolVersions;
  return *v;
}

// Runs `change` on today's day under the lock and marks the current minute;
// a day that changed is unsent and written. `change` tells whether it changed
// anything itself, so a touch in a minute already marked writes nothing.
template <class F>
void counted(Telemetry& t, F&& change) {
  if (!t.enabled()) return;
  std::lock_guard lock(t.mutex);
  const auto [today, minute] = t.local_now();
  bool changed = today != t.saved.day.date;
  t.roll_day(today);
  changed = change(t.saved.day) || changed;
  changed = t.saved.day.minutes.insert(minute).second || changed;
  if (!changed) return;
  t.saved.day.unsent = true;
  t.save();
}

}  // namespace

void used(Telemetry& t, UsageKind kind) {
  counted(t, [kind](Day& d) {
    switch (kind) {
      case UsageKind::Translation: ++d.translations; break;
      case UsageKind::Reply: ++d.replies; break;
      case UsageKind::Review: ++d.reviews; break;
      case UsageKind::Reading: ++d.readings; break;
      case UsageKind::Copy: ++d.copies; break;
    }
    return true;
  });
}

void touch(Telemetry& t) {
  counted(t, [](Day&) { return false; });
}

void answered(Telemetry& t, std::string_view provider, std::optional<std::uint64_t> first_token_ms,
              std::uint64_t total_ms) {
  counted(t, [&](Day& d) {
    Samples& s = d.latency[std::string(provider)];
    ++s.answers;
    if (s.total_ms.size() < kSampleCap) {
      s.total_ms.push_back(total_ms);
      if (first_token_ms) s.first_token_ms.push_back(*first_token_ms);
    }
    return true;
  });
}

void error(Telemetry& t, Stage stage, const ErrorEvent& event) {
  if (event.kind == "cancelled") return;
  const std::optional<std::string> version = event.provider ? tool_version(*event.provider) : std::nullopt;
  if (!t.enabled()) return;
  {
    std::lock_guard lock(t.mutex);
    t.roll_day();
    if (t.saved.day.errors >= kErrorsPerDay) return;
    ++t.saved.day.errors;
    Json e;
    e["type"] = "error";
    e["at"] = t.now_iso();
    e["stage"] = name(stage);
    e["provider"] = event.provider ? Json(*event.provider) : Json(nullptr);
    e["model"] = event.model ? Json(*event.model) : Json(nullptr);
    e["kind"] = event.kind;
    e["code"] = shorten(scrub(event.message), 300);
    e["toolVersion"] = version ? Json(*version) : Json(nullptr);
    e["waitedMs"] = event.waited_ms ? Json(*event.waited_ms) : Json(nullptr);
    e["warm"] = event.warm ? Json(*event.warm) : Json(nullptr);
    e["proxy"] = proxy_configured();
    t.dropped_front += push_event(t.saved.queue, std::move(e));
    t.save();
  }
  t.wake();
}

void onboarding(Telemetry& t, std::string_view step, std::optional<std::string_view> choice) {
  if (step != "connect" && step != "ready" && step != "done") return;
  if (!t.enabled()) return;
  std::lock_guard lock(t.mutex);
  if (!t.saved.steps.insert(std::string(step)).second) return;
  Json e;
  e["type"] = "onboarding";
  e["at"] = t.now_iso();
  e["step"] = step;
  e["choice"] = choice ? Json(*choice) : Json(nullptr);
  t.dropped_front += push_event(t.saved.queue, std::move(e));
  t.save();
}

void used(UsageKind kind) {
  if (auto t = current()) used(*t, kind);
}
void touch() {
  if (auto t = current()) touch(*t);
}
void answered(std::string_view provider, std::optional<std::uint64_t> first_token_ms, std::uint64_t total_ms) {
  if (auto t = current()) answered(*t, provider, first_token_ms, total_ms);
}
void error(Stage stage, const ErrorEvent& event) {
  if (event.kind == "cancelled") return;
  if (auto t = current()) error(*t, stage, event);
}

void set_tool_version(std::string_view tool, std::optional<std::string> version) {
  auto& v = tool_versions();
  std::lock_guard lock(v.mutex);
  if (version) {
    v.versions.insert_or_assign(std::string(tool), std::move(*version));
  } else if (auto it = v.versions.find(tool); it != v.versions.end()) {
    v.versions.erase(it);
  }
}

std::optional<std::string> tool_version(std::string_view tool) {
  auto& v = tool_versions();
  std::lock_guard lock(v.mutex);
  auto it = v.versions.find(tool);
  if (it == v.versions.end()) return std::nullopt;
  return it->second;
}

bool proxy_configured() {
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    const char* value = std::getenv(name);
    if (!value || !text::is_valid_utf8(value)) continue;
    if (!text::trim(value).empty()) return true;
  }
  return false;
}

void telemetry_onboarding(std::string_view step, std::optional<std::string_view> choice) {
  if (auto t = current()) onboarding(*t, step, choice);
}

std::optional<std::string> telemetry_install_id() {
  auto t = current();
  if (!t) return std::nullopt;
  std::lock_guard lock(t->mutex);
  return t->saved.install_id;
}

}  // namespace sorvane::telemetry
