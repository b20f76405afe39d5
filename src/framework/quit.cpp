#include "framework/quit.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "framework/logging.hpp"

namespace sorvane::framework {

namespace quit {
namespace {

// Never destroyed: threads the program's end does not wait for may still look at it.
std::stop_source& source() {
  static auto* s = new std::stop_source;
  return *s;
}

// The signals' way from their handler to the thread that acts on them.
int signal_pipe = -1;  // the write end
pid_t signal_owner = 0;

void on_signal(int number) {
  // A child between its fork and its exec has this handler too: there the
  // signal keeps its usual effect.
  if (::getpid() != signal_owner) {
    ::signal(number, SIG_DFL);
    ::raise(number);
    return;
  }
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(number);
  [[maybe_unused]] const auto written = ::write(signal_pipe, &byte, 1);
  errno = saved;
}

// What the hard end does itself (`at_hard_end`).
constexpr std::size_t kMostActs = 4;
std::atomic<void (*)()> last_acts[kMostActs];
std::atomic<std::size_t> last_act_count{0};

std::atomic<bool> failing{false};

struct Restart {
  std::mutex mutex;
  std::filesystem::path program;
  std::vector<std::string> args;
};
// Never destroyed: a hard end may read it while the exit handlers run.
Restart& restart_slot() {
  static auto* r = new Restart;
  return *r;
}

[[noreturn]] void hard_end(bool restart, int status) {
  // Said first, should it not have been: its callbacks end every program the
  // process started. Should another thread be running them already, this
  // returns at once, so the last acts end those programs here all the same.
  request();
  for (std::size_t i = 0; i < std::min(last_act_count.load(), kMostActs); ++i) {
    if (auto* act = last_acts[i].load(); act) act();
  }
  if (restart) {
    if (auto failed_restart = restart_if_asked(); !failed_restart) {
      logging::logger("sorvane_lib::framework::quit")->error("the restart failed: {}", failed_restart.error());
      status = 1;
    }
  }
  logging::flush();
  std::_Exit(failing ? 1 : status);
}

// The bytes waiting in the pipe, without blocking.
std::vector<unsigned char> waiting(int fd) {
  std::vector<unsigned char> out;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) return out;
    unsigned char number = 0;
    if (::read(fd, &number, 1) != 1) return out;
    out.push_back(number);
  }
}

const char* signal_name(unsigned char number) {
  const char* name = sigabbrev_np(number);
  return name ? name : "?";
}

// Marks every descriptor but the standard streams close-on-exec, so that the
// program this process becomes holds none of this one's (a library's that
// lacks the mark included). Marked, not closed: an exec that fails leaves the
// process whole, its log open to say why.
void keep_only_standard_streams() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: each open descriptor in turn.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && fd >= 3) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

std::stop_token token() { return source().get_token(); }

void request() { source().request_stop(); }

bool requested() { return source().stop_requested(); }

void take_signals(std::function<void()> first, std::chrono::milliseconds together) {
  auto log = logging::logger("sorvane_lib::framework::quit");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    log->warn("signals keep their usual effect: no pipe ({})", strerror(errno));
    return;
  }
  // A burst of signals never blocks the handler: past the pipe's room, the
  // ones before it say enough.
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  signal_pipe = fds[1];
  signal_owner = ::getpid();
  // Blocked on the pipe for the rest of the process; it touches only what is
  // never destroyed once the quit is said, so the process's end need not wait for it.
  std::thread([first = std::move(first), read_end = fds[0], together, log] {
    std::optional<std::chrono::steady_clock::time_point> taken;
    for (;;) {
      unsigned char number = 0;
      const auto got = ::read(read_end, &number, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1) return;
      const auto now = std::chrono::steady_clock::now();
      if (!taken && !requested()) {
        taken = now;
        log->info("quit: SIG{} received", signal_name(number));
        for (const auto with : waiting(read_end)) {
          log->info("quit: SIG{} received with it; one quit", signal_name(with));
        }
        logging::flush();  // the process may not last long
        first();
      } else if (taken && now - *taken < together) {
        log->info("quit: SIG{} received with the first; one quit", signal_name(number));
      } else {
        log->warn("quit: SIG{} received while quitting; the program ends at once", signal_name(number));
        hard_end(false, 0);
      }
    }
  }).detach();
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    // One the process was started with ignored stays so: whoever started
    // it asked that this signal not end it.
    struct sigaction was {};
    if (::sigaction(number, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) {
      log->info("SIG{} stays ignored, as the program was started", signal_name(static_cast<unsigned char>(number)));
      continue;
    }
    ::sigaction(number, &action, nullptr);
  }
}

void end_now() { hard_end(true, 0); }

void end_unasked(const char* why) {
  logging::logger("sorvane_lib::framework::quit")->error("{}; the program ends at once", why);
  hard_end(false, 1);
}

void at_hard_end(void (*act)()) {
  const auto i = last_act_count.fetch_add(1);
  if (i < kMostActs) last_acts[i].store(act);
}

void failed() { failing = true; }

void restart_after(std::filesystem::path program, std::vector<std::string> args) {
  auto& r = restart_slot();
  std::lock_guard lock(r.mutex);
  r.program = std::move(program);
  r.args = std::move(args);
}

std::expected<void, std::string> restart_if_asked() {
  auto& r = restart_slot();
  std::lock_guard lock(r.mutex);
  if (r.program.empty()) return {};
  std::vector<std::string> args = r.args;
  if (args.empty()) args.push_back(r.program.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  logging::logger("sorvane_lib::framework::quit")->info("restarting from {}", r.program.string());
  logging::flush();
  keep_only_standard_streams();
  ::execv(r.program.c_str(), argv.data());
  return std::unexpected(std::system_category().message(errno));
}

}  // namespace quit

struct WorkCount::State {
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t held = 0;
  bool closed = false;
};

WorkCount::WorkCount() : state_(std::make_shared<State>()) {}

WorkCount::Hold WorkCount::hold() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return nullptr;
    ++state_->held;
  }
  // The hold keeps the count's state, not its owner.
  return Hold(static_cast<const void*>(state_.get()), [state = state_](const void*) {
    {
      std::lock_guard lock(state->mutex);
      --state->held;
    }
    state->cv.notify_all();
  });
}

void WorkCount::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
}

bool WorkCount::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_until(lock, deadline, [&] { return state_->held == 0; });
}

std::size_t WorkCount::held() {
  std::lock_guard lock(state_->mutex);
  return state_->held;
}

}  // namespace sorvane::framework
