#pragma once
// Child processes with piped standard streams. A child runs at the head of a
// process group of its own; dropping its handle kills the whole group and
// reaps the child, so nothing outlives the code that started it. Waiting
// uses a pidfd: no SIGCHLD handler is involved. When the program quits
// (framework/quit.hpp) every child's group is killed, so whatever waits on a
// child sees it end, and no child starts any more.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "platform/linux/host.hpp"

namespace sorvane::platform::linux::process {

using Clock = std::chrono::steady_clock;

// An owned file descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

enum class Stream { Null, Pipe, Inherit };

struct Options {
  std::filesystem::path cwd;  // empty: the application's own
  Stream in = Stream::Pipe;
  Stream out = Stream::Pipe;
  Stream err = Stream::Pipe;
};

// A started child. Its pipe ends are non-blocking and close-on-exec; the
// owner may take them out.
class Child {
 public:
  // Starts the command; a missing working folder fails as ENOENT on the folder,
  // not the program; once the program quits, every start fails as ECANCELED.
  static std::expected<Child, desktop::StartError> start(const desktop::HostCommand& command, const Options& options);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills the group and reaps the child.
  ~Child();

  pid_t pid() const { return pid_; }
  Fd& in() { return in_; }
  Fd& out() { return out_; }
  Fd& err() { return err_; }
  // Readable once the child has exited (for poll).
  int pidfd() const { return pidfd_.get(); }

  // Sends SIGKILL to the child's process group; no wait.
  void kill();
  // The exit code once the child has ended (-1 for a signal); waits at most until `deadline`
  // or until `wake_fd` (when not -1) is readable. Absent when either came first.
  std::optional<int> wait_until(Clock::time_point deadline, int wake_fd = -1);
  bool exited() const { return reaped_; }
  // The signal that ended the child, once `wait_until` saw it end by one.
  std::optional<int> signal() const { return signal_ ? std::optional<int>(signal_) : std::nullopt; }

 private:
  Child() = default;
  void finish();

  pid_t pid_ = -1;
  Fd pidfd_;
  Fd in_, out_, err_;
  bool reaped_ = false;
  int status_ = -1;
  int signal_ = 0;
};

// Reads a stream to its end on a thread of its own, in chunks of up to 4,096
// bytes, each turned into text by itself (invalid UTF-8 becomes U+FFFD). A
// chunk is kept only while the text holds fewer than `limit` bytes; later
// chunks are read and dropped, so the writer never stalls on a full pipe.
class Collector {
 public:
  static std::shared_ptr<Collector> start(Fd fd, std::size_t limit);
  // What was kept so far.
  std::string text() const;
  // Waits until end of stream (or a read error), the deadline or `stop`; true when the stream ended.
  bool wait_until(Clock::time_point deadline, std::stop_token stop = {}) const;

  explicit Collector(std::size_t limit) : limit_(limit) {}

 private:
  void run(Fd fd);
  std::size_t limit_;
  mutable std::mutex mutex_;
  mutable std::condition_variable_any cv_;
  std::string text_;
  bool ended_ = false;
};

// A finished run: the exit code (-1 after a signal) and both streams as UTF-8 text.
struct Captured {
  int status = -1;
  std::string out;
  std::string err;
};
struct TimedOut {};
// Runs the command with standard input on /dev/null and both streams captured
// (at most `kept` bytes each) until it has ended and closed them; at the
// deadline its process group is killed. A `stop` requested meanwhile (the
// program quitting) ends it the same way at once, and a command is not
// started once it has been requested.
std::expected<Captured, std::variant<desktop::StartError, TimedOut>> capture(const desktop::HostCommand& command,
                                                                              Clock::time_point deadline,
                                                                              std::size_t kept,
                                                                              std::stop_token stop = {});

// Writes all of `data` to a non-blocking descriptor, waiting for room until
// the deadline or until `wake_fd` (when not -1) becomes readable. Gives the
// errno of a failed write, ETIMEDOUT at the deadline, ECANCELED on a wake.
std::expected<void, int> write_all(int fd, std::string_view data, Clock::time_point deadline, int wake_fd = -1);

}  // namespace sorvane::platform::linux::process
