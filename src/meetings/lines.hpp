#pragma once
// Line-by-line reading of a child's pipe and the clock of a meeting's timers.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace sorvane::meeting {

inline constexpr std::size_t kReadBuffer = 8192;
inline constexpr std::size_t kMaxLine = 1 << 20;

// How a stream ended.
enum class StreamEnd { Eof, ReadError };

// Reads `fd` to its end through an 8 KiB buffer and hands over each line
// without its line feed (and without a carriage return before it). A line
// longer than 1 MiB is dropped up to its line feed and reported to
// `overlong` with its first bytes. A last line without a line feed is handed
// over too. Blocks the calling thread; the fd is not closed.
StreamEnd read_lines(int fd, const std::function<void(std::string_view)>& line,
                     const std::function<void(std::string_view head)>& overlong);

// Writes all of `bytes` to a non-blocking fd, waiting for room at most until
// `deadline`; the error is the system's text ("timed out" past the deadline).
std::expected<void, std::string> write_all(int fd, std::string_view bytes,
                                           std::chrono::steady_clock::time_point deadline);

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
};

// The real clock: one thread keeps the due times and hands each job to `run`
// (the blocking pool in the application).
class SteadyClock : public Clock {
 public:
  explicit SteadyClock(std::function<void(std::function<void()>)> run);
  ~SteadyClock() override;
  Instant now() override { return std::chrono::steady_clock::now(); }
  void after(Duration delay, std::function<void()> fn) override;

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
