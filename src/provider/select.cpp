#include "provider/select.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <random>

#include "text/utf8.hpp"
#include "text/json.hpp"

namespace sorvane::provider::select {

namespace process = platform::linux::process;

CancelWaker::CancelWaker(const CancelReceiver& receiver)
    : receiver_(receiver), event_(std::make_shared<process::Fd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))) {
  receiver_.on_wake([event = event_] {
    if (*event) {
      const std::uint64_t one = 1;
      (void)!::write(event->get(), &one, sizeof one);
    }
  });
}

int CancelWaker::fd() const { return event_->get(); }

void LineReader::fill() {
  if (ended_) return;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      if (buffer_.find('\n', scanned_) == std::string::npos) scanned_ = buffer_.size();
      buffer_.append(buf, static_cast<std::size_t>(n));
      if (buffer_.size() > kMaxLine && buffer_.find('\n', scanned_) == std::string::npos) {
        ended_ = failed_ = true;
        buffer_.clear();
      }
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0) failed_ = true;
    ended_ = true;
    return;
  }
}

bool LineReader::has_line() const {
  if (failed_) return false;
  return buffer_.find('\n', scanned_) != std::string::npos || (ended_ && !buffer_.empty());
}

std::string LineReader::take_line() {
  std::size_t end = buffer_.find('\n', scanned_);
  std::string line;
  if (end == std::string::npos) {
    line = std::move(buffer_);
    buffer_.clear();
  } else {
    line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
  }
  scanned_ = 0;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kMaxLine) failed_ = ended_ = true;
  return line;
}

std::uint64_t ms_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::optional<std::uint64_t> count_of(const nlohmann::json& obj, const char* name) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(name);
  if (it == obj.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::optional<nlohmann::json> parse_line(std::string_view line) {
  auto parsed = text::parse_json<nlohmann::json>(line);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

Outcome next(LineReader& reader, const CancelWaker& cancel, Clock::time_point deadline) {
  thread_local std::minstd_rand random{std::random_device{}()};
  for (;;) {
    bool line_ready = reader.has_line() || reader.ended() || reader.failed();
    bool cancel_ready = cancel.woken();
    bool deadline_ready = Clock::now() >= deadline;
    if (!line_ready && !cancel_ready && !deadline_ready) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd fds[2] = {{reader.fd(), POLLIN, 0}, {cancel.fd(), POLLIN, 0}};
      ::poll(fds, 2, static_cast<int>(std::clamp<long long>(left, 0, 1'000'000'000)));
      if (fds[0].revents != 0) reader.fill();
      line_ready = reader.has_line() || reader.ended() || reader.failed();
      cancel_ready = cancel.woken();
      deadline_ready = Clock::now() >= deadline;
    }
    std::array<Ready, 3> order{Ready::Line, Ready::Cancel, Ready::Deadline};
    std::shuffle(order.begin(), order.end(), random);
    for (Ready source : order) {
      if (source == Ready::Cancel && cancel_ready) return {Ready::Cancel, {}};
      if (source == Ready::Deadline && deadline_ready) return {Ready::Deadline, {}};
      if (source == Ready::Line && line_ready) return take(reader);
    }
  }
}

Outcome take(LineReader& reader) {
  if (reader.failed()) return {Ready::Failed, {}};
  if (!reader.has_line()) return {Ready::End, {}};
  std::string line = reader.take_line();
  if (reader.failed() || !text::is_valid_utf8(line)) return {Ready::Failed, {}};
  return {Ready::Line, std::move(line)};
}

ProcessOutput::ProcessOutput(process::Child& child, std::shared_ptr<process::Collector> err, const CancelWaker& cancel,
                             Clock::time_point deadline)
    : child_(child), err_(std::move(err)), cancel_(cancel), deadline_(deadline), reader_(child.out().get()) {}

Outcome ProcessOutput::next() { return select::next(reader_, cancel_, deadline_); }

bool ProcessOutput::has_line() const { return reader_.has_line(); }

std::optional<int> ProcessOutput::exit_status() { return child_.wait_until(deadline_, cancel_.fd()); }

ToolOutput::ErrorOutput ProcessOutput::error_output(Clock::time_point until) {
  until = std::min(until, deadline_);
  // The collector's wait knows nothing of the cancel: it is looked at between short waits.
  for (;;) {
    if (err_->wait_until(std::min(until, Clock::now() + std::chrono::milliseconds(50)))) return {err_->text(), true};
    if (cancel_.woken() || Clock::now() >= until) return {err_->text(), false};
  }
}

bool ProcessOutput::cancelled() const { return cancel_.woken(); }

}  // namespace sorvane::provider::select
