#pragma once
// Heard sentences on their way to the AI: the queue between a meeting and its
// sentence translator, and which sentences go there to be translated.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "history/lang.hpp"

namespace sorvane::meeting {

// One heard sentence on a meeting's translation queue; an empty `lang` means
// context only.
struct Pending {
  std::int64_t id = 0;
  std::string text;
  std::string lang;
  bool operator==(const Pending&) const = default;
};

// The queue of one meeting: any number of senders, one receiver. It closes
// when the last `Sender` is gone; the receiver then drains what is left.
class PendingQueue {
 public:
  void push(Pending p);
  // The next sentence; none once closed and empty.
  std::optional<Pending> pop();
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Pending> items_;
  bool closed_ = false;
};
// A sending end; the queue closes when the last shared holder lets go.
class Sender {
 public:
  explicit Sender(std::shared_ptr<PendingQueue> q) : q_(std::move(q)) {}
  ~Sender() { q_->close(); }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  void send(Pending p) const { q_->push(std::move(p)); }

 private:
  std::shared_ptr<PendingQueue> q_;
};
using SenderRef = std::shared_ptr<const Sender>;

// Whether a heard sentence is only a short acknowledgement.
bool backchannel(std::string_view text);
// Whether a final sentence goes to the AI when the speech service does not translate it.
bool translate_rule(const std::optional<std::string>& lang, lang::Lang user, std::string_view text);

}  // namespace sorvane::meeting
