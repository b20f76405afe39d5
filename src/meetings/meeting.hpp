#pragma once
// A meeting: one run of the listener program. `Meetings` holds the state the
// pages see, the listener's input, the cloud listening session with its clock
// and the sentences that wait for the speech service's translation; it starts,
// stops and reads the listener, applies each message, hands the listener its
// key and reports cloud listening time. Every thread and task of a meeting is
// counted, so that the program's exit can end them and wait for them.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud.hpp"
#include "history/history.hpp"
#include "history/lang.hpp"
#include "meetings/lines.hpp"
#include "meetings/protocol.hpp"
#include "meetings/sentences.hpp"
#include "meetings/session.hpp"
#include "meetings/state.hpp"
#include "platform/linux/process.hpp"

namespace sorvane::framework {
class App;
}

namespace sorvane::meeting {

// A failure as telemetry counts it (stage "meeting").
struct TelemetryError {
  std::string kind;
  std::string message;
  std::string provider;
  bool operator==(const TelemetryError&) const = default;
};

// Everything a meeting reaches outside itself. The application builds it from
// its states; tests build it from fakes. The calls that may wait on the
// secret store or the network give up at once when their stop token is
// requested (the program quitting).
struct Services {
  std::function<void(const Json&)> emit;     // "meeting" to every window
  std::function<nlohmann::json()> settings;  // the whole settings object
  std::function<lang::Lang()> language;      // the interface language
  std::function<std::optional<std::string>(std::string_view, std::stop_token)> secret;  // a secret-store entry
  // A cloud POST (a refusal when stopped: not reachable).
  std::function<std::expected<nlohmann::json, cloud::CloudError>(std::string_view, const nlohmann::json&,
                                                                 std::stop_token)>
      post;
  std::shared_ptr<history::History> history;
  std::function<std::optional<std::filesystem::path>()> listener_exe;
  std::function<std::optional<std::string>()> listener_wav;  // SORVANE_LISTENER_WAV
  std::function<void()> show_subtitles;
  std::function<void()> hide_subtitles;
  std::function<void(const TelemetryError&)> telemetry_error;
  // Runs the sentence translator of a meeting until its queue closes or the
  // stop, and until the sentences it started have ended; called on a thread
  // of the meeting's own.
  std::function<void(std::shared_ptr<PendingQueue>, std::stop_token)> start_translator;
  std::function<void(std::function<void()>)> spawn;  // a detached task that may block
  std::shared_ptr<Clock> clock;
  // Ends the process at once, every started program with it: meeting tasks
  // outlived both of the quit's deadlines. Never returns.
  std::function<void()> hard_end;
};

class Meetings : public std::enable_shared_from_this<Meetings> {
 public:
  explicit Meetings(Services services);

  // ---- the state and the listener's messages (meeting.cpp)
  bool running();
  MeetingState state();
  std::optional<std::string> session();
  // The meeting the state names (the running one, or the one that ended
  // last) while the history holds it: none once the history has been wiped
  // or restored since it started, as its id may then name another meeting of
  // the restored history.
  std::optional<std::int64_t> meeting_in_history();

  // Changes the meeting under the lock, applies the clock rule, then emits the state.
  void update(const std::function<void(MeetingState&)>& change);

  // Applies one listener message of meeting `meeting_id`.
  void on_heard(std::int64_t meeting_id, const Heard& heard, const SenderRef& sender);
  // The listener's output of meeting `meeting_id` has ended: files the end,
  // reports the cloud session's time.
  // `unasked`: why the listener ended without being told to, said in the
  // state's error unless the listener gave its own.
  void ended(std::int64_t meeting_id, const std::optional<std::string>& unasked = std::nullopt);

  const Services& services() const { return s_; }

  // Deletes a stored meeting with its sentences (`meeting_delete`). The
  // running meeting is refused, in the interface language: the sentences
  // still to come would have no meeting to be filed under.
  std::expected<void, std::string> delete_stored(std::int64_t meeting_id);

  // For tests: how many sentences wait for the speech service.
  std::size_t awaited_count();

  // ---- the listener process (listener.cpp)
  // One command line to the listener: "not listening" or "the listener is gone: ...".
  std::expected<void, std::string> send(std::string_view type);
  std::expected<void, std::string> send_line(const nlohmann::json& value);

  // Starts a meeting, gives the running one's state, or explains why none starts.
  std::expected<MeetingState, std::string> start_or_explain(const std::optional<std::string>& target);
  // "stop" to a running listener, then the subtitles hide.
  void stop();
  // "stop" to the listener (no key to listen with).
  void halt();
  void toggle();
  // Before the program exits, once: no new work starts, the timers are
  // dropped and a running listener is told to stop. After `polite` whatever
  // still waits (the listening session's end on the network, a secret-store
  // read, a translation, the listener's streams) is cut short and the
  // listener is ended. Returns once every thread and task of the meetings has
  // finished; should any still run `cut` after that, the process ends there
  // through the services' hard end (said in the log), as none may outlive the
  // objects it uses.
  void finish(std::chrono::milliseconds polite = std::chrono::milliseconds(900),
              std::chrono::milliseconds cut = std::chrono::milliseconds(600));

  // ---- the cloud listening session (session.cpp)
  // Hands the listener a key (the reaction to "needKey").
  void give_key(std::int64_t meeting_id);
  std::expected<std::string, NoKey> cloud_key(std::int64_t meeting_id);
  // One usage beat of a cloud session; schedules the next one.
  void beat(std::string session, std::optional<std::int64_t> meeting_id);

 private:
  struct Listener;
  // A sentence that waits for the speech service's translation: handed to
  // the AI when nothing came for 6 s since it was filed or since the last
  // fragment, or when the meeting ends first.
  struct Awaited {
    Clock::Instant since;
    std::int64_t id = 0;
    bool started = false;
    Clock::Instant last;  // when it was filed or its latest fragment came
    std::string text;
    std::string lang;
  };
  struct Inner {
    MeetingState state;
    // The history's generation that the state's meeting id belongs to.
    std::uint64_t generation = 0;
    std::optional<std::string> session;
    std::optional<Clock::Instant> listening_since;
    Clock::Duration listened{0};
    std::map<std::uint64_t, Awaited> awaited;
    std::shared_ptr<Listener> listener;
    // The program is stopping the listener because of its error.
    bool stopping_for_error = false;
  };

  // meeting.cpp
  // Changes the meeting only while it is still meeting `id`; false otherwise.
  bool update_if(std::optional<std::int64_t> id, const std::function<void(Inner&)>& change);
  void publish(const std::function<void(Inner&)>& change);
  void clock_rule(Inner& inner);
  void on_retrying(std::int64_t meeting_id, const Heard& heard);

  // listener.cpp
  std::expected<MeetingState, std::string> fail_start(const std::string& why, bool needs_key = false);
  std::expected<void, std::string> send_line_until(const nlohmann::json& value,
                                                   std::chrono::steady_clock::time_point deadline);
  void read_output(std::shared_ptr<Listener> listener, std::int64_t meeting_id, SenderRef sender);
  void read_errors_fd(platform::linux::process::Fd fd);
  // Work of a meeting, counted until it has run: none starts once the program quits.
  void spawn(std::function<void()> fn);
  void after(Clock::Duration delay, std::function<void()> fn);

  // session.cpp
  void end_session(const std::string& session, std::uint64_t seconds);
  void no_key(std::int64_t meeting_id, const NoKey& reason);
  void post_quietly(std::string path, nlohmann::json body, std::string what);

  // sentences.cpp
  void on_final(std::int64_t meeting_id, const Heard& heard, const SenderRef& sender);
  void on_translation(const Heard& heard);
  // Hands sentence `row` (awaited as `seq`) to the AI once the speech service
  // has been quiet on it for the wait; checked again `delay` from now.
  void await_service(std::uint64_t seq, std::int64_t row, SenderRef sender, Clock::Duration delay);
  // The listener's output has ended: no translation of the speech service
  // can come any more, so every sentence still waiting goes to the AI.
  void hand_over_awaited(std::int64_t meeting_id, const SenderRef& sender);

  Services s_;
  std::mutex mutex_;
  Inner inner_;
  std::mutex start_mutex_;  // one start at a time, from the running check to the state switch
  // Held by a start from filing its meeting to the state naming it, and by a
  // delete from its check to its end: a delete never takes a meeting that is
  // filed but not yet shown as running.
  std::mutex filing_mutex_;
  WorkCount work_;          // the meetings' threads and tasks, running or queued
  QuitSignal quit_;         // raised when finish cuts short what still waits
};

// The application's services for a meeting (states, events, secret store, cloud, pools).
Services app_services(framework::App& app);

// The application's meeting state (a missing one stops the program).
Meetings& meetings(framework::App& app);

}  // namespace sorvane::meeting
