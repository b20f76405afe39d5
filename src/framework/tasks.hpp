#pragma once
// The asynchronous run time: a task pool for short work, a blocking pool for
// work that waits (process launches, dialogs, captures), and a hop onto the
// GTK main thread for window and clipboard work.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace sorvane::framework::tasks {

void spawn(std::function<void()> fn);
void spawn_blocking(std::function<void()> fn);

// Jobs that must happen in the order they were given (saves of one file and
// their announcements): they run on the task pool one at a time, each after
// every job spawned on the same queue before it has finished.
class Queue {
 public:
  Queue();
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  void spawn(std::function<void()> fn);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Queues `fn` on the main loop and returns at once.
void post_main(std::function<void()> fn);

// Runs `fn` on the main loop and waits for it at most `timeout`. Runs it
// inline when called on the main thread. Returns false on time-out, and at
// once (without running `fn`) once the main loop has ended.
bool run_main(std::function<void()> fn, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs `fn` on the main loop and returns its result, or an error text when
// the main loop did not answer within `timeout`.
template <class F>
auto call_main(F fn, std::chrono::milliseconds timeout = std::chrono::seconds(2))
    -> std::expected<decltype(fn()), std::string> {
  using R = decltype(fn());
  if constexpr (std::is_void_v<R>) {
    auto done = std::make_shared<bool>(false);
    if (!run_main([fn, done]() mutable { fn(); *done = true; }, timeout)) {
      return std::unexpected(std::string("the main thread did not answer"));
    }
    return {};
  } else {
    auto out = std::make_shared<std::optional<R>>();
    if (!run_main([fn, out]() mutable { *out = fn(); }, timeout) || !*out) {
      return std::unexpected(std::string("the main thread did not answer"));
    }
    return std::move(**out);
  }
}

// Marks the calling thread as the main thread (done once at start).
void set_main_thread();
bool on_main_thread();

// Said by the main thread once its loop has ended for good (the program is
// quitting): every `run_main` waiting, and every later one, gives up at once,
// so a worker the quit awaits is not held by a loop that will not run again.
void main_loop_ended();

// At quit, once what the tasks wait on has been cut short: waits until no
// task of either pool (nor of a queue) runs or waits to run, or until the
// deadline. When none is left the pools' threads are ended and joined, and a
// task spawned later is dropped unrun. Gives how many were still left at the
// deadline (zero: the pools are done).
std::size_t finish(std::chrono::steady_clock::time_point deadline);

}  // namespace sorvane::framework::tasks
