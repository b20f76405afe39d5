#include "provider/cancel.hpp"

namespace sorvane::provider {

struct CancelSender::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool fired = false;
  bool closed = false;
  std::vector<std::function<void()>> waiters;

  void wake(bool by_fire) {
    std::vector<std::function<void()>> run;
    {
      std::lock_guard lock(mutex);
      if (fired || closed) return;
      (by_fire ? fired : closed) = true;
      run.swap(waiters);
    }
    cv.notify_all();
    for (auto& fn : run) fn();
  }
};

std::pair<CancelSender, CancelReceiver> cancel_channel() {
  auto state = std::make_shared<CancelSender::State>();
  return {CancelSender(state), CancelReceiver(state)};
}

CancelSender& CancelSender::operator=(CancelSender&& other) noexcept {
  if (this != &other) {
    if (state_) state_->wake(false);
    state_ = std::move(other.state_);
  }
  return *this;
}

CancelSender::~CancelSender() {
  if (state_) state_->wake(false);
}

void CancelSender::fire() {
  if (state_) state_->wake(true);
}

bool CancelReceiver::fired() const {
  std::lock_guard lock(state_->mutex);
  return state_->fired;
}

bool CancelReceiver::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

bool CancelReceiver::woken() const {
  std::lock_guard lock(state_->mutex);
  return state_->fired || state_->closed;
}

bool CancelReceiver::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->fired || state_->closed; });
}

void CancelReceiver::on_wake(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->fired && !state_->closed) {
      state_->waiters.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

std::optional<CancelReceiver> CancelRegistry::add(std::uint64_t id) {
  auto [sender, receiver] = cancel_channel();
  std::optional<CancelSender> replaced;
  std::lock_guard lock(senders_mutex_);
  if (all_) return std::nullopt;
  {
    std::lock_guard early(early_mutex_);
    if (early_.erase(id)) return std::nullopt;
  }
  auto [it, inserted] = senders_.try_emplace(id, std::move(sender));
  if (!inserted) {
    replaced.emplace(std::move(it->second));
    it->second = std::move(sender);
  }
  return receiver;
}

void CancelRegistry::remove(std::uint64_t id) {
  std::optional<CancelSender> dropped;
  std::lock_guard lock(senders_mutex_);
  auto it = senders_.find(id);
  if (it == senders_.end()) return;
  dropped.emplace(std::move(it->second));
  senders_.erase(it);
}

void CancelRegistry::cancel(std::uint64_t id) {
  std::optional<CancelSender> sender;
  {
    std::lock_guard lock(senders_mutex_);
    auto it = senders_.find(id);
    if (it != senders_.end()) {
      sender.emplace(std::move(it->second));
      senders_.erase(it);
    } else {
      std::lock_guard early(early_mutex_);
      early_.insert(id);
    }
  }
  if (sender) sender->fire();
}

std::vector<std::uint64_t> CancelRegistry::cancel_all() {
  std::map<std::uint64_t, CancelSender> running;
  {
    std::lock_guard lock(senders_mutex_);
    all_ = true;
    running.swap(senders_);
  }
  std::vector<std::uint64_t> ids;
  for (auto& [id, sender] : running) {
    sender.fire();
    ids.push_back(id);
  }
  return ids;
}

}  // namespace sorvane::provider
