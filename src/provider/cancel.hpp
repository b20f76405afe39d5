#pragma once
// A one-shot cancel signal between the router and a running provider call.
// The sender fires it; dropping the sender without firing closes it. Either
// wakes the receiver.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace sorvane::provider {

class CancelReceiver;

class CancelSender {
 public:
  CancelSender(CancelSender&&) noexcept = default;
  CancelSender& operator=(CancelSender&&) noexcept;
  ~CancelSender();
  void fire();

 private:
  friend std::pair<CancelSender, CancelReceiver> cancel_channel();
  struct State;
  explicit CancelSender(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
  friend class CancelReceiver;
};

class CancelReceiver {
 public:
  // True once the sender fired.
  bool fired() const;
  // True once the sender was dropped without firing.
  bool closed() const;
  // Fired or closed: the call should stop.
  bool woken() const;
  // Waits until woken or the time passed; returns `woken()`.
  bool wait_for(std::chrono::milliseconds timeout) const;
  // Runs `fn` once when woken (at once when already woken). `fn` must not block.
  void on_wake(std::function<void()> fn) const;

 private:
  friend std::pair<CancelSender, CancelReceiver> cancel_channel();
  explicit CancelReceiver(std::shared_ptr<CancelSender::State> s) : state_(std::move(s)) {}
  std::shared_ptr<CancelSender::State> state_;
};

std::pair<CancelSender, CancelReceiver> cancel_channel();

}  // namespace sorvane::provider
