#include "ai/route_test.hpp"

#include <chrono>
#include <mutex>

#include "text/utf8.hpp"

namespace sorvane::ai {

namespace cc = provider::claude_cli;

nlohmann::ordered_json to_json(const TestResult& r) {
  using J = nlohmann::ordered_json;
  J j;
  j["ok"] = r.ok;
  j["model"] = r.model;
  j["firstTokenMs"] = r.first_token_ms ? J(*r.first_token_ms) : J(nullptr);
  j["totalMs"] = r.total_ms;
  j["translation"] = r.translation;
  j["error"] = r.error ? J(*r.error) : J(nullptr);
  j["errorKind"] = r.error_kind ? J(*r.error_kind) : J(nullptr);
  return j;
}

prompt::TranslateRequest test_request() {
  prompt::TranslateRequest request;
  request.text = "確認しました。ありがとうございます。";
  request.direction = prompt::Direction::JaVi;
  request.keigo = prompt::Keigo::Polite;
  request.keigo_chosen = false;
  return request;
}

std::expected<TestResult, std::string> ai_test(provider::Router& router, const Json& settings,
                                               const std::string& claude_model, const std::string& provider,
                                               const std::optional<std::string>& model, const KeyReader& keys,
                                               const std::function<void(const accounts::ErrorEvent&)>& report) {
  std::optional<std::string> chosen;
  if (model && !text::trim(*model).empty()) chosen = *model;
  const provider::Route route = route_for(settings, provider, chosen, keys);

  std::optional<std::string> report_model;
  if (const auto* c = std::get_if<provider::ClaudeRoute>(&route)) {
    if (c->model) report_model = c->model;
    else if (provider == "claude") report_model = claude_model;
  } else if (const auto* x = std::get_if<provider::CodexRoute>(&route)) {
    report_model = x->model;
  } else {
    report_model = std::get<provider::ApiRoute>(route).model;
  }

  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t id = router.next_request_id();
  std::mutex mutex;
  std::optional<TestResult> result;
  std::optional<bool> warm;

  router.translate(test_request(), {route}, id, [&](cc::TranslateEvent event) {
    if (const auto* s = std::get_if<cc::Started>(&event)) {
      std::lock_guard lock(mutex);
      warm = s->warm;
    } else if (const auto* d = std::get_if<cc::Done>(&event)) {
      TestResult r;
      r.ok = true;
      r.model = d->timing.model;
      r.first_token_ms = d->timing.first_token_ms;
      r.total_ms = d->timing.total_ms;
      r.translation = d->sections.translation;
      std::lock_guard lock(mutex);
      result = std::move(r);
    } else if (const auto* e = std::get_if<cc::Error>(&event)) {
      const auto waited = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
      std::optional<bool> warm_now;
      {
        std::lock_guard lock(mutex);
        warm_now = warm;
      }
      if (report) {
        report(accounts::ErrorEvent{waited, std::string(cc::json_name(e->kind)), e->message, provider, report_model,
                                    warm_now});
      }
      TestResult r;
      r.total_ms = waited;
      r.error = e->message;
      r.error_kind = std::string(cc::json_name(e->kind));
      std::lock_guard lock(mutex);
      result = std::move(r);
    }
  });
  std::lock_guard lock(mutex);
  if (!result) return std::unexpected(std::string("no answer"));
  return std::move(*result);
}

}  // namespace sorvane::ai
