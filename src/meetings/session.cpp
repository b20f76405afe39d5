// The cloud listening session: the key the listener asks for (the user's own
// Soniox key, else one the cloud gives with a session), why none can be given,
// the usage beats of the session and its end.
//
// Threads: keys are fetched on the blocking pool (a task started on the
// listener's "needKey"), beats run on the blocking pool from the meeting's
// clock, the session's end on the output reader's thread once the listener has
// ended. None holds the meeting's lock across a request.
#include "meetings/meeting.hpp"

#include "framework/logging.hpp"
#include "meetings/meeting_parts.hpp"

namespace sorvane::meeting {
using namespace std::chrono_literals;

namespace {

auto log() { return framework::logging::logger("sorvane_lib::meeting"); }

constexpr auto kBeat = 30s;

// A line in quoted debug form for log lines: "..." with escapes, at most 120
// characters, and no key the listener may quote back.
std::string quote_line(std::string_view line) {
  const nlohmann::json j = framework::logging::hide_and_cut(line, 120);
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string debug(const NoKey& r) {
  switch (r.kind) {
    case NoKey::Kind::Missing: return "Missing";
    case NoKey::Kind::UsedUp: return "UsedUp(" + std::string(cloud::name(r.used_up)) + ")";
    case NoKey::Kind::Unavailable:
      return "Unavailable { message: " + quote_line(r.message) + ", offline: " + (r.offline ? "true" : "false") + " }";
    case NoKey::Kind::Failed: return "Failed(" + quote_line(r.message) + ")";
  }
  return "";
}

NoKey refused(const cloud::CloudError& e) {
  if (e.status == 0) return {NoKey::Kind::Unavailable, {}, e.message, true};
  if (e.status == 503) return {NoKey::Kind::Unavailable, {}, e.message, false};
  if (e.status == 401) return {NoKey::Kind::Missing, {}, {}, false};
  if (auto used = cloud::used_up(e)) return {NoKey::Kind::UsedUp, *used, {}, false};
  return {NoKey::Kind::Failed, {}, e.message, false};
}

void Meetings::end_session(const std::string& session, std::uint64_t seconds) {
  // At a quit the cloud is not waited for: it ends a session that is not
  // heard from by itself, and counts at most the time since the last beat.
  if (quit_.raised()) {
    log()->warn("the listening session on Sorvane is not ended: the program is quitting ({} s not reported)", seconds);
    return;
  }
  auto posted = s_.post("/v1/listen/end", nlohmann::json{{"seconds", seconds}, {"session", session}}, quit_.token());
  if (posted) return;
  if (quit_.raised()) {
    log()->warn("the end of the listening session on Sorvane was cut short: the program is quitting ({} s not reported)",
                seconds);
  } else {
    log()->warn("could not end the listening session on Sorvane: {}", cloud::debug(posted.error()));
  }
}

void Meetings::post_quietly(std::string path, nlohmann::json body, std::string what) {
  auto posted = s_.post(path, body, quit_.token());
  if (!posted && !quit_.raised()) log()->warn("{}: {}", what, cloud::debug(posted.error()));
}

// ---------------------------------------------------------------- keys and beats

void Meetings::give_key(std::int64_t id) {
  if (auto own = s_.secret("soniox-api-key", quit_.token())) {
    if (!update_if(id, [](Inner& in) { in.state.cloud = false; })) return;
    if (auto sent = send_line(key_command(*own)); !sent) log()->warn("could not give the listener its key: {}", sent.error());
    return;
  }
  if (!s_.secret(cloud::kTokenEntry, quit_.token())) {
    no_key(id, NoKey{NoKey::Kind::Missing, {}, {}, false});
    return;
  }
  auto key = cloud_key(id);
  if (!key) {
    no_key(id, key.error());
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (inner_.state.meeting_id != id) return;
  }
  if (auto sent = send_line(key_command(*key)); !sent) log()->warn("could not give the listener its key: {}", sent.error());
}

void Meetings::no_key(std::int64_t id, const NoKey& reason) {
  // At a quit the reads and requests were cut short: that is no news of the key.
  if (quit_.raised()) return;
  log()->warn("no key to listen with: {}", debug(reason));
  using K = NoKey::Kind;
  if (s_.telemetry_error && (reason.kind == K::Unavailable || reason.kind == K::Failed)) {
    const std::string kind = reason.kind == K::Failed ? "failed" : (reason.offline ? "network" : "unavailable");
    s_.telemetry_error({kind, reason.message, "cloud"});
  }
  const bool current = update_if(id, [&](Inner& in) {
    switch (reason.kind) {
      case K::Missing: in.state.needs_key = true; break;
      case K::UsedUp:
        in.state.minutes_used_up = true;
        in.state.month_used_up = reason.used_up == cloud::UsedUp::Month;
        break;
      case K::Unavailable: in.state.cloud_problem = reason.offline ? "offline" : "unavailable"; break;
      case K::Failed: in.state.cloud_problem = "unavailable"; break;
    }
  });
  if (!current) return;
  if (reason.kind == K::Missing || reason.kind == K::UsedUp) {
    halt();
  } else if (auto sent = send("noKey"); !sent) {
    log()->warn("could not tell the listener there is no key: {}", sent.error());
  }
}

std::expected<std::string, NoKey> Meetings::cloud_key(std::int64_t id) {
  const auto stored = session();
  const auto stop = quit_.token();
  auto answer = stored ? s_.post("/v1/listen/key", nlohmann::json{{"session", *stored}}, stop)
                       : s_.post("/v1/listen/start", nlohmann::json::object(), stop);
  if (stored && !answer && answer.error().status == 404) {
    answer = s_.post("/v1/listen/start", nlohmann::json::object(), stop);
  }
  if (!answer) return std::unexpected(refused(answer.error()));
  const nlohmann::json& a = *answer;
  const auto key = a.is_object() ? a.find("key") : a.end();
  if (!a.is_object() || key == a.end() || !key->is_string() || key->get<std::string>().empty()) {
    return std::unexpected(NoKey{NoKey::Kind::Failed, {}, "Sorvane gave no key", false});
  }
  // The listener may quote its key back in a message that is logged.
  framework::logging::add_secret(key->get<std::string>());
  const auto session_it = a.find("session");
  if (session_it != a.end() && session_it->is_string()) {
    const std::string given = session_it->get<std::string>();
    bool same = false, current = false;
    std::optional<std::int64_t> noted;
    {
      std::lock_guard lock(mutex_);
      same = inner_.session == given;
      current = inner_.state.running && inner_.state.meeting_id == id;
      if (current) {
        inner_.session = given;
        noted = inner_.state.meeting_id;
      }
    }
    if (!current) {
      (void)s_.post("/v1/listen/end", nlohmann::json{{"seconds", 0}, {"session", given}}, stop);
      return std::unexpected(NoKey{NoKey::Kind::Failed, {}, "the meeting has ended", false});
    }
    update_if(id, [](Inner& in) { in.state.cloud = true; });
    if (!same) {
      auto self = shared_from_this();
      after(kBeat, [self, given, noted] { self->beat(given, noted); });
    }
  }
  return key->get<std::string>();
}

void Meetings::beat(std::string session, std::optional<std::int64_t> meeting_id) {
  std::uint64_t seconds = 0;
  {
    std::lock_guard lock(mutex_);
    if (inner_.session != session || inner_.state.meeting_id != meeting_id) return;
    if (inner_.listening_since) {
      const auto now = s_.clock->now();
      if (now > *inner_.listening_since) inner_.listened += now - *inner_.listening_since;
      inner_.listening_since = now;
    }
    seconds = take_whole_seconds(inner_.listened);
  }
  auto self = shared_from_this();
  auto again = [&] { after(kBeat, [self, session, meeting_id] { self->beat(session, meeting_id); }); };
  if (seconds == 0) {
    again();
    return;
  }
  auto posted = s_.post("/v1/listen/beat", nlohmann::json{{"seconds", seconds}, {"session", session}}, quit_.token());
  if (posted) {
    again();
    return;
  }
  if (quit_.raised()) return;
  if (auto used = cloud::used_up(posted.error())) {
    const bool month = *used == cloud::UsedUp::Month;
    log()->info("the listening minutes on Sorvane are used up (month: {})", month);
    if (update_if(meeting_id, [&](Inner& in) {
          in.state.minutes_used_up = true;
          in.state.month_used_up = month;
        })) {
      halt();
    }
    return;
  }
  log()->warn("could not tell Sorvane the time listened: {}", cloud::debug(posted.error()));
  {
    std::lock_guard lock(mutex_);
    inner_.listened += std::chrono::seconds(seconds);
  }
  again();
}

}  // namespace sorvane::meeting
