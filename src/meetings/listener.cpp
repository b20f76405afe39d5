// The listener process and its streams: starting a meeting (or explaining
// why none starts), command lines to the listener, its two readers, and the
// end of every thread and task of the meetings when the program quits.
//
// Threads: starts, stops and lines to the listener run on the caller's thread
// (a command task, the tray's or the hotkey's task); each of the listener's
// output and error streams is read on a thread of its own, and the sentence
// translator runs on a third; `finish` runs on the main thread after its loop
// has ended.
#include "meetings/meeting.hpp"

#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "framework/logging.hpp"
#include "framework/quit.hpp"
#include "meetings/meeting_parts.hpp"
#include "platform/linux/process.hpp"

namespace sorvane::meeting {
namespace process = platform::linux::process;
using namespace std::chrono_literals;

namespace {

auto log() { return framework::logging::logger("sorvane_lib::meeting"); }

constexpr auto kStopGrace = 10s;
constexpr auto kWriteLimit = 2s;
// A killed listener is gone at once; this only bounds a wait on one that cannot die.
constexpr auto kKillWait = 500ms;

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

}  // namespace

struct Meetings::Listener {
  explicit Listener(process::Child c) : child(std::move(c)) {}
  process::Child child;
  std::timed_mutex write_mutex;  // whole lines, one writer at a time
  // Set, under the write lock, once a "stop" line has been written: the end
  // that follows was asked for. A "stop" that could not be written (the
  // listener had already gone) asks for nothing.
  std::atomic<bool> stop_asked{false};
};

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
  const auto type = value.find("type");
  const bool stop = type != value.end() && *type == "stop";
  std::unique_lock write(listener->write_mutex, deadline);
  if (!write) return std::unexpected(std::string("the listener is gone: timed out"));
  const int fd = listener->child.in().get();
  if (fd < 0) return std::unexpected(std::string("the listener is gone: its input is closed"));
  auto written = write_all(fd, command_line(value), deadline, quit_.fd());
  if (!written) return std::unexpected("the listener is gone: " + written.error());
  if (stop) listener->stop_asked = true;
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
        inner_.state.stopped_by_error = true;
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

  if (!child->out()) return fail_start("no stdout");
  if (!child->err()) return fail_start("no stderr");
  process::Fd err = std::move(child->err());
  auto listener = std::make_shared<Listener>(std::move(*child));

  MeetingState fresh;
  fresh.running = true;
  fresh.cloud = !own_key;
  {
    // No delete runs between the meeting's filing and the state naming it.
    std::unique_lock filing(filing_mutex_);
    auto id = s_.history->meeting_start("soniox");
    if (!id) {
      filing.unlock();
      return fail_start(id.error().message);
    }
    fresh.meeting_id = *id;
    // No wipe or restore runs while the meeting is recorded: this is the
    // generation its id was given in.
    const std::uint64_t generation = s_.history->generation();
    std::lock_guard lock(mutex_);
    inner_ = Inner{};
    inner_.state = fresh;
    inner_.generation = generation;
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
  detach_thread([hold = std::move(output_hold), self, listener, id = *fresh.meeting_id, sender]() mutable {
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
    // They would run on past the objects they use while the exit handlers
    // destroy them: the program ends without them.
    log()->warn("quitting: {} meeting tasks did not end; the program ends without them", work_.held());
    s_.hard_end();
    std::abort();  // a hard end that returned: the tasks would outlive what they use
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
  const std::string outcome = !code                           ? std::string("unknown")
                              : listener->child.signal()      ? fmt::format("killed by signal {}", *listener->child.signal())
                                                              : fmt::format("exit status {}", *code);
  log()->info("listener ended: {}", outcome);
  // An end nobody asked for (no "stop", no quit) is said: the user would
  // otherwise take the meeting to be still listening. A "stop" being written
  // as the listener ended is waited for: its outcome tells.
  {
    std::unique_lock writing(listener->write_mutex, std::chrono::steady_clock::now() + kWriteLimit);
  }
  std::optional<std::string> unasked;
  if (!listener->stop_asked && !quit_.raised() && !framework::quit::requested()) {
    unasked = end == StreamEnd::Eof ? "the listener stopped by itself: " + outcome
                                    : "the listener stopped: its output could not be read";
    log()->warn("{}", *unasked);
  }
  hand_over_awaited(meeting_id, sender);
  ended(meeting_id, unasked);
  sender.reset();
  listener.reset();
}

}  // namespace sorvane::meeting
