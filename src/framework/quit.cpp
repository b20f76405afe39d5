#include "framework/quit.hpp"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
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

}  // namespace

std::stop_token token() { return source().get_token(); }

void request() { source().request_stop(); }

bool requested() { return source().stop_requested(); }

void take_signals(std::function<void()> first) {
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
  std::thread([first = std::move(first), read_end = fds[0], log] {
    bool taken = false;
    for (;;) {
      unsigned char number = 0;
      const auto got = ::read(read_end, &number, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1) return;
      const char* name = sigabbrev_np(number);
      if (!taken && !requested()) {
        taken = true;
        log->info("quit: SIG{} received", name ? name : "?");
        logging::flush();  // the process may not last long
        first();
      } else {
        log->warn("quit: SIG{} received while quitting; the program ends at once", name ? name : "?");
        end_now();
      }
    }
  }).detach();
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
}

void end_now() {
  // Said first, should it not have been: its callbacks end every program the
  // process started, which would otherwise outlive it.
  request();
  logging::flush();
  std::_Exit(0);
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
