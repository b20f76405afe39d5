#pragma once
// Runs one request over an ordered list of routes: falls through to the next
// route when one fails before it showed any text, skips the remaining routes
// of a provider that failed for good, tries more models of an HTTP API after a
// limit, cancels by request id, and keeps the API model lists.
#include <cstdint>
#include <functional>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pipeline/prompt.hpp"
#include "provider/http_api/api.hpp"
#include "provider/cancel.hpp"
#include "provider/events.hpp"
#include "provider/runners.hpp"

namespace sorvane::provider {

struct ClaudeRoute {
  std::optional<std::string> model;  // absent: the tool's configured model
  bool operator==(const ClaudeRoute&) const = default;
};
struct CodexRoute {
  std::string model;
  bool operator==(const CodexRoute&) const = default;
};
struct ApiRoute {
  std::string model;
  std::optional<std::string> key;  // absent when no key is stored
  bool try_more_models = false;
  http_api::Api api = http_api::Api::Cloud;
  bool operator==(const ApiRoute&) const = default;
};

using Route = std::variant<ClaudeRoute, CodexRoute, ApiRoute>;

// "claude", "codex", or the API's name.
std::string provider_name(const Route& route);
// (provider name, model); a Claude route without a model takes `claude_model`.
std::pair<std::string, std::string> route_label(const Route& route, std::string_view claude_model);

// The error event {cancelled, "cancelled", the route's provider}.
claude_cli::TranslateEvent cancelled(const Route& route);

// A model id is light when one of its pieces between "-" and "." is mini, nano, lite, luna or flash.
bool is_light_model(std::string_view id);
// The listed models not in `routed`, in list order, light ones first.
std::vector<std::string> untried_models(const std::vector<std::string>& listed, const std::set<std::string>& routed);

class Router {
 public:
  // Once `quit` is stopped every request, running or to come, is cancelled.
  Router(std::shared_ptr<ClaudeRunner> claude, std::unique_ptr<CodexRunner> codex, std::unique_ptr<ApiRunner> apis,
         std::stop_token quit = {});

  // The router of the application: the shared Claude provider, the Codex tool
  // working in `codex_workdir` and the HTTP driver, ended by the program's
  // quit; fails with "HTTP client" when that cannot be built.
  static std::expected<std::shared_ptr<Router>, std::string> create(std::shared_ptr<ClaudeRunner> claude,
                                                                    std::filesystem::path codex_workdir);

  // Runs the request; `sink` gets every event, in order, on the calling thread.
  void translate(const prompt::TranslateRequest& request, const std::vector<Route>& routes, std::uint64_t request_id,
                 const EventSink& sink);

  // A fresh cancel receiver for the id, or absent when the id was cancelled already.
  std::optional<CancelReceiver> register_cancel(std::uint64_t request_id);
  // Cancels the request, running or not yet started. Any thread.
  void cancel(std::uint64_t request_id);
  // Cancels every request, running or to come. Any thread.
  void cancel_all();

  // The next request id of the process-wide counter (held by the Claude provider).
  std::uint64_t next_request_id() { return claude_->next_request_id(); }
  const std::shared_ptr<ClaudeRunner>& claude() const { return claude_; }

  // The models of an API for a key, asked every time, sorted in descending
  // byte order without duplicates; a success replaces the cached list.
  std::expected<std::vector<std::string>, Failure> models(http_api::Api api, const std::string& key);
  // Same, from the cache when present; a failure gives an empty list and is not cached.
  std::vector<std::string> model_list(http_api::Api api, const std::string& key);
  // Opens a connection to the API ahead of a request (detached; returns at once).
  void prewarm(http_api::Api api, const std::string& key);

 private:
  void run_api(const ApiRoute& route, const prompt::TranslateRequest& request, std::uint64_t request_id,
               const EventSink& relay, const EventSink& sink, const Route& whole, bool& ended);
  void forget_pending(std::uint64_t request_id);

  std::unique_ptr<CodexRunner> codex_;
  std::shared_ptr<ClaudeRunner> claude_;
  std::unique_ptr<ApiRunner> apis_;

  CancelRegistry cancels_;

  std::mutex models_mutex_;
  std::map<std::pair<http_api::Api, std::string>, std::vector<std::string>> model_lists_;

  std::optional<std::stop_callback<std::function<void()>>> on_quit_;  // made last, dropped first
};

}  // namespace sorvane::provider
