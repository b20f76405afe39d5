#include "meetings/lines.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace sorvane::meeting {

namespace {

// Whether `fd` (when not -1) is readable now.
bool readable(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

}  // namespace

StreamEnd read_lines(int fd, const std::function<void(std::string_view)>& line,
                     const std::function<void(std::string_view head)>& overlong, int wake_fd) {
  // Blocking reads: this runs on a thread of its own.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::string pending;
  bool dropping = false;
  char buffer[kReadBuffer];
  auto hand_over = [&](std::string_view l) {
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    line(l);
  };
  for (;;) {
    if (wake_fd >= 0) {
      pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return StreamEnd::ReadError;
      }
      if (p[1].revents & POLLIN) return StreamEnd::Woken;
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return StreamEnd::ReadError;
    }
    if (n == 0) {
      if (!dropping && !pending.empty()) hand_over(pending);
      return StreamEnd::Eof;
    }
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const auto nl = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, nl);
      if (!dropping) {
        if (pending.size() + piece.size() > kMaxLine) {
          pending.append(piece.substr(0, std::min(piece.size(), kMaxLine - pending.size())));
          overlong(std::string_view(pending).substr(0, 120));
          pending.clear();
          dropping = true;
        } else {
          pending.append(piece);
        }
      }
      if (nl == std::string_view::npos) break;
      if (!dropping) hand_over(pending);
      pending.clear();
      dropping = false;
      chunk.remove_prefix(nl + 1);
    }
  }
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes,
                                           std::chrono::steady_clock::time_point deadline, int wake_fd) {
  while (!bytes.empty()) {
    if (readable(wake_fd)) return std::unexpected(std::string("woken"));
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(std::string(std::strerror(errno)));
    if (n == 0) return std::unexpected(std::string("the pipe took no bytes"));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(std::string("timed out"));
    pollfd p[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
    ::poll(p, wake_fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
  }
  return {};
}

QuitSignal::QuitSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) {
    std::fputs("failed to make an eventfd\n", stderr);
    std::abort();
  }
}

QuitSignal::~QuitSignal() { ::close(fd_); }

void QuitSignal::raise() {
  source_.request_stop();
  const std::uint64_t one = 1;
  // The counter only grows: the fd stays readable from now on.
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void detach_thread(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

SteadyClock::SteadyClock(std::function<void(std::function<void()>)> run)
    : run_(std::move(run)), thread_([this] { loop(); }) {}

SteadyClock::~SteadyClock() { stop(); }

void SteadyClock::stop() {
  std::multimap<Instant, std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(due_);
  }
  cv_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  // The jobs go outside the lock: what they hold may give jobs back to this clock.
  dropped.clear();
}

void SteadyClock::after(Duration delay, std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      due_.emplace(now() + delay, std::move(fn));
      fn = nullptr;
    }
  }
  cv_.notify_all();
}

void SteadyClock::loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = due_.begin();
    if (first->first > now()) {
      cv_.wait_until(lock, first->first);
      continue;
    }
    auto fn = std::move(first->second);
    due_.erase(first);
    lock.unlock();
    run_(std::move(fn));
    lock.lock();
  }
}

}  // namespace sorvane::meeting
