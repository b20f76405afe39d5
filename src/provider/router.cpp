#include "provider/router.hpp"

#include <algorithm>
#include <array>

#include "framework/logging.hpp"
#include "framework/quit.hpp"
#include "provider/http_api/http_apis.hpp"
#include "provider/codex_cli.hpp"

namespace sorvane::provider {

using claude_cli::Done;
using claude_cli::Error;
using claude_cli::ErrorKind;
using claude_cli::TranslateEvent;

namespace {

auto log() { return framework::logging::logger("sorvane_lib::provider"); }

struct RelayState {
  std::mutex mutex;
  bool streamed = false;
  std::optional<Failure> failure;
};

struct LastFailure {
  ErrorKind kind;
  std::string message;
  std::string provider;
};

}  // namespace

std::string provider_name(const Route& route) {
  if (std::holds_alternative<ClaudeRoute>(route)) return "claude";
  if (std::holds_alternative<CodexRoute>(route)) return "codex";
  return std::string(http_api::name(std::get<ApiRoute>(route).api));
}

std::pair<std::string, std::string> route_label(const Route& route, std::string_view claude_model) {
  if (const auto* c = std::get_if<ClaudeRoute>(&route)) {
    return {"claude", c->model ? *c->model : std::string(claude_model)};
  }
  if (const auto* c = std::get_if<CodexRoute>(&route)) return {"codex", c->model};
  const auto& a = std::get<ApiRoute>(route);
  return {std::string(http_api::name(a.api)), a.model};
}

TranslateEvent cancelled(const Route& route) {
  return Error{ErrorKind::Cancelled, "cancelled", provider_name(route)};
}

bool is_light_model(std::string_view id) {
  static constexpr std::array<std::string_view, 5> kLight{"mini", "nano", "lite", "luna", "flash"};
  std::size_t start = 0;
  while (start <= id.size()) {
    std::size_t end = id.find_first_of("-.", start);
    if (end == std::string_view::npos) end = id.size();
    const std::string_view piece = id.substr(start, end - start);
    if (std::find(kLight.begin(), kLight.end(), piece) != kLight.end()) return true;
    start = end + 1;
  }
  return false;
}

std::vector<std::string> untried_models(const std::vector<std::string>& listed, const std::set<std::string>& routed) {
  std::vector<std::string> out;
  for (const auto& m : listed) {
    if (!routed.contains(m)) out.push_back(m);
  }
  std::stable_partition(out.begin(), out.end(), [](const std::string& m) { return is_light_model(m); });
  return out;
}

Router::Router(std::shared_ptr<ClaudeRunner> claude, std::unique_ptr<CodexRunner> codex,
               std::unique_ptr<ApiRunner> apis, std::stop_token quit)
    : codex_(std::move(codex)), claude_(std::move(claude)), apis_(std::move(apis)) {
  on_quit_.emplace(std::move(quit), [this] { cancel_all(); });
}

std::expected<std::shared_ptr<Router>, std::string> Router::create(std::shared_ptr<ClaudeRunner> claude,
                                                                   std::filesystem::path codex_workdir) {
  auto apis = http_api::HttpApis::create();
  if (!apis) {
    log()->error("the HTTP client could not be built: {}", apis.error());
    return std::unexpected(std::string("HTTP client"));
  }
  return std::make_shared<Router>(std::move(claude), std::make_unique<codex_cli::CodexCli>(std::move(codex_workdir)),
                                  std::move(*apis), framework::quit::token());
}

void Router::prewarm(http_api::Api api, const std::string& key) { apis_->prewarm(api, key); }

// ------------------------------------------------------------------ cancellation

std::optional<CancelReceiver> Router::register_cancel(std::uint64_t request_id) { return cancels_.add(request_id); }

void Router::forget_pending(std::uint64_t request_id) { cancels_.remove(request_id); }

void Router::cancel(std::uint64_t request_id) {
  claude_->cancel(request_id);
  cancels_.cancel(request_id);
}

void Router::cancel_all() {
  auto ids = claude_->cancel_all();
  for (auto id : cancels_.cancel_all()) ids.push_back(id);
  for (auto id : ids) log()->info("quit: translation request {} cancelled", id);
}

// ------------------------------------------------------------------ route loop

void Router::run_api(const ApiRoute& route, const prompt::TranslateRequest& request, std::uint64_t request_id,
                     const EventSink& relay, const EventSink& sink, const Route& whole, bool& ended) {
  if (!route.key) {
    relay(Error{ErrorKind::MissingKey, "No API key saved for " + std::string(http_api::name(route.api)),
                std::nullopt});
    return;
  }
  auto receiver = register_cancel(request_id);
  if (!receiver) {
    sink(cancelled(whole));
    ended = true;
    return;
  }
  apis_->translate(request, route.model, *route.key, route.api, relay, std::move(*receiver));
  forget_pending(request_id);
}

void Router::translate(const prompt::TranslateRequest& request, const std::vector<Route>& routes,
                       std::uint64_t request_id, const EventSink& sink) {
  std::vector<Route> list = routes;
  std::set<std::string> failed;
  std::optional<LastFailure> last;
  std::optional<std::string> fallback_source;
  std::size_t index = 0;

  while (index < list.size()) {
    const Route route = list[index];
    ++index;
    const std::string provider = provider_name(route);
    if (failed.contains(provider)) continue;

    RelayState state;
    std::optional<std::string> route_fallback = fallback_source;
    if (route_fallback == provider) route_fallback.reset();

    EventSink relay = [&](TranslateEvent event) {
      if (std::holds_alternative<claude_cli::Delta>(event)) {
        {
          std::lock_guard lock(state.mutex);
          state.streamed = true;
        }
        sink(std::move(event));
      } else if (auto* done = std::get_if<Done>(&event)) {
        done->timing.fallback_from = route_fallback;
        sink(std::move(event));
      } else if (auto* error = std::get_if<Error>(&event)) {
        bool pass;
        {
          std::lock_guard lock(state.mutex);
          pass = error->kind == ErrorKind::Cancelled || state.streamed;
          if (!pass) state.failure = Failure{error->kind, error->message};
        }
        if (pass) {
          error->provider = provider;
          sink(std::move(event));
        }
      } else {
        sink(std::move(event));
      }
    };

    bool ended = false;
    if (const auto* c = std::get_if<ClaudeRoute>(&route)) {
      const prompt::TranslateRequest copy = request;
      claude_->translate(copy, relay, request_id, c->model);
    } else if (const auto* c = std::get_if<CodexRoute>(&route)) {
      auto receiver = register_cancel(request_id);
      if (!receiver) {
        sink(cancelled(route));
        return;
      }
      codex_->translate(c->model, request, relay, std::move(*receiver));
      forget_pending(request_id);
    } else {
      run_api(std::get<ApiRoute>(route), request, request_id, relay, sink, route, ended);
      if (ended) return;
    }

    std::optional<Failure> failure;
    {
      std::lock_guard lock(state.mutex);
      failure = std::move(state.failure);
    }
    if (!failure) return;

    const auto label = route_label(route, "(default model)");
    log()->info("{} {} failed ({}: {}); trying the next route", provider, label.second,
                claude_cli::debug_name(failure->kind), failure->message);
    if (!fallback_source) fallback_source = provider;

    if (failure->kind != ErrorKind::RateLimited && failure->kind != ErrorKind::Cli) {
      failed.insert(provider);
    } else if (const auto* api = std::get_if<ApiRoute>(&route); api && api->key && api->try_more_models) {
      std::set<std::string> routed;
      for (const auto& r : list) {
        if (const auto* a = std::get_if<ApiRoute>(&r); a && provider_name(r) == provider) routed.insert(a->model);
      }
      std::vector<Route> more;
      for (auto& model : untried_models(model_list(api->api, *api->key), routed)) {
        more.emplace_back(ApiRoute{std::move(model), api->key, false, api->api});
      }
      std::size_t at = index;
      while (at < list.size() && provider_name(list[at]) == provider) ++at;
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), more.begin(), more.end());
    }
    last = LastFailure{failure->kind, std::move(failure->message), provider};
  }

  if (last) sink(Error{last->kind, last->message, last->provider});
}

// ------------------------------------------------------------------ model lists

std::expected<std::vector<std::string>, Failure> Router::models(http_api::Api api, const std::string& key) {
  std::vector<std::string> list;
  if (api == http_api::Api::Cloud) {
    list.emplace_back(http_api::kCloudModel);
  } else {
    auto fetched = apis_->list_models(api, key);
    if (!fetched) return std::unexpected(fetched.error());
    list = std::move(*fetched);
    std::stable_sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) { return a > b; });
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  {
    std::lock_guard lock(models_mutex_);
    model_lists_[{api, key}] = list;
  }
  return list;
}

std::vector<std::string> Router::model_list(http_api::Api api, const std::string& key) {
  {
    std::lock_guard lock(models_mutex_);
    auto it = model_lists_.find({api, key});
    if (it != model_lists_.end()) return it->second;
  }
  auto fetched = models(api, key);
  if (fetched) return std::move(*fetched);
  log()->info("{}: could not list models ({}: {})", http_api::name(api), claude_cli::debug_name(fetched.error().kind),
              fetched.error().message);
  return {};
}

}  // namespace sorvane::provider
