#pragma once
// Line-by-line reading of a child's pipe, the clock of a meeting's timers, and
// what lets the program's exit stop and await a meeting's threads: the quit
// signal that wakes their waits and the count of work still running.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "framework/quit.hpp"

namespace sorvane::meeting {

inline constexpr std::size_t kReadBuffer = 8192;
inline constexpr std::size_t kMaxLine = 1 << 20;

// How a stream ended; `Woken`: the wake fd turned readable first.
enum class StreamEnd { Eof, ReadError, Woken };

// Reads `fd` to its end through an 8 KiB buffer and hands over each line
// without its line feed (and without a carriage return before it). A line
// longer than 1 MiB is dropped up to its line feed and reported to
// `overlong` with its first bytes. A last line without a line feed is handed
// over too. Blocks the calling thread until the end, or until `wake_fd` (when
// not -1) is readable; the fd is not closed.
StreamEnd read_lines(int fd, const std::function<void(std::string_view)>& line,
                     const std::function<void(std::string_view head)>& overlong, int wake_fd = -1);

// Writes all of `bytes` to a non-blocking fd, waiting for room at most until
// `deadline` or until `wake_fd` (when not -1) is readable; the error is the
// system's text ("timed out" past the deadline, "woken" on a wake).
std::expected<void, std::string> write_all(int fd, std::string_view bytes,
                                           std::chrono::steady_clock::time_point deadline, int wake_fd = -1);

// Raised once, when the program quits: a stop token for the calls that take
// one (cloud requests, secret-store reads) and a descriptor that turns
// readable for waits in poll (the listener's streams and its end).
class QuitSignal {
 public:
  QuitSignal();
  ~QuitSignal();
  QuitSignal(const QuitSignal&) = delete;
  QuitSignal& operator=(const QuitSignal&) = delete;
  void raise();
  bool raised() const { return source_.stop_requested(); }
  std::stop_token token() const { return source_.get_token(); }
  int fd() const { return fd_; }

 private:
  std::stop_source source_;
  int fd_ = -1;
};

// The count of a meeting's threads and tasks that the program's exit awaits.
using framework::WorkCount;

// Runs `fn` on a thread of its own; a thread that cannot be made stops the process.
void detach_thread(std::function<void()> fn);

// Monotonic time and delayed work; tests replace it with a clock they move by hand.
class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  virtual ~Clock() = default;
  virtual Instant now() = 0;
  // Runs `fn` once, `delay` from now, off the caller's thread.
  virtual void after(Duration delay, std::function<void()> fn) = 0;
  // Drops every job not yet run, and any given later; the real clock's thread ends.
  virtual void stop() = 0;
};

// The real clock: one thread keeps the due times and hands each job to `run`
// (the blocking pool in the application).
class SteadyClock : public Clock {
 public:
  explicit SteadyClock(std::function<void(std::function<void()>)> run);
  ~SteadyClock() override;
  Instant now() override { return std::chrono::steady_clock::now(); }
  void after(Duration delay, std::function<void()> fn) override;
  void stop() override;

 private:
  void loop();
  std::function<void(std::function<void()>)> run_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::multimap<Instant, std::function<void()>> due_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace sorvane::meeting
