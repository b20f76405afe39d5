#pragma once
// The HTTP driver of the router: translations over the vendor APIs and the
// cloud with their thinking settings, model lists and prewarm, all through
// one shared HTTP client.
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "net/http.hpp"
#include "provider/http_api/api.hpp"
#include "provider/runners.hpp"

namespace sorvane::provider::http_api {

struct Rejected {};
struct AttemptDone {};
// The outcome of one attempt: the answer streamed, the thinking setting refused, or a failure.
using AttemptOutcome = std::variant<AttemptDone, Rejected, Failure>;

struct Limits {
  std::chrono::milliseconds attempt{90'000};  // one translation attempt, the whole exchange
  std::chrono::milliseconds models{30'000};   // one model list
  std::chrono::milliseconds prewarm{20'000};
};

class HttpApis final : public ApiRunner {
 public:
  // Origins that replace the vendors' built-in ones (by Api value; the cloud's is ignored).
  using Origins = std::array<std::optional<std::string>, 5>;

  HttpApis(std::shared_ptr<net::Client> client, Origins origins = {}, Limits limits = {});
  // The program's driver; test builds read SORVANE_TEST_API_ORIGINS
  // ("anthropic=http://127.0.0.1:8080,openai=..."), loopback origins only.
  static std::expected<std::unique_ptr<HttpApis>, std::string> create();
  static Origins origins_from(std::string_view spec);

  std::string base(Api api) const;

  void translate(const prompt::TranslateRequest& request, const std::string& model, const std::string& key, Api api,
                 const EventSink& on_event, CancelReceiver cancel) override;
  std::expected<std::vector<std::string>, Failure> list_models(Api api, const std::string& key) override;
  void prewarm(Api api, const std::string& key) override;

  // One request with one thinking setting.
  AttemptOutcome attempt(std::chrono::steady_clock::time_point start, const std::string& model, const std::string& key,
                         const prompt::TranslateRequest& request, const nlohmann::json& thinking,
                         const CancelReceiver& cancel, const EventSink& sink, Api api);

  net::Request models_request(Api api, const std::string& key) const;

  // The remembered thinking index of (api, model).
  std::optional<std::size_t> remembered(Api api, const std::string& model);
  const std::shared_ptr<net::Client>& client() const { return client_; }

 private:
  std::shared_ptr<net::Client> client_;
  Origins origins_;
  Limits limits_;
  std::mutex memory_mutex_;
  std::map<std::pair<Api, std::string>, std::size_t> memory_;
};

}  // namespace sorvane::provider::http_api
