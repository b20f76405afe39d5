#pragma once
// One short test translation over one provider and model, for the first-run
// pages and the AI settings page: does this way to the AI work, how fast.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "accounts/telemetry_hooks.hpp"
#include "ai/ai.hpp"

namespace sorvane::ai {

struct TestResult {
  bool ok = false;
  std::string model;
  std::optional<std::uint64_t> first_token_ms;
  std::uint64_t total_ms = 0;
  std::string translation;
  std::optional<std::string> error;
  std::optional<std::string> error_kind;
};
// {"ok", "model", "firstTokenMs", "totalMs", "translation", "error", "errorKind"}.
nlohmann::ordered_json to_json(const TestResult& result);

// The fixed test request: a short Japanese sentence, ja_vi, polite.
prompt::TranslateRequest test_request();

// Runs the test over `router`; `report` receives the failure's telemetry record.
// Fails with "no answer" when the route loop ended without a done or error event.
std::expected<TestResult, std::string> ai_test(provider::Router& router, const Json& settings,
                                               const std::string& claude_model, const std::string& provider,
                                               const std::optional<std::string>& model, const KeyReader& keys,
                                               const std::function<void(const accounts::ErrorEvent&)>& report);

}  // namespace sorvane::ai
