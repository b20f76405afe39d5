#pragma once
// The wait of a command-line tool's request: the tool's next output line, a
// cancel, or the answer deadline, whichever comes first. When several are
// ready together, the order in which they are looked at is drawn at random
// on every wait, so none of them has priority.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/linux/process.hpp"
#include "provider/cancel.hpp"

namespace sorvane::provider::select {

using Clock = std::chrono::steady_clock;

// An eventfd that becomes readable when a cancel receiver wakes (fired or closed).
class CancelWaker {
 public:
  explicit CancelWaker(const CancelReceiver& receiver);
  int fd() const;
  bool woken() const { return receiver_.woken(); }

 private:
  CancelReceiver receiver_;
  std::shared_ptr<platform::linux::process::Fd> event_;
};

// Splits a non-blocking stream into lines. A line ends at a line feed; a
// carriage return before it is dropped; the text after the last line feed
// counts as a line at the end of the stream. A line longer than the limit is
// a read failure.
class LineReader {
 public:
  static constexpr std::size_t kMaxLine = 1 << 20;
  explicit LineReader(int fd) : fd_(fd) {}
  // One read of whatever is there now.
  void fill();
  bool has_line() const;
  // No more lines will come (end of stream, a read failure or an over-long line).
  bool ended() const { return ended_ && !has_line(); }
  bool failed() const { return failed_; }
  std::string take_line();
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string buffer_;
  std::size_t scanned_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

enum class Ready { Line, End, Failed, Cancel, Deadline };

struct Outcome {
  Ready what = Ready::End;
  std::string line;  // for Ready::Line; valid UTF-8 (an invalid line reads as Failed)
};

// Whole milliseconds since `start`.
std::uint64_t ms_since(Clock::time_point start);
// Plain substring test of the failure-text rules.
inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
inline bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (auto part : parts) {
    if (contains(text, part)) return true;
  }
  return false;
}

// A member that is a non-negative integer (parsed text gives positive numbers
// as unsigned, built values may be signed); absent otherwise or for a non-object.
std::optional<std::uint64_t> count_of(const nlohmann::json& obj, const char* name);

// One output line as JSON, nested at most 64 levels; absent when it is not JSON.
std::optional<nlohmann::json> parse_line(std::string_view line);

// Waits for the next of: a line (or the end of output), the cancel, the deadline.
Outcome next(LineReader& reader, const CancelWaker& cancel, Clock::time_point deadline);

// What a reader that is ready holds: the next line, the end of the output, or
// a read failure (also for a line that is not UTF-8 text).
Outcome take(LineReader& reader);

// A tool's side of one request once the request is written: its output line
// by line, its exit and its error output, each up to the cancel and the
// answer deadline. The drivers read a running process through it; the fuzz
// targets hand them prepared output.
class ToolOutput {
 public:
  virtual ~ToolOutput() = default;
  // The next line, the end of the output, a read failure, the cancel or the deadline.
  virtual Outcome next() = 0;
  // A line is there to take without waiting.
  virtual bool has_line() const = 0;
  // Waits for the tool's exit status; absent when the cancel or the deadline comes first.
  virtual std::optional<int> exit_status() = 0;
  struct ErrorOutput {
    std::string text;
    bool whole = false;  // the error output has ended
  };
  // Waits until the error output has ended, the cancel, the deadline or
  // `until`; what it holds by then.
  virtual ErrorOutput error_output(Clock::time_point until) = 0;
  virtual bool cancelled() const = 0;
};

class ProcessOutput final : public ToolOutput {
 public:
  ProcessOutput(platform::linux::process::Child& child, std::shared_ptr<platform::linux::process::Collector> err,
                const CancelWaker& cancel, Clock::time_point deadline);
  Outcome next() override;
  bool has_line() const override;
  std::optional<int> exit_status() override;
  ErrorOutput error_output(Clock::time_point until) override;
  bool cancelled() const override;

 private:
  platform::linux::process::Child& child_;
  std::shared_ptr<platform::linux::process::Collector> err_;
  const CancelWaker& cancel_;
  Clock::time_point deadline_;
  LineReader reader_;
};

}  // namespace sorvane::provider::select
