#include "meetings/meeting.hpp"

#include <glib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "framework/logging.hpp"
#include "platform/linux/process.hpp"
#include "text/utf8.hpp"

namespace sorvane::meeting {
namespace process = platform::linux::process;
using std::chrono::duration_cast;
using namespace std::chrono_literals;

namespace {

auto log() { return framework::logging::logger("sorvane_lib::meeting"); }

constexpr auto kTranslationWait = 6s;
constexpr auto kBeat = 30s;
constexpr auto kStopGrace = 10s;
constexpr auto kWriteLimit = 2s;
// A killed listener is gone at once; this only bounds a wait on one that cannot die.
constexpr auto kKillWait = 500ms;

// The first `chars` characters of a text (invalid UTF-8 replaced).
std::string cut(std::string_view s, std::size_t chars) {
  std::string clean = text::sanitize_utf8(s);
  std::size_t i = 0, n = 0;
  while (i < clean.size() && n < chars) {
    text::next_char(clean, i);
    ++n;
  }
  return clean.substr(0, i);
}

// A line in quoted debug form for log lines: "..." with escapes, at most 120 characters.
std::string quote_line(std::string_view line) {
  const nlohmann::json j = cut(line, 120);
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Why a listener line does not decode, in words that hold none of the line:
// the decoder's own texts name only our fields; anything else (a JSON
// parser's text quotes what it read, an unknown type names it) is summed up.
std::string fault_kind(std::string_view error) {
  if (error == "empty line" || error == "not a JSON object" || error.starts_with("missing field `") ||
      error.starts_with("`")) {
    return std::string(error);
  }
  if (error.starts_with("unknown variant")) return "an unknown message type";
  if (error.starts_with("duplicate field")) return "a field given twice";
  return "not JSON";
}

std::int64_t to_ms(double seconds) {
  if (std::isnan(seconds)) return 0;
  const double ms = std::trunc(seconds * 1000.0);
  if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

std::uint64_t take_whole_seconds(Clock::Duration& listened) {
  const auto whole = duration_cast<std::chrono::seconds>(listened);
  listened -= whole;
  return static_cast<std::uint64_t>(whole.count());
}

}  // namespace

// ---------------------------------------------------------------- queue

void PendingQueue::push(Pending p) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    items_.push_back(std::move(p));
  }
  cv_.notify_one();
}

std::optional<Pending> PendingQueue::pop() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
  if (items_.empty()) return std::nullopt;
  Pending p = std::move(items_.front());
  items_.pop_front();
  return p;
}

void PendingQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

// ---------------------------------------------------------------- rules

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

bool backchannel(std::string_view text) {
  std::u32string kept;
  for (char32_t c : text::decode(text)) {
    if (g_unichar_isalnum(static_cast<gunichar>(c)) || g_unichar_isspace(static_cast<gunichar>(c))) kept.push_back(c);
  }
  auto space = [](char32_t c) { return g_unichar_isspace(static_cast<gunichar>(c)) != 0; };
  bool cjk = false;
  std::size_t chars = 0, words = 0;
  bool in_word = false;
  for (char32_t c : kept) {
    if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
        (c >= 0xFF66 && c <= 0xFF9F)) {
      cjk = true;
    }
    if (space(c)) {
      in_word = false;
    } else {
      ++chars;
      if (!in_word) ++words;
      in_word = true;
    }
  }
  return cjk ? chars < 3 : words < 2;
}

bool translate_rule(const std::optional<std::string>& lang, lang::Lang user, std::string_view text) {
  if (!lang) return false;
  const bool other = (*lang == "ja" && user == lang::Lang::Vi) || (*lang == "vi" && user == lang::Lang::Ja);
  return other && !backchannel(text);
}

// ---------------------------------------------------------------- session

struct Meetings::Listener {
  explicit Listener(process::Child c) : child(std::move(c)) {}
  process::Child child;
  std::timed_mutex write_mutex;  // whole lines, one writer at a time
};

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

std::expected<void, std::string> Meetings::send_line(const nlohmann::json& value) {
  return send_line_until(value, std::chrono::steady_clock::now() + kWriteLimit);
}

std::expected<void, std::string> Meetings::send_line_until(const nlohmann::json& value,
                                                           std::chrono::steady_clock::time_point deadline) {
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(mutex_);
    listener = inner_.listener;
  }
  if (!listener) return std::unexpected(std::string("not listening"));
  std::unique_lock write(listener->write_mutex, deadline);
  if (!write) return std::unexpected(std::string("the listener is gone: timed out"));
  const int fd = listener->child.in().get();
  if (fd < 0) return std::unexpected(std::string("the listener is gone: its input is closed"));
  auto written = write_all(fd, command_line(value), deadline, quit_.fd());
  if (!written) return std::unexpected("the listener is gone: " + written.error());
  return {};
}

std::expected<void, std::string> Meetings::send(std::string_view type) {
  auto sent = send_line(command(type));
  if (sent && type == "stop") {
    // A listener that ignores "stop" does not keep its meeting open.
    std::weak_ptr<Listener> weak;
    {
      std::lock_guard lock(mutex_);
      weak = inner_.listener;
    }
    after(kStopGrace, [weak] {
      if (auto l = weak.lock()) {
        log()->warn("the listener did not stop within 10 s; ending it");
        l->child.kill();
      }
    });
  }
  return sent;
}

void Meetings::stop() {
  if (running()) {
    if (auto sent = send("stop"); !sent) log()->warn("could not stop listening: {}", sent.error());
  }
  if (s_.hide_subtitles) s_.hide_subtitles();
}

void Meetings::halt() {
  if (auto sent = send("stop"); !sent) log()->warn("could not stop listening: {}", sent.error());
}

void Meetings::toggle() {
  if (running()) {
    stop();
  } else {
    (void)start_or_explain(std::nullopt);
  }
}

std::expected<MeetingState, std::string> Meetings::fail_start(const std::string& why, bool needs_key) {
  log()->warn("meeting subtitles did not start: {}", why);
  bool replaced = false;
  MeetingState copy;
  {
    std::lock_guard lock(mutex_);
    // A running listener keeps its state: only a meeting at rest shows the explanation.
    if (!inner_.state.running) {
      inner_.state = MeetingState{};
      if (needs_key) {
        inner_.state.needs_key = true;
      } else {
        inner_.state.error = why;
      }
      clock_rule(inner_);
      replaced = true;
    }
    copy = inner_.state;
  }
  if (replaced) {
    s_.emit(shown::state(copy));
    if (s_.show_subtitles) s_.show_subtitles();
  }
  return std::unexpected(why);
}

std::expected<MeetingState, std::string> Meetings::start_or_explain(const std::optional<std::string>& target) {
  const nlohmann::json settings = s_.settings();
  const auto on = settings.is_object() ? settings.find("meetingSubtitles") : settings.end();
  if (!settings.is_object() || on == settings.end() || !on->is_boolean() || !on->get<bool>()) {
    return fail_start("meeting subtitles are off");
  }
  // Starts are serialised from the running check to the state switch.
  std::lock_guard starting(start_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (inner_.state.running) return inner_.state;
  }
  // The meeting's three threads count from here: a quit from now on waits for them.
  auto output_hold = work_.hold(), errors_hold = work_.hold(), translator_hold = work_.hold();
  if (!output_hold || !errors_hold || !translator_hold) return std::unexpected(std::string("the program is quitting"));
  const auto exe = s_.listener_exe();
  if (!exe) return fail_start("this build of Sorvane does not include the meeting listener");
  const bool own_key = s_.secret("soniox-api-key", quit_.token()).has_value();
  if (!own_key && !s_.secret(cloud::kTokenEntry, quit_.token())) return fail_start("no Soniox key", true);

  platform::linux::desktop::HostCommand command(*exe);
  for (auto& a : listener_args(s_.listener_wav(), target, s_.language())) command.arg(std::move(a));
  auto child = process::Child::start(command, process::Options{});
  if (!child) return fail_start("could not start the listener: " + child.error().text());

  auto id = s_.history->meeting_start("soniox");
  if (!id) return fail_start(id.error().message);
  if (!child->out()) return fail_start("no stdout");
  if (!child->err()) return fail_start("no stderr");
  process::Fd err = std::move(child->err());
  auto listener = std::make_shared<Listener>(std::move(*child));

  MeetingState fresh;
  fresh.running = true;
  fresh.meeting_id = *id;
  fresh.cloud = !own_key;
  {
    std::lock_guard lock(mutex_);
    inner_ = Inner{};
    inner_.state = fresh;
    inner_.listener = listener;
  }
  s_.emit(shown::state(fresh));
  if (s_.show_subtitles) s_.show_subtitles();

  auto queue = std::make_shared<PendingQueue>();
  SenderRef sender = std::make_shared<const Sender>(queue);
  auto self = shared_from_this();
  // Each thread lets go of what it holds before its hold: once the count is
  // zero, none of them reaches this object or the services any more.
  if (s_.start_translator) {
    detach_thread([hold = std::move(translator_hold), run = s_.start_translator, queue, stop = quit_.token()]() mutable {
      run(std::move(queue), stop);
      run = nullptr;
      hold.reset();
    });
  }
  auto err_fd = std::make_shared<process::Fd>(std::move(err));
  detach_thread([hold = std::move(errors_hold), self, err_fd]() mutable {
    self->read_errors_fd(std::move(*err_fd));
    self.reset();
    hold.reset();
  });
  detach_thread([hold = std::move(output_hold), self, listener, id = *id, sender]() mutable {
    self->read_output(std::move(listener), id, std::move(sender));
    self.reset();
    hold.reset();
  });
  return fresh;
}

void Meetings::spawn(std::function<void()> fn) {
  auto hold = work_.hold();
  if (!hold) return;
  s_.spawn([hold, fn = std::move(fn)]() mutable {
    fn();
    fn = nullptr;
    hold.reset();
  });
}

void Meetings::after(Clock::Duration delay, std::function<void()> fn) {
  auto hold = work_.hold();
  if (!hold) return;
  // Held while it waits too: a quit drops the waiting job with its hold.
  s_.clock->after(delay, [hold, fn = std::move(fn)]() mutable {
    fn();
    fn = nullptr;
    hold.reset();
  });
}

void Meetings::finish(std::chrono::milliseconds polite, std::chrono::milliseconds cut) {
  const auto start = std::chrono::steady_clock::now();
  work_.close();
  s_.clock->stop();
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(mutex_);
    listener = inner_.listener;
  }
  if (listener) {
    if (auto sent = send_line_until(command("stop"), start + polite); !sent) {
      log()->warn("could not stop listening: {}", sent.error());
    }
  }
  if (work_.wait_until(start + polite)) return;
  log()->warn("quitting: {} meeting tasks still running after {} ms; cutting short what they wait for", work_.held(),
              polite.count());
  quit_.raise();
  {
    std::lock_guard lock(mutex_);
    listener = inner_.listener;
  }
  if (listener) listener->child.kill();
  if (!work_.wait_until(std::chrono::steady_clock::now() + cut)) {
    log()->warn("quitting: {} meeting tasks did not end", work_.held());
  }
}

void Meetings::read_errors_fd(process::Fd fd) {
  // What the listener writes there may quote what was said: only the count
  // and the size reach the log, never the text.
  std::uint64_t lines = 0, bytes = 0, overlong = 0;
  read_lines(
      fd.get(),
      [&](std::string_view line) {
        ++lines;
        bytes += line.size();
      },
      [&](std::string_view) {
        ++lines;
        ++overlong;
      },
      quit_.fd());
  if (lines > 0) {
    log()->info("listener: {} lines ({} bytes) on its error output{}", lines, bytes,
                overlong > 0 ? fmt::format(", {} of them longer than 1 MiB", overlong) : std::string());
  }
}

void Meetings::read_output(std::shared_ptr<Listener> listener, std::int64_t meeting_id, SenderRef sender) {
  const StreamEnd end = read_lines(
      listener->child.out().get(),
      [&](std::string_view line) {
        auto heard = decode(line);
        if (!heard) {
          log()->warn("listener said a line of {} bytes that does not decode: {}", line.size(),
                      fault_kind(heard.error()));
          return;
        }
        on_heard(meeting_id, *heard, sender);
      },
      [&](std::string_view) { log()->warn("listener said a line longer than 1 MiB"); }, quit_.fd());
  // A read error, or a quit: the listener may still be there; it goes.
  if (end != StreamEnd::Eof) listener->child.kill();
  auto code = listener->child.wait_until(process::Clock::now() + kStopGrace, quit_.fd());
  if (!code) {
    listener->child.kill();
    code = listener->child.wait_until(process::Clock::now() + kKillWait);
  }
  log()->info("listener ended: {}", code ? "exit status " + std::to_string(*code) : std::string("unknown"));
  ended(meeting_id);
  sender.reset();
  listener.reset();
}

void Meetings::ended(std::int64_t meeting_id) {
  if (auto closed = s_.history->meeting_end(meeting_id); !closed) {
    log()->warn("could not close meeting {}: {}", meeting_id, closed.error().message);
  }
  std::optional<std::string> session;
  std::uint64_t seconds = 0;
  update_if(meeting_id, [&](Inner& in) {
    in.state.running = false;
    in.state.ready = false;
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
      log()->info("listening to {} ({}{})", cut(h.app, 120), cut(h.mode, 60),
                  h.device ? ", " + cut(*h.device, 120) : std::string());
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
      log()->warn("listener: {}", cut(h.message, 300));
      return;
    case HeardKind::Stopped: return;
  }
}

void Meetings::on_retrying(std::int64_t id, const Heard& h) {
  log()->warn("listener: {}", cut(h.message, 300));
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
      })) {
    return;
  }
  spawn([self] { self->halt(); });
}

void Meetings::post_quietly(std::string path, nlohmann::json body, std::string what) {
  auto posted = s_.post(path, body, quit_.token());
  if (!posted && !quit_.raised()) log()->warn("{}: {}", what, cloud::debug(posted.error()));
}

void Meetings::on_final(std::int64_t id, const Heard& h, const SenderRef& sender) {
  const bool translate = translate_rule(h.lang, s_.language(), h.text);
  const std::int64_t start_ms = to_ms(h.start), end_ms = to_ms(h.end);
  auto row = s_.history->sentence_add(id, start_ms, end_ms, h.lang.value_or(""), h.text);
  if (!row) {
    log()->warn("could not file a sentence: {}", row.error().message);
    return;
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", h.end - h.start);
  log()->info("sentence {} heard: {} s of speech, {} chars, {}", *row, seconds, text::char_count(h.text),
              h.lang ? cut(*h.lang, 16) : std::string("-"));
  s_.emit(shown::sentence(*row, h.lang, h.text, start_ms, end_ms, translate));
  if (!h.lang || !translate) {
    sender->send({*row, h.text, ""});
    return;
  }
  {
    std::lock_guard lock(mutex_);
    inner_.awaited[h.seq] = Awaited{s_.clock->now(), *row, false};
  }
  auto self = shared_from_this();
  after(kTranslationWait, [self, seq = h.seq, row = *row, text = h.text, lang = *h.lang, sender] {
    bool removed = false;
    {
      std::lock_guard lock(self->mutex_);
      auto it = self->inner_.awaited.find(seq);
      if (it != self->inner_.awaited.end() && !it->second.started && it->second.id == row) {
        self->inner_.awaited.erase(it);
        removed = true;
      }
    }
    if (!removed) return;
    log()->warn("no translation from Soniox for sentence {}: the AI translates it", row);
    sender->send({row, text, lang});
  });
}

void Meetings::on_translation(const Heard& h) {
  std::int64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    auto it = inner_.awaited.find(h.seq);
    if (it == inner_.awaited.end()) return;
    if (!it->second.started) {
      const auto waited = duration_cast<std::chrono::milliseconds>(s_.clock->now() - it->second.since).count();
      log()->info("sentence {} translated by soniox from {} ms after it was heard", it->second.id, waited);
      it->second.started = true;
    }
    id = it->second.id;
    if (h.done) inner_.awaited.erase(it);
  }
  if (!h.done) {
    s_.emit(shown::translation_delta(id, h.text));
    return;
  }
  if (auto stored = s_.history->sentence_translated(id, h.text, "soniox"); !stored) {
    log()->warn("could not file a translation: {}", stored.error().message);
  }
  s_.emit(shown::translation(id, h.text, "soniox"));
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
