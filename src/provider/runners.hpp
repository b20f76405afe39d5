#pragma once
// What the router needs of the three kinds of provider: the Claude Code tool,
// the Codex tool and the HTTP APIs. The real drivers implement these
// interfaces; tests give scripted ones.
//
// Contract shared by every `translate`: report through `on_event` (started,
// thinking, delta events, then exactly one done or one error event), call it
// serially and only before `translate` returns, and return when the request is
// over. Error events carry no provider name (the router sets it). A call that
// is cancelled ends with the error {kind cancelled, message "cancelled"}.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/prompt.hpp"
#include "provider/http_api/api.hpp"
#include "provider/cancel.hpp"
#include "provider/events.hpp"

namespace sorvane::provider {

using EventSink = std::function<void(claude_cli::TranslateEvent)>;

struct Failure {
  claude_cli::ErrorKind kind = claude_cli::ErrorKind::Cli;
  std::string message;
  bool operator==(const Failure&) const = default;
};

// How every provider ends an answer, streamed or handed over whole at its end,
// that is longer than `stream_parser::StreamParser::kMaxAnswer`: the request
// stops (the tool is killed, the transfer dropped) and this is the error the
// page shows.
inline Failure answer_too_long() {
  return Failure{claude_cli::ErrorKind::Cli, "The answer grew past 256 KiB and was stopped"};
}

// The Claude Code tool. It keeps its own cancel bookkeeping (a cancel of an id
// that is not running yet is remembered and ends a later call at once), and it
// holds the process-wide request counter.
class ClaudeRunner {
 public:
  virtual ~ClaudeRunner() = default;
  virtual void translate(const prompt::TranslateRequest& request, const EventSink& on_event, std::uint64_t request_id,
                         const std::optional<std::string>& model) = 0;
  virtual void cancel(std::uint64_t request_id) = 0;
  // Cancels every request, running or to come (the program quitting); gives the running ones' ids.
  virtual std::vector<std::uint64_t> cancel_all() { return {}; }

  // The counter's value before it is increased by one; starts at 1.
  std::uint64_t next_request_id() { return counter_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> counter_{1};
};

// The Codex tool; stops with a "cancelled" error when `cancel` wakes.
class CodexRunner {
 public:
  virtual ~CodexRunner() = default;
  virtual void translate(const std::string& model, const prompt::TranslateRequest& request, const EventSink& on_event,
                         CancelReceiver cancel) = 0;
};

// The HTTP APIs and the cloud.
class ApiRunner {
 public:
  virtual ~ApiRunner() = default;
  virtual void translate(const prompt::TranslateRequest& request, const std::string& model, const std::string& key,
                         http_api::Api api, const EventSink& on_event, CancelReceiver cancel) = 0;
  // The model ids one API (not the cloud) lists for a key, as its answer reader
  // gives them (unsorted), or the failure of the request.
  virtual std::expected<std::vector<std::string>, Failure> list_models(http_api::Api api, const std::string& key) = 0;
  // Opens a connection to the API ahead of a request and returns at once.
  virtual void prewarm(http_api::Api /*api*/, const std::string& /*key*/) {}
};

}  // namespace sorvane::provider
