#pragma once
// What the pages are told about the current meeting: the state record and
// the payloads of the "meeting" event.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace sorvane::meeting {

using Json = nlohmann::ordered_json;

struct MeetingState {
  bool running = false;
  std::optional<std::int64_t> meeting_id;
  bool ready = false;
  bool waiting = false;
  bool reconnecting = false;
  bool paused = false;
  std::optional<std::string> app;
  std::optional<std::string> mode;
  std::optional<std::string> device;
  bool silent = false;
  bool muted = false;
  std::optional<std::string> error;
  std::optional<std::uint16_t> error_code;
  bool needs_key = false;
  bool cloud = false;
  bool minutes_used_up = false;
  bool month_used_up = false;
  std::optional<std::string> cloud_problem;
  // The listening ended because of an error: the listener ended without
  // being told to, the program stopped it because the speech service refused
  // it, or a start failed with an explanation. A stop the user asked for
  // leaves it false, even with an earlier error still in `error`.
  bool stopped_by_error = false;
  bool operator==(const MeetingState&) const = default;

  // All nineteen keys in their fixed order; absent values as null.
  Json to_json() const;
};

// Payloads of the "meeting" event, "type" first.
namespace shown {
Json state(const MeetingState& s);
Json partial(const std::string& text);
Json sentence(std::int64_t id, const std::optional<std::string>& lang, const std::string& text, std::int64_t start_ms,
              std::int64_t end_ms, bool translate);
Json translation_delta(std::int64_t id, const std::string& text);
Json translation(std::int64_t id, const std::string& text, const std::string& provider);
Json translation_error(std::int64_t id, const std::string& message);
}  // namespace shown

}  // namespace sorvane::meeting
