#pragma once
// The road of one translation or review: context from the history, the
// provider routes, the streamed answer sent to the page, one re-ask when the
// answer came in the wrong language, and filing of the accepted answer.
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "history/glossary.hpp"
#include "history/history.hpp"
#include "history/writing.hpp"
#include "pipeline/prompt.hpp"
#include "provider/events.hpp"
#include "provider/router.hpp"
#include "provider/stream_parser.hpp"

namespace sorvane::framework {
class App;
class Channel;
}  // namespace sorvane::framework
namespace sorvane::settings {
class SettingsStore;
}

namespace sorvane::translate {

using Json = nlohmann::json;

inline constexpr std::size_t kThreadMessages = 12;
inline constexpr std::size_t kLongMessage = 400;
inline constexpr std::size_t kHeadChars = 266;
inline constexpr std::size_t kTailChars = 133;
inline constexpr std::size_t kThreadBudget = 1200;

// Usage counted per accepted answer.
enum class UsageKind : std::uint8_t { Translation, Reply, Review };
UsageKind usage_kind(prompt::Direction d, lang::Lang user);

// One failure as telemetry counts it (stage: translate).
struct ErrorRecord {
  std::optional<std::uint64_t> waited_ms;
  std::string kind;  // the error kind's JSON name
  std::string message;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<bool> warm;
};

// The telemetry calls of the flow; unset ones do nothing.
struct Telemetry {
  std::function<void(UsageKind)> used;
  std::function<void(std::string_view provider, std::optional<std::uint64_t> first_token_ms, std::uint64_t total_ms)>
      answered;
  std::function<void(const ErrorRecord&)> error;
};

using GlossaryFor = std::function<history::GlossaryChoice(
    std::string_view text, std::span<const prompt::ThreadMessage> thread, std::string_view conversation)>;
// The ordered routes for one request, with the page's one-request choice.
using RoutesFor = std::function<std::vector<provider::Route>(const std::optional<prompt::AiChoice>& choice)>;

// Where a request's answer is filed, as the history stands now. The popup's
// page keeps the conversation and thread it was given at its capture (and
// the threads its answers went to); a wipe or a restore of the history may
// since have taken those rows away, or given their ids to other rows.
struct Place {
  std::optional<std::int64_t> conversation_id;
  std::optional<std::int64_t> thread_id;
  std::uint64_t generation = 0;  // of the history these ids belong to (History::generation)
  std::uint64_t capture = 0;     // the popup's capture they stand for; 0 for ids of no popup
};

// How the popup keeps its place. Unset: the page's ids are taken as they are.
struct Placing {
  // The place of the page's ids now: `capture` 0 for the popup that holds
  // them now, else the ids of that capture (no place once the popup no
  // longer holds it).
  std::function<Place(std::optional<std::int64_t> conversation, std::optional<std::int64_t> thread,
                      std::uint64_t capture)>
      place;
  // An answer of `place` was filed in thread `thread_id`.
  std::function<void(const Place& place, std::int64_t thread_id)> filed_in;
};

// What the flow works with. The application builds it from its states
// (`services`); tests build it from their own.
struct Services {
  history::History& history;
  const settings::SettingsStore& settings;
  provider::Router& router;
  GlossaryFor glossary_for;
  RoutesFor routes_for;
  Telemetry telemetry;
  std::function<void()> history_changed;  // broadcasts "history:changed"
  Placing placing = {};
};

// Writes one event (its channel JSON form) to the page; failures are the sender's to ignore.
using Send = std::function<void(const nlohmann::ordered_json&)>;

// The events of one request on their way to the page. A delta goes out at
// once when it is the first with text or the last one went out at least `gap`
// ago; otherwise it waits as the pending state, replaced by the next delta,
// and goes out when the gap has passed (on a thread of the pacer's own) or
// before the next other event. The page so gets at most about one delta per
// gap however fast the answer streams, and always the latest state. A final
// event (done or error) ends the answer: no delta goes out after it. Any
// thread; sends one at a time.
class DeltaPacer {
 public:
  static constexpr std::chrono::milliseconds kGap{25};
  explicit DeltaPacer(Send send, std::chrono::milliseconds gap = kGap);
  // Sends a delta still pending (unless a final event went out), then stops its thread.
  ~DeltaPacer();
  DeltaPacer(const DeltaPacer&) = delete;
  DeltaPacer& operator=(const DeltaPacer&) = delete;

  void delta(provider::claude_cli::Delta delta);
  // Any other event: the pending delta first, then the event.
  void send(const provider::claude_cli::TranslateEvent& event);

 private:
  void write(const provider::claude_cli::TranslateEvent& event);  // under the lock
  void flush();                                                   // under the lock
  void wait_and_flush(std::stop_token stop);

  Send send_;
  const std::chrono::milliseconds gap_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::optional<provider::claude_cli::Delta> pending_;
  std::optional<std::chrono::steady_clock::time_point> last_delta_;  // none before the first delta with text
  bool ended_ = false;                                                // a final event went out
  std::jthread timer_;
};

// The Claude model a Claude route without a model stands for: the setting "model", else "sonnet".
std::string configured_claude_model(const settings::SettingsStore& settings);

// Thread context from stored messages (oldest first): review_vi left out, the
// Japanese side taken where there is one, long texts shortened, at most 1,200
// characters in all except that the newest message is always kept.
std::vector<prompt::ThreadMessage> thread_context(const std::vector<history::MessageInfo>& messages);

// Fills in the thread context, the glossary terms, the people and the user's
// language; clears a thread id that is not in the history. Never fails.
void add_context(const Services& services, prompt::TranslateRequest& request);

// The title of a thread created for an answer.
std::string thread_title(const prompt::TranslateRequest& request, const provider::stream_parser::Sections& sections);

// Files an accepted answer; the saved event, or nothing (no conversation,
// writing advice, an empty result, or a database failure, which is logged).
// `generation`: the history the request's ids belong to; once it has been
// wiped or restored, nothing is written and nothing is returned.
std::optional<provider::claude_cli::Saved> file_result(history::History& history,
                                                       const prompt::TranslateRequest& request,
                                                       const provider::stream_parser::Sections& sections,
                                                       const provider::claude_cli::Timing& timing,
                                                       std::optional<std::uint64_t> generation = std::nullopt);

// The `translate` flow; returns null once every event of the request was sent,
// or the error text for writing advice.
std::expected<Json, std::string> run_translate(const Services& services, std::uint64_t request_id,
                                               prompt::TranslateRequest request, const Send& send);

// The outcome of `complete`: the sections of the answer or the failure's message;
// absent when the router reported neither.
using Completion = std::optional<std::expected<provider::stream_parser::Sections, std::string>>;

// One request over the routes without context, channel, re-ask, telemetry or filing.
Completion complete(provider::Router& router, const std::vector<provider::Route>& routes,
                    const prompt::TranslateRequest& request);

// `complete` for writing advice: a writing_advice request with the problem lines,
// over the routes `routes_for` gives without a one-request choice.
history::AdviceCompletion advice_completion(provider::Router& router, RoutesFor routes_for);

// Builds the services from the application's states (history, settings store, router,
// team glossary cache); a missing history or settings state stops the program.
Services services(framework::App& app, provider::Router& router, RoutesFor routes_for, Telemetry telemetry);

// ------------------------------------------------------------------ command bodies

// `translate` ("requestId", "request", "onEvent"); runs as a task.
std::expected<Json, std::string> translate(framework::App& app, provider::Router& router, std::uint64_t request_id,
                                           prompt::TranslateRequest request, const framework::Channel& on_event,
                                           RoutesFor routes_for, Telemetry telemetry = {}, Placing placing = {});
// `next_request_id`: the counter's value before it is increased.
std::expected<Json, std::string> next_request_id(provider::Router& router);
// `cancel_translation` ("requestId").
std::expected<Json, std::string> cancel_translation(provider::Router& router, std::uint64_t request_id);

}  // namespace sorvane::translate
