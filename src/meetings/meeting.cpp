// The meeting's state and what it files in the history: the lock over it,
// the listening clock, the messages of the listener applied one by one, the
// meeting's end, and the delete of a stored meeting.
//
// Threads: the output reader's thread applies the listener's messages and the
// meeting's end; commands, the tray's and the hotkey's tasks and the pool's
// key and beat tasks change and read the state too. The lock is held only for
// short sections: never across a write to the listener, an event or a history
// call.
#include "meetings/meeting.hpp"

#include "framework/logging.hpp"
#include "meetings/meeting_parts.hpp"

namespace sorvane::meeting {

using framework::logging::hide_and_cut;

std::uint64_t take_whole_seconds(Clock::Duration& listened) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(listened);
  listened -= whole;
  return static_cast<std::uint64_t>(whole.count());
}

namespace {

auto log() { return framework::logging::logger("sorvane_lib::meeting"); }

}  // namespace

Meetings::Meetings(Services services) : s_(std::move(services)) {}

bool Meetings::running() {
  std::lock_guard lock(mutex_);
  return inner_.state.running;
}

MeetingState Meetings::state() {
  std::lock_guard lock(mutex_);
  return inner_.state;
}

std::optional<std::string> Meetings::session() {
  std::lock_guard lock(mutex_);
  return inner_.session;
}

std::optional<std::int64_t> Meetings::meeting_in_history() {
  std::lock_guard lock(mutex_);
  if (s_.history->generation() != inner_.generation) return std::nullopt;
  return inner_.state.meeting_id;
}

std::size_t Meetings::awaited_count() {
  std::lock_guard lock(mutex_);
  return inner_.awaited.size();
}

void Meetings::clock_rule(Inner& in) {
  const bool counts = in.state.running && in.state.ready && !in.state.paused;
  if (counts && !in.listening_since) {
    in.listening_since = s_.clock->now();
  } else if (!counts && in.listening_since) {
    const auto ran = s_.clock->now() - *in.listening_since;
    if (ran > Clock::Duration::zero()) in.listened += ran;
    in.listening_since.reset();
  }
}

void Meetings::publish(const std::function<void(Inner&)>& change) {
  MeetingState copy;
  {
    std::lock_guard lock(mutex_);
    change(inner_);
    clock_rule(inner_);
    copy = inner_.state;
  }
  s_.emit(shown::state(copy));
}

bool Meetings::update_if(std::optional<std::int64_t> id, const std::function<void(Inner&)>& change) {
  MeetingState copy;
  {
    std::lock_guard lock(mutex_);
    if (inner_.state.meeting_id != id) return false;
    change(inner_);
    clock_rule(inner_);
    copy = inner_.state;
  }
  s_.emit(shown::state(copy));
  return true;
}

void Meetings::update(const std::function<void(MeetingState&)>& change) {
  publish([&](Inner& in) { change(in.state); });
}

void Meetings::ended(std::int64_t meeting_id, const std::optional<std::string>& unasked) {
  if (auto closed = s_.history->meeting_end(meeting_id); !closed) {
    log()->warn("could not close meeting {}: {}", meeting_id, closed.error().message);
  }
  std::optional<std::string> session;
  std::uint64_t seconds = 0;
  update_if(meeting_id, [&](Inner& in) {
    in.state.running = false;
    in.state.ready = false;
    if (unasked && !in.state.error) in.state.error = *unasked;
    in.state.stopped_by_error = unasked.has_value() || in.stopping_for_error;
    in.listener.reset();
    if (in.listening_since) {
      const auto now = s_.clock->now();
      if (now > *in.listening_since) in.listened += now - *in.listening_since;
      in.listening_since = now;
    }
    seconds = take_whole_seconds(in.listened);
    session = std::move(in.session);
    in.session.reset();
  });
  if (session) end_session(*session, seconds);
}

std::expected<void, std::string> Meetings::delete_stored(std::int64_t meeting_id) {
  std::lock_guard filing(filing_mutex_);
  bool in_use = false;
  {
    std::lock_guard lock(mutex_);
    in_use = inner_.state.running && inner_.state.meeting_id == meeting_id;
  }
  if (in_use) {
    return std::unexpected(std::string(lang::pick(s_.language(),
                                                  "cuộc họp này vẫn đang diễn ra; hãy tắt phụ đề cuộc họp trước",
                                                  "この会議はまだ進行中です。先に会議字幕をオフにしてください")));
  }
  if (auto deleted = s_.history->meeting_delete(meeting_id); !deleted) return std::unexpected(deleted.error().message);
  return {};
}

// ---------------------------------------------------------------- heard handling

void Meetings::on_heard(std::int64_t id, const Heard& h, const SenderRef& sender) {
  auto self = shared_from_this();
  switch (h.kind) {
    case HeardKind::Ready:
      update_if(id, [](Inner& in) {
        in.state.ready = true;
        in.state.waiting = false;
        in.state.reconnecting = false;
        in.state.cloud_problem.reset();
      });
      log()->info("listening through Soniox, connected in {} ms", h.load_ms.value_or(0));
      return;
    case HeardKind::NeedKey:
      update_if(id, [](Inner& in) {
        in.state.ready = false;
        in.state.waiting = false;
      });
      spawn([self, id] { self->give_key(id); });
      return;
    case HeardKind::Waiting:
      update_if(id, [](Inner& in) {
        in.state.ready = false;
        in.state.waiting = true;
      });
      log()->info("waiting for sound{}",
                  h.retry_secs ? ", trying again in " + std::to_string(*h.retry_secs) + " s" : std::string());
      return;
    case HeardKind::Retrying: on_retrying(id, h); return;
    case HeardKind::Source:
      update_if(id, [&](Inner& in) {
        in.state.app = h.app;
        in.state.mode = h.mode;
        in.state.device = h.device;
        in.state.silent = false;
      });
      log()->info("listening to {} ({}{})", hide_and_cut(h.app, 120), hide_and_cut(h.mode, 60),
                  h.device ? ", " + hide_and_cut(*h.device, 120) : std::string());
      (void)s_.history->meeting_set_app(id, h.app);
      return;
    case HeardKind::Partial: {
      bool silent = false;
      {
        std::lock_guard lock(mutex_);
        silent = inner_.state.silent && inner_.state.meeting_id == id;
      }
      if (silent) update_if(id, [](Inner& in) { in.state.silent = false; });
      s_.emit(shown::partial(h.text));
      return;
    }
    case HeardKind::Final: on_final(id, h, sender); return;
    case HeardKind::Translation: on_translation(h); return;
    case HeardKind::Silent:
      update_if(id, [](Inner& in) { in.state.silent = true; });
      log()->info("the meeting app has been silent for {} s", h.secs);
      return;
    case HeardKind::Muted:
      update_if(id, [&](Inner& in) { in.state.muted = h.muted; });
      log()->info("the output device is {}", h.muted ? "muted" : "playing again");
      return;
    case HeardKind::Paused: update_if(id, [](Inner& in) { in.state.paused = true; }); return;
    case HeardKind::Resumed: update_if(id, [](Inner& in) { in.state.paused = false; }); return;
    case HeardKind::Error:
      update_if(id, [&](Inner& in) {
        in.state.error = h.message;
        in.state.error_code = h.code;
      });
      log()->warn("listener: {}", hide_and_cut(h.message, 300));
      return;
    case HeardKind::Stopped: return;
  }
}

void Meetings::on_retrying(std::int64_t id, const Heard& h) {
  log()->warn("listener: {}", hide_and_cut(h.message, 300));
  bool cloud = false;
  std::optional<std::string> session;
  {
    std::lock_guard lock(mutex_);
    cloud = inner_.state.cloud;
    session = inner_.session;
  }
  if (!h.code) {
    update_if(id, [](Inner& in) { in.state.reconnecting = true; });
    return;
  }
  auto self = shared_from_this();
  if (cloud) {
    if (!update_if(id, [](Inner& in) { in.state.cloud_problem = "unavailable"; })) return;
    if (s_.telemetry_error) s_.telemetry_error({"refused", h.message, "soniox"});
    if (session) {
      nlohmann::json body{{"code", *h.code}, {"message", h.message}, {"session", *session}};
      spawn([self, body] { self->post_quietly("/v1/listen/problem", body, "could not tell Sorvane that Soniox refused"); });
    }
    return;
  }
  if (!update_if(id, [&](Inner& in) {
        in.state.error = h.message;
        in.state.error_code = h.code;
        in.stopping_for_error = true;
      })) {
    return;
  }
  spawn([self] { self->halt(); });
}

}  // namespace sorvane::meeting
