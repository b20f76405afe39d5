#include "meetings/state.hpp"

namespace sorvane::meeting {
namespace {

template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

Json MeetingState::to_json() const {
  Json j = Json::object();
  j["running"] = running;
  j["meetingId"] = or_null(meeting_id);
  j["ready"] = ready;
  j["waiting"] = waiting;
  j["reconnecting"] = reconnecting;
  j["paused"] = paused;
  j["app"] = or_null(app);
  j["mode"] = or_null(mode);
  j["device"] = or_null(device);
  j["silent"] = silent;
  j["muted"] = muted;
  j["error"] = or_null(error);
  j["errorCode"] = or_null(error_code);
  j["needsKey"] = needs_key;
  j["cloud"] = cloud;
  j["minutesUsedUp"] = minutes_used_up;
  j["monthUsedUp"] = month_used_up;
  j["cloudProblem"] = or_null(cloud_problem);
  j["stoppedByError"] = stopped_by_error;
  return j;
}

namespace shown {

Json state(const MeetingState& s) {
  Json j;
  j["type"] = "state";
  j["state"] = s.to_json();
  return j;
}

Json partial(const std::string& text) {
  Json j;
  j["type"] = "partial";
  j["text"] = text;
  return j;
}

Json sentence(std::int64_t id, const std::optional<std::string>& lang, const std::string& text, std::int64_t start_ms,
              std::int64_t end_ms, bool translate) {
  Json j;
  j["type"] = "sentence";
  j["id"] = id;
  j["lang"] = or_null(lang);
  j["text"] = text;
  j["startMs"] = start_ms;
  j["endMs"] = end_ms;
  j["translate"] = translate;
  return j;
}

Json translation_delta(std::int64_t id, const std::string& text) {
  Json j;
  j["type"] = "translationDelta";
  j["id"] = id;
  j["text"] = text;
  return j;
}

Json translation(std::int64_t id, const std::string& text, const std::string& provider) {
  Json j;
  j["type"] = "translation";
  j["id"] = id;
  j["text"] = text;
  j["provider"] = provider;
  return j;
}

Json translation_error(std::int64_t id, const std::string& message) {
  Json j;
  j["type"] = "translationError";
  j["id"] = id;
  j["message"] = message;
  return j;
}

}  // namespace shown
}  // namespace sorvane::meeting
