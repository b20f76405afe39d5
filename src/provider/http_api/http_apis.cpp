#include "provider/http_api/http_apis.hpp"

#include <cstdlib>
#include <thread>

#include "framework/logging.hpp"
#include "provider/http_api/errors.hpp"
#include "provider/http_api/requests.hpp"
#include "provider/http_api/stream.hpp"
#include "text/case.hpp"
#include "text/utf8.hpp"

namespace sorvane::provider::http_api {

using claude_cli::ErrorKind;
using Json = nlohmann::json;

namespace {

auto log() { return framework::logging::logger("sorvane_lib::provider::http_api"); }

constexpr std::size_t kCloudLimit = 2000;
constexpr std::size_t kMaxBody = 16u << 20;

const Failure kCancelled{ErrorKind::Cancelled, "cancelled"};

bool names_thinking(std::string_view body) {
  const std::string lower = text::lower(body);
  return lower.find("reasoning") != std::string::npos || lower.find("effort") != std::string::npos ||
         lower.find("thinking") != std::string::npos;
}

}  // namespace

HttpApis::HttpApis(std::shared_ptr<net::Client> client, Origins origins, Limits limits)
    : client_(std::move(client)), origins_(std::move(origins)), limits_(limits) {}

HttpApis::Origins HttpApis::origins_from(std::string_view spec) {
  Origins out;
  for (auto& [name, origin] : loopback_origins(spec)) {
    const auto api = api_from_name(name);
    if (!api || *api == Api::Cloud) continue;  // another service's entry (the speech service's)
    out[static_cast<std::size_t>(*api)] = std::move(origin);
  }
  return out;
}

std::expected<std::unique_ptr<HttpApis>, std::string> HttpApis::create() {
  auto client = net::Client::create(net::default_options());
  if (!client) return std::unexpected(client.error());
  Origins origins;
#ifdef SORVANE_TEST_HOOKS
  if (const char* spec = std::getenv("SORVANE_TEST_API_ORIGINS")) origins = origins_from(spec);
#endif
  return std::make_unique<HttpApis>(std::move(*client), std::move(origins));
}

std::string HttpApis::base(Api api) const {
  const auto& origin = origins_[static_cast<std::size_t>(api)];
  if (api == Api::Cloud || !origin) return http_api::base(api);
  return *origin + std::string(base_path(api));
}

// ------------------------------------------------------------------ one attempt

AttemptOutcome HttpApis::attempt(std::chrono::steady_clock::time_point start, const std::string& model,
                                 const std::string& key, const prompt::TranslateRequest& request,
                                 const Json& thinking, const CancelReceiver& cancel, const EventSink& sink, Api api) {
  if (api == Api::Cloud) {
    if (auto refusal = cloud_url_refusal()) return Failure{ErrorKind::Network, *refusal};
  }
  auto built = translation_request(api, base(api), model, key, request, thinking);
  if (!built) return built.error();
  built->timeout = limits_.attempt;

  if (cancel.woken()) return kCancelled;
  auto started = client_->start(*built);
  if (!started) return network(std::move(started.error()));
  net::Transfer& transfer = **started;
  cancel.on_wake(transfer.interrupter());

  // The head, raced against the cancel.
  std::uint16_t status = 0;
  for (bool have_head = false; !have_head;) {
    net::Item item = transfer.next();
    if (auto* head = std::get_if<net::Head>(&item)) {
      status = head->status;
      have_head = true;
    } else if (std::holds_alternative<net::Interrupted>(item)) {
      return kCancelled;
    } else if (auto* error = std::get_if<net::TransportError>(&item)) {
      return network(std::move(*error));
    } else {
      return network(net::TransportError{"the answer ended before its head", false});
    }
  }

  if (status < 200 || status > 299) {
    // The error body is read whole; a cancel does not cut it short.
    std::string body;
    for (bool reading = true; reading;) {
      net::Item item = transfer.next(false);
      if (auto* piece = std::get_if<net::BodyPiece>(&item)) {
        if (body.size() + piece->bytes.size() > kMaxBody) {
          return Failure{ErrorKind::Network, "Network error: the error answer is larger than 16 MiB"};
        }
        body += piece->bytes;
      } else if (std::holds_alternative<net::End>(item)) {
        reading = false;
      } else {
        body.clear();
        reading = false;
      }
    }
    body = text::sanitize_utf8(body);
    if (status == 400 && !thinking.is_null() && names_thinking(body)) return Rejected{};
    return classify(api, status, body);
  }

  StreamReader reader(api, start, model, sink);
  for (;;) {
    net::Item item = transfer.next();
    if (auto* piece = std::get_if<net::BodyPiece>(&item)) {
      if (auto failure = reader.feed(piece->bytes)) return *failure;
    } else if (std::holds_alternative<net::End>(item)) {
      if (auto failure = reader.finish()) return *failure;
      return AttemptDone{};
    } else if (std::holds_alternative<net::Interrupted>(item)) {
      return kCancelled;
    } else if (auto* error = std::get_if<net::TransportError>(&item)) {
      return network(std::move(*error));
    }
  }
}

// ------------------------------------------------------------------ one translation

std::optional<std::size_t> HttpApis::remembered(Api api, const std::string& model) {
  std::lock_guard lock(memory_mutex_);
  auto it = memory_.find({api, model});
  if (it == memory_.end()) return std::nullopt;
  return it->second;
}

void HttpApis::translate(const prompt::TranslateRequest& request, const std::string& model, const std::string& key,
                         Api api, const EventSink& on_event, CancelReceiver cancel) {
  using claude_cli::Error;
  if (api == Api::Cloud) {
    const std::size_t count = text::char_count(request.text);
    if (count > kCloudLimit) {
      on_event(Error{ErrorKind::TooLong,
                     std::to_string(count) + " characters; Sorvane translates up to " + std::to_string(kCloudLimit) +
                         " at once",
                     std::nullopt});
      return;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  const auto options = thinking_options(api);
  std::size_t index = remembered(api, model).value_or(0);
  if (index >= options.size()) index = 0;
  on_event(claude_cli::Started{true});

  for (;;) {
    AttemptOutcome outcome = attempt(start, model, key, request, options[index], cancel, on_event, api);
    if (std::holds_alternative<Rejected>(outcome)) {
      if (index + 1 < options.size()) {
        log()->info("{} {}: thinking option {} rejected, trying the next", name(api), model, index);
        ++index;
        continue;
      }
      on_event(Error{ErrorKind::Cli, "The model rejected every thinking setting", std::nullopt});
      return;
    }
    if (std::holds_alternative<AttemptDone>(outcome)) {
      std::lock_guard lock(memory_mutex_);
      memory_[{api, model}] = index;
      return;
    }
    auto& failure = std::get<Failure>(outcome);
    on_event(Error{failure.kind, std::move(failure.message), std::nullopt});
    return;
  }
}

// ------------------------------------------------------------------ model lists and prewarm

net::Request HttpApis::models_request(Api api, const std::string& key) const {
  return http_api::models_request(api, base(api), cloud_url(), key);
}

std::expected<std::vector<std::string>, Failure> HttpApis::list_models(Api api, const std::string& key) {
  if (api == Api::Cloud) return std::vector<std::string>{std::string(kCloudModel)};
  if (!header_safe(key)) {
    return std::unexpected(Failure{ErrorKind::BadKey, "The key of " + std::string(name(api)) +
                                                          " holds a line break or a NUL character; store it again"});
  }
  net::Request r = models_request(api, key);
  r.timeout = limits_.models;
  auto answer = client_->fetch(r, kMaxBody);
  if (!answer) return std::unexpected(network(std::move(answer.error())));
  auto parsed = parse_json(answer->body);
  if (!parsed) {
    return std::unexpected(Failure{ErrorKind::Network, "Network error: the model list is not JSON"});
  }
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(classify(api, answer->status, parsed->dump(-1, ' ', false, Json::error_handler_t::replace)));
  }
  return model_ids(api, *parsed);
}

void HttpApis::prewarm(Api api, const std::string& key) {
  if (!header_safe(key)) return;
  if (api == Api::Cloud && cloud_url_refusal()) return;
  net::Request request = models_request(api, key);
  request.timeout = limits_.prewarm;
  std::thread([client = client_, request = std::move(request)] {
    auto transfer = client->start(request);
    if (!transfer) return;
    // Reading the (small) answer to its end leaves the connection in the
    // pool; a transfer dropped half-way would close it.
    for (;;) {
      net::Item item = (*transfer)->next();
      if (!std::holds_alternative<net::Head>(item) && !std::holds_alternative<net::BodyPiece>(item)) return;
    }
  }).detach();
}

}  // namespace sorvane::provider::http_api
