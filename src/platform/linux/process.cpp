#include "platform/linux/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <system_error>
#include <thread>

#include "framework/logging.hpp"
#include "framework/quit.hpp"
#include "text/utf8.hpp"

namespace sorvane::platform::linux::process {
namespace {

// Writes to a pipe whose reader is gone must fail with EPIPE, not end the process.
void ignore_sigpipe() {
  static const bool once = [] {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
    return true;
  }();
  (void)once;
}

// The children not reaped yet, by process id (their group's id) with their
// program's name, so the quit can end them all. A child is taken off before
// it is reaped, under the lock, so the quit never signals an id reused since.
// Never destroyed: threads the program's end does not wait for may still end
// a child.
struct Live {
  std::mutex mutex;
  std::map<pid_t, std::string> children;
  bool quit = false;  // every group was killed; later children are killed at once
};

Live& live() {
  static auto* l = new Live;
  return *l;
}

void end_all() {
  auto& l = live();
  std::map<pid_t, std::string> ended;
  {
    std::lock_guard lock(l.mutex);
    const bool again = l.quit;  // the hard end's own pass after the quit's
    l.quit = true;
    for (const auto& [pid, name] : l.children) ::kill(-pid, SIGKILL);
    if (!again) ended = l.children;
  }
  for (const auto& [pid, name] : ended) {
    framework::logging::logger("sorvane_lib::platform::linux::process")->info("quit: ended {} ({})", name, pid);
  }
}

// Kills every child's group once the program quits (at once when it has
// already), and again at a hard end, which may come while another thread is
// still on its way through the quit's callbacks to this one.
void end_at_quit() {
  static auto* ending = [] {
    framework::quit::at_hard_end(end_all);
    return new std::stop_callback(framework::quit::token(), [] { end_all(); });
  }();
  (void)ending;
}

// Keeps the child for the quit; false when the program quits already (the child is then killed).
bool enlist(pid_t pid, const std::filesystem::path& program) {
  end_at_quit();
  auto& l = live();
  std::lock_guard lock(l.mutex);
  if (l.quit) {
    ::kill(-pid, SIGKILL);
    return false;
  }
  l.children.emplace(pid, text::sanitize_utf8(program.filename().string()));
  return true;
}

void discharge(pid_t pid) {
  auto& l = live();
  std::lock_guard lock(l.mutex);
  l.children.erase(pid);
}

int ms_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

struct Pipe {
  Fd parent;  // our end
  Fd child;   // the end handed to the child
};

std::expected<Pipe, int> make_pipe(bool child_reads) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd read_end(fds[0]), write_end(fds[1]);
  Pipe p;
  if (child_reads) {
    p.child = std::move(read_end);
    p.parent = std::move(write_end);
  } else {
    p.child = std::move(write_end);
    p.parent = std::move(read_end);
  }
  const int flags = ::fcntl(p.parent.get(), F_GETFL);
  ::fcntl(p.parent.get(), F_SETFL, flags | O_NONBLOCK);
  return p;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<Child, desktop::StartError> Child::start(const desktop::HostCommand& command, const Options& options) {
  ignore_sigpipe();
  if (framework::quit::requested()) return std::unexpected(desktop::StartError{ECANCELED});
  if (!options.cwd.empty()) {
    struct stat st {};
    if (::stat(options.cwd.c_str(), &st) != 0) return std::unexpected(desktop::StartError{ENOTDIR});
    if (!S_ISDIR(st.st_mode)) return std::unexpected(desktop::StartError{ENOTDIR});
  }
  Fd null_fd;
  if (options.in == Stream::Null || options.out == Stream::Null || options.err == Stream::Null) {
    null_fd = Fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd) return std::unexpected(desktop::StartError{errno});
  }
  Child child;
  Pipe in, out, err;
  auto connect = [&](Stream kind, bool child_reads, Pipe& p) -> std::expected<int, int> {
    if (kind == Stream::Null) return null_fd.get();
    if (kind == Stream::Inherit) return -1;
    auto made = make_pipe(child_reads);
    if (!made) return std::unexpected(made.error());
    p = std::move(*made);
    return p.child.get();
  };
  desktop::StartIo io;
  auto in_fd = connect(options.in, true, in);
  if (!in_fd) return std::unexpected(desktop::StartError{in_fd.error()});
  auto out_fd = connect(options.out, false, out);
  if (!out_fd) return std::unexpected(desktop::StartError{out_fd.error()});
  auto err_fd = connect(options.err, false, err);
  if (!err_fd) return std::unexpected(desktop::StartError{err_fd.error()});
  io.in = *in_fd;
  io.out = *out_fd;
  io.err = *err_fd;
  io.cwd = options.cwd;
  io.own_group = true;

  auto pid = desktop::start_command(command, io);
  if (!pid) return std::unexpected(pid.error());
  child.pid_ = *pid;
  // Started just as the program quits: it is killed and reaped on the way out.
  if (!enlist(*pid, command.program())) return std::unexpected(desktop::StartError{ECANCELED});
  child.pidfd_ = Fd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
  child.in_ = std::move(in.parent);
  child.out_ = std::move(out.parent);
  child.err_ = std::move(err.parent);
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_),
      pidfd_(std::move(other.pidfd_)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      reaped_(other.reaped_),
      status_(other.status_),
      signal_(other.signal_) {
  other.pid_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    finish();
    pid_ = other.pid_;
    pidfd_ = std::move(other.pidfd_);
    in_ = std::move(other.in_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    reaped_ = other.reaped_;
    status_ = other.status_;
    signal_ = other.signal_;
    other.pid_ = -1;
  }
  return *this;
}

Child::~Child() { finish(); }

void Child::kill() {
  // The leader is never reaped before `finish`, so its id still names this group.
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

void Child::finish() {
  if (pid_ <= 0) return;
  discharge(pid_);
  kill();
  in_.reset();
  out_.reset();
  err_.reset();
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::optional<int> Child::wait_until(Clock::time_point deadline, int wake_fd) {
  if (reaped_) return status_;
  if (pid_ <= 0) return std::nullopt;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT: the exited leader stays a zombie until `finish`, which keeps its group id ours.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
      reaped_ = true;
      status_ = info.si_code == CLD_EXITED ? info.si_status : -1;
      signal_ = info.si_code == CLD_EXITED ? 0 : info.si_status;
      return status_;
    }
    const int timeout = ms_until(deadline);
    if (timeout == 0) return std::nullopt;
    if (pidfd_) {
      pollfd p[2] = {{pidfd_.get(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
      ::poll(p, wake_fd >= 0 ? 2 : 1, timeout);
      if (wake_fd >= 0 && (p[1].revents & POLLIN)) return std::nullopt;
    } else {
      ::usleep(static_cast<useconds_t>(std::min(timeout, 10)) * 1000);
    }
  }
}

std::shared_ptr<Collector> Collector::start(Fd fd, std::size_t limit) {
  auto collector = std::make_shared<Collector>(limit);
  if (!fd) {
    std::lock_guard lock(collector->mutex_);
    collector->ended_ = true;
    return collector;
  }
  // Blocking reads on the collector's own thread.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  try {
    std::thread([collector, f = std::move(fd)]() mutable { collector->run(std::move(f)); }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(collector->mutex_);
    collector->ended_ = true;
  }
  return collector;
}

void Collector::run(Fd fd) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string chunk = text::sanitize_utf8(std::string_view(buf, static_cast<std::size_t>(n)));
    std::lock_guard lock(mutex_);
    if (text_.size() < limit_) text_ += chunk;
  }
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  cv_.notify_all();
}

std::string Collector::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

bool Collector::wait_until(Clock::time_point deadline, std::stop_token stop) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_until(lock, stop, deadline, [&] { return ended_; });
}

std::expected<Captured, std::variant<desktop::StartError, TimedOut>> capture(const desktop::HostCommand& command,
                                                                              Clock::time_point deadline,
                                                                              std::size_t kept, std::stop_token stop) {
  if (stop.stop_requested()) return std::unexpected(TimedOut{});
  // The child's wait wakes when `stop` is requested.
  Fd woken;
  if (stop.stop_possible()) {
    woken = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!woken) return std::unexpected(desktop::StartError{errno});
  }
  std::stop_callback wake(stop, [fd = woken.get()] {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  });
  Options options;
  options.in = Stream::Null;
  auto child = Child::start(command, options);
  if (!child) return std::unexpected(child.error());
  auto out = Collector::start(std::move(child->out()), kept);
  auto err = Collector::start(std::move(child->err()), kept);
  auto code = child->wait_until(deadline, woken.get());
  // A child that ended while something it started still holds the pipes is cut off at the deadline too.
  if (!code || !out->wait_until(deadline, stop) || !err->wait_until(deadline, stop)) {
    child->kill();
    return std::unexpected(TimedOut{});
  }
  auto text = [kept](const Collector& c) {
    std::string t = c.text();
    if (t.size() > kept) t = text::sanitize_utf8(std::string_view(t).substr(0, kept));
    return t;
  };
  return Captured{*code, text(*out), text(*err)};
}

std::expected<void, int> write_all(int fd, std::string_view data, Clock::time_point deadline, int wake_fd) {
  ignore_sigpipe();
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno);
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
    const int timeout = ms_until(deadline);
    if (timeout == 0) return std::unexpected(ETIMEDOUT);
    const int rc = ::poll(fds, wake_fd >= 0 ? 2 : 1, timeout);
    if (rc < 0 && errno != EINTR) return std::unexpected(errno);
    if (wake_fd >= 0 && (fds[1].revents & POLLIN)) return std::unexpected(ECANCELED);
  }
  return {};
}

}  // namespace sorvane::platform::linux::process
