#pragma once
// The one vocabulary every provider reports in: a stream of events, with the
// timing and rate-limit state inside the final answer and an error kind
// inside a failure.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "provider/stream_parser.hpp"
#include "history/tokens.hpp"

namespace sorvane::provider::claude_cli {

enum class ErrorKind : std::uint8_t {
  NotInstalled,
  NotLoggedIn,
  RateLimited,
  Cancelled,
  Timeout,
  Cli,
  MissingKey,
  BadKey,
  Network,
  Blocked,
  DailyLimit,
  TooLong,
};

// "not_installed", "rate_limited", ...
std::string_view json_name(ErrorKind k);
// NotInstalled, RateLimited, ... (the form used in log lines)
std::string_view debug_name(ErrorKind k);
std::optional<ErrorKind> error_kind_from_name(std::string_view s);

struct Timing {
  std::optional<std::uint64_t> first_token_ms;
  std::uint64_t total_ms = 0;
  bool thought = false;
  bool warm = false;
  std::string model;
  std::uint32_t prompt_version = 0;
  std::string provider;
  std::optional<std::string> fallback_from;
  history::Tokens tokens;
  bool operator==(const Timing&) const = default;
};

struct RateLimit {
  std::string status;
  std::optional<double> utilization;
  std::optional<std::int64_t> resets_at;
  std::optional<std::string> limit_type;
  bool operator==(const RateLimit&) const = default;
};

struct Started {
  bool warm = false;
};
struct Thinking {};
struct Delta {
  stream_parser::Sections sections;
};
struct Done {
  stream_parser::Sections sections;
  Timing timing;
  std::optional<RateLimit> rate_limit;
};
struct Error {
  ErrorKind kind = ErrorKind::Cli;
  std::string message;
  std::optional<std::string> provider;
};
struct Saved {
  std::int64_t message_id = 0;
  std::int64_t thread_id = 0;
};

using TranslateEvent = std::variant<Started, Thinking, Delta, Done, Error, Saved>;

// "started", "thinking", "delta", "done", "error", "saved"
std::string_view type_name(const TranslateEvent& e);

nlohmann::ordered_json to_json(const Timing& t);
nlohmann::ordered_json to_json(const RateLimit& r);
// The channel form: "type" first, then the variant's fields; absent values are null.
nlohmann::ordered_json to_json(const TranslateEvent& e);
// Compact text of `to_json`; invalid UTF-8 in texts is replaced, never thrown on.
std::string dump(const TranslateEvent& e);

}  // namespace sorvane::provider::claude_cli
