#include "provider/events.hpp"

#include <array>

namespace sorvane::provider::claude_cli {

namespace {

struct KindNames {
  std::string_view json, debug;
};

constexpr std::array<KindNames, 12> kKinds{{
    {"not_installed", "NotInstalled"},
    {"not_logged_in", "NotLoggedIn"},
    {"rate_limited", "RateLimited"},
    {"cancelled", "Cancelled"},
    {"timeout", "Timeout"},
    {"cli", "Cli"},
    {"missing_key", "MissingKey"},
    {"bad_key", "BadKey"},
    {"network", "Network"},
    {"blocked", "Blocked"},
    {"daily_limit", "DailyLimit"},
    {"too_long", "TooLong"},
}};

using OJson = nlohmann::ordered_json;

template <class T>
OJson optional(const std::optional<T>& v) {
  return v ? OJson(*v) : OJson(nullptr);
}

template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

}  // namespace

std::string_view json_name(ErrorKind k) { return kKinds[static_cast<std::size_t>(k)].json; }
std::string_view debug_name(ErrorKind k) { return kKinds[static_cast<std::size_t>(k)].debug; }

std::optional<ErrorKind> error_kind_from_name(std::string_view s) {
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i].json == s) return static_cast<ErrorKind>(i);
  }
  return std::nullopt;
}

std::string_view type_name(const TranslateEvent& e) {
  static constexpr std::array<std::string_view, 6> kNames{"started", "thinking", "delta", "done", "error", "saved"};
  return kNames[e.index()];
}

OJson to_json(const Timing& t) {
  OJson j;
  j["firstTokenMs"] = optional(t.first_token_ms);
  j["totalMs"] = t.total_ms;
  j["thought"] = t.thought;
  j["warm"] = t.warm;
  j["model"] = t.model;
  j["promptVersion"] = t.prompt_version;
  j["provider"] = t.provider;
  j["fallbackFrom"] = optional(t.fallback_from);
  j["tokens"] = t.tokens;
  return j;
}

OJson to_json(const RateLimit& r) {
  OJson j;
  j["status"] = r.status;
  j["utilization"] = optional(r.utilization);
  j["resetsAt"] = optional(r.resets_at);
  j["limitType"] = optional(r.limit_type);
  return j;
}

OJson to_json(const TranslateEvent& e) {
  OJson j;
  j["type"] = std::string(type_name(e));
  std::visit(Overload{
                 [&](const Started& s) { j["warm"] = s.warm; },
                 [&](const Thinking&) {},
                 [&](const Delta& d) { j["sections"] = stream_parser::to_json(d.sections); },
                 [&](const Done& d) {
                   j["sections"] = stream_parser::to_json(d.sections);
                   j["timing"] = to_json(d.timing);
                   j["rate_limit"] = d.rate_limit ? to_json(*d.rate_limit) : OJson(nullptr);
                 },
                 [&](const Error& err) {
                   j["kind"] = std::string(json_name(err.kind));
                   j["message"] = err.message;
                   j["provider"] = optional(err.provider);
                 },
                 [&](const Saved& s) {
                   j["message_id"] = s.message_id;
                   j["thread_id"] = s.thread_id;
                 },
             },
             e);
  return j;
}

std::string dump(const TranslateEvent& e) {
  std::string out;
  out.reserve(128);
  out = to_json(e).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return out;
}

}  // namespace sorvane::provider::claude_cli
