#include "provider/http_api/errors.hpp"

#include <fmt/format.h>

#include "framework/logging.hpp"
#include "text/case.hpp"
#include "text/json.hpp"

namespace sorvane::provider::http_api {

using claude_cli::ErrorKind;

namespace {

// The message shown and logged never holds a key the program knows: a server
// may echo the key it was sent. Secrets are hidden before the text is cut, as a
// cut key would no longer be found whole.
std::string message_of(std::string_view body) {
  if (auto j = parse_json(body); j && j->is_object()) {
    auto e = j->find("error");
    if (e != j->end() && e->is_object()) {
      auto m = e->find("message");
      if (m != e->end() && m->is_string()) return framework::logging::hide_secrets(m->get<std::string>());
    }
  }
  return framework::logging::hide_and_cut(body, 300);
}

ErrorKind phrase_b(std::string_view lower) {
  if (lower.find("quota") != std::string_view::npos || lower.find("credit balance") != std::string_view::npos) {
    return ErrorKind::RateLimited;
  }
  return ErrorKind::Cli;
}

ErrorKind phrase_a(std::string_view lower) {
  if (lower.find("api key") != std::string_view::npos || lower.find("api_key_invalid") != std::string_view::npos) {
    return ErrorKind::BadKey;
  }
  return phrase_b(lower);
}

}  // namespace

std::optional<nlohmann::json> parse_json(std::string_view body) {
  auto parsed = text::parse_json<nlohmann::json>(body);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::string> error_type(std::string_view body) {
  auto j = parse_json(body);
  if (!j || !j->is_object()) return std::nullopt;
  auto e = j->find("error");
  if (e == j->end() || !e->is_object()) return std::nullopt;
  auto t = e->find("type");
  if (t == e->end() || !t->is_string()) return std::nullopt;
  return t->get<std::string>();
}

Failure classify(Api api, std::uint16_t status, std::string_view body) {
  std::string message = message_of(body);
  if (api == Api::Cloud) {
    const auto t = error_type(body);
    ErrorKind kind = ErrorKind::Cli;
    if (status == 400) {
      if (t == "too_long") kind = ErrorKind::TooLong;
      else if (t == "overloaded") kind = ErrorKind::RateLimited;
    } else if (status == 401) {
      kind = ErrorKind::NotLoggedIn;
    } else if (status == 429) {
      kind = t == "daily_limit" ? ErrorKind::DailyLimit : ErrorKind::RateLimited;
    } else if (t == "overloaded") {
      kind = ErrorKind::RateLimited;
    }
    return {kind, std::move(message)};
  }
  const std::string lower = text::lower(body);
  const bool openrouter = api == Api::OpenRouter;
  switch (status) {
    case 400: return {phrase_a(lower), std::move(message)};
    case 401: return {ErrorKind::BadKey, std::move(message)};
    case 402:
      if (openrouter) return {ErrorKind::RateLimited, std::move(message)};
      break;
    case 403: return {openrouter ? ErrorKind::Cli : ErrorKind::BadKey, std::move(message)};
    case 404: return {ErrorKind::Cli, fmt::format("{} does not know this model: {}", name(api), message)};
    case 429: return {ErrorKind::RateLimited, std::move(message)};
    default: break;
  }
  return {phrase_b(lower), std::move(message)};
}

Failure network(net::TransportError error) {
  if (error.timeout) return {ErrorKind::Timeout, "The AI service did not answer in time"};
  return {ErrorKind::Network, "Network error: " + error.message};
}

}  // namespace sorvane::provider::http_api
