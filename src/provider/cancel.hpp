#pragma once
// A one-shot cancel signal between the router and a running provider call.
// The sender fires it; dropping the sender without firing closes it. Either
// wakes the receiver.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

// Cancel senders by request id. A cancel of an id that is not registered is
// remembered, and the id's later registration finds it cancelled. Lock order:
// the senders before the early cancels; senders are dropped and fired outside
// the locks.
class CancelRegistry {
 public:
  // A fresh receiver for the id, or absent when the id was cancelled before.
  std::optional<CancelReceiver> add(std::uint64_t id);
  // Drops the id's sender (its receiver wakes as closed).
  void remove(std::uint64_t id);
  // Fires the id's sender, or remembers the id as cancelled early.
  void cancel(std::uint64_t id);
  // Fires every sender, and every later id finds itself cancelled (the
  // program quitting). Gives the ids that were running.
  std::vector<std::uint64_t> cancel_all();

 private:
  std::mutex senders_mutex_;
  std::map<std::uint64_t, CancelSender> senders_;
  bool all_ = false;  // under senders_mutex_
  std::mutex early_mutex_;
  std::set<std::uint64_t> early_;
};

}  // namespace sorvane::provider
