#include "framework/quit.hpp"

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "framework/logging.hpp"

namespace sorvane::framework {

namespace quit {
namespace {

// Never destroyed: threads the program's end does not wait for may still look at it.
std::stop_source& source() {
  static auto* s = new std::stop_source;
  return *s;
}

}  // namespace

std::stop_token token() { return source().get_token(); }

void request() { source().request_stop(); }

bool requested() { return source().stop_requested(); }

void end_now() {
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
