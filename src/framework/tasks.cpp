#include "framework/tasks.hpp"

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <glib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "framework/quit.hpp"

namespace sorvane::framework::tasks {
namespace {

std::thread::id main_id;

asio::thread_pool& task_pool() {
  static asio::thread_pool pool(std::max(2u, std::thread::hardware_concurrency()));
  return pool;
}

asio::thread_pool& blocking_pool() {
  static asio::thread_pool pool(16);
  return pool;
}

// The tasks spawned and not yet finished, for `finish`. Never destroyed:
// threads the program's end does not wait for may still spawn.
WorkCount& pending() {
  static auto* count = new WorkCount;
  return *count;
}

// Posts `fn` to run on `executor` while the count holds it; drops it once the pools have finished.
template <class Executor>
void post_counted(Executor&& executor, std::function<void()> fn) {
  auto hold = pending().hold();
  if (!hold) return;
  asio::post(std::forward<Executor>(executor), [hold = std::move(hold), fn = std::move(fn)] { fn(); });
}

gboolean invoke_once(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void destroy_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void spawn(std::function<void()> fn) { post_counted(task_pool(), std::move(fn)); }

void spawn_blocking(std::function<void()> fn) { post_counted(blocking_pool(), std::move(fn)); }

// A strand runs its handlers one at a time and in the order they were posted.
struct Queue::Impl {
  asio::strand<asio::thread_pool::executor_type> strand{task_pool().get_executor()};
};

Queue::Queue() : impl_(std::make_unique<Impl>()) {}
Queue::~Queue() = default;

void Queue::spawn(std::function<void()> fn) { post_counted(impl_->strand, std::move(fn)); }

void set_main_thread() { main_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == main_id; }

void post_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  if (on_main_thread()) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, invoke_once, boxed, destroy_fn);
    return;
  }
  // From any other thread the job waits for the main loop. (Invoking would run
  // it on this very thread whenever no loop holds the main context: before the
  // loop starts, and after it ended while the program exits and tears down
  // what the job uses. A loop that never runs again never runs the job.)
  GSource* idle = g_idle_source_new();
  g_source_set_priority(idle, G_PRIORITY_DEFAULT);
  g_source_set_callback(idle, invoke_once, boxed, destroy_fn);
  g_source_attach(idle, nullptr);
  g_source_unref(idle);
}

namespace {

// The waits of `run_main`, and whether the main loop has ended. Never
// destroyed: threads may wait on the main loop while the program ends.
struct MainWaits {
  std::mutex m;
  std::condition_variable cv;
  bool loop_ended = false;
};
MainWaits& main_waits() {
  static auto* w = new MainWaits;
  return *w;
}

}  // namespace

void main_loop_ended() {
  auto& w = main_waits();
  {
    std::lock_guard lock(w.m);
    w.loop_ended = true;
  }
  w.cv.notify_all();
}

bool run_main(std::function<void()> fn, std::chrono::milliseconds timeout) {
  if (on_main_thread()) {
    fn();
    return true;
  }
  auto& w = main_waits();
  auto done = std::make_shared<bool>(false);  // under w.m
  {
    std::lock_guard lock(w.m);
    if (w.loop_ended) return false;
  }
  post_main([done, fn = std::move(fn)] {
    fn();
    auto& waits = main_waits();
    {
      std::lock_guard lock(waits.m);
      *done = true;
    }
    waits.cv.notify_all();
  });
  std::unique_lock lock(w.m);
  w.cv.wait_for(lock, timeout, [&] { return *done || w.loop_ended; });
  return *done;
}

std::size_t finish(std::chrono::steady_clock::time_point deadline) {
  auto& count = pending();
  if (!count.wait_until(deadline)) return count.held();
  count.close();
  for (asio::thread_pool* pool : {&task_pool(), &blocking_pool()}) {
    pool->stop();
    pool->join();
  }
  return 0;
}

}  // namespace sorvane::framework::tasks
