#pragma once
// The Claude Code tool as a provider. One process, the spare, is started in
// advance with the default model and waits for a request; a request takes it
// (or starts its own), writes one JSON line, reads the tool's streamed JSON
// events until the result and kills the process. Every process answers one
// request only.
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "history/tokens.hpp"
#include "platform/linux/host.hpp"
#include "platform/linux/process.hpp"
#include "provider/events.hpp"
#include "provider/runners.hpp"
#include "provider/select.hpp"

namespace sorvane::provider::claude_cli {

using Clock = std::chrono::steady_clock;

// One running claude child; killed with its group when dropped.
struct Process {
  platform::linux::process::Child child;
  std::string model;
  Clock::time_point started;
  std::shared_ptr<platform::linux::process::Collector> stderr_text;  // first 8 KiB or so of standard error
};

struct Durations {
  std::chrono::milliseconds answer{90'000};       // from the written request line to the result
  std::chrono::milliseconds fresh_every{60'000};  // the freshness loop's pause
  std::chrono::milliseconds max_age{1'200'000};   // a spare older than this is replaced
};

// The claude executable: the first regular file "claude" in an absolute PATH
// folder, else HOME/.local/bin/claude, else the bare name (which no start finds).
std::filesystem::path find_claude();

// Why a model name may not go on a command line (empty, an option, a control
// character); absent when it may.
std::optional<std::string> invalid_model(std::string_view model);

// The request line written to the tool: compact JSON with keys in byte order, and a line feed.
std::string request_line(const std::string& user_message);

std::pair<ErrorKind, std::string> classify_failure(std::string_view text);
bool refused_by_vendor(std::string_view lowered);
std::optional<std::pair<ErrorKind, std::string>> gave_up_retrying(const nlohmann::json& event);
RateLimit parse_rate_limit(const nlohmann::json& info);
history::Tokens usage(const nlohmann::json& usage);

// What the final answer says of the request besides the tool's words.
struct Answer {
  Clock::time_point start;
  bool warm = false;
  std::string model;
};

// Reads the tool's events from the written request line on and ends the
// request: thinking and text deltas go to `on_event`, `stop` ends the tool,
// and then exactly one Done or Error event is sent, the last.
void read_answer(select::ToolOutput& output, const Answer& answer, const EventSink& on_event,
                 const std::function<void()>& stop);

class ClaudeCli final : public ClaudeRunner, public std::enable_shared_from_this<ClaudeCli> {
 public:
  // Creates the working folder (owner-only) and finds the executable. The spare
  // starts only with `refill`.
  static std::shared_ptr<ClaudeCli> create(std::filesystem::path workdir, std::string model, Durations durations = {});
  ~ClaudeCli() override;

  std::filesystem::path exe() const;
  // Finds the executable again and refills the spare slot.
  void relocate();
  std::string current_model() const;
  // Replaces the default model and the waiting spare. An invalid name is logged and ignored.
  void set_model(std::string model);
  // Starts a spare in the background when none waits. The driver waits for
  // its background refills when it goes, so none outlives it.
  void refill();
  // Starts the freshness loop: every `fresh_every`, a spare older than `max_age` is replaced.
  void keep_fresh();
  // Starts one process with the 17 arguments; no waiting beyond the start.
  std::expected<Process, platform::linux::desktop::StartError> spawn_process(const std::string& model);

  void translate(const prompt::TranslateRequest& request, const EventSink& on_event, std::uint64_t request_id,
                 const std::optional<std::string>& model) override;
  void cancel(std::uint64_t request_id) override;
  std::vector<std::uint64_t> cancel_all() override { return cancels_.cancel_all(); }

  // The refill task's body, on the calling thread.
  void refill_now();
  // One pass of the freshness loop, on the calling thread.
  void check_freshness();
  // The waiting spare's process id and model, if one waits.
  std::optional<std::pair<pid_t, std::string>> spare_info() const;

 private:
  ClaudeCli(std::filesystem::path workdir, std::string model, Durations durations);
  const std::filesystem::path workdir_;
  const Durations durations_;
  mutable std::shared_mutex exe_mutex_;
  std::filesystem::path exe_;
  mutable std::mutex model_mutex_;
  std::string model_;
  mutable std::mutex spare_mutex_;
  std::optional<Process> spare_;
  CancelRegistry cancels_;

  // The freshness loop's pause. Shared with the loop's thread, which holds no
  // pointer to the driver between passes: when its pass drops the last
  // reference, the driver goes and the loop still has its pause to end on.
  struct FreshWait {
    std::mutex mutex;
    std::condition_variable_any cv;
  };
  std::shared_ptr<FreshWait> fresh_wait_ = std::make_shared<FreshWait>();
  std::jthread fresh_;

  // The refill threads not yet joined; `done` is set as each one's last act.
  struct Refill {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex refills_mutex_;
  std::vector<Refill> refills_;
  bool closing_ = false;
};

}  // namespace sorvane::provider::claude_cli
