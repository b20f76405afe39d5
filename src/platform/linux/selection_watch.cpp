#include "platform/linux/selection_watch.hpp"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "framework/logging.hpp"
#include "platform/linux/capture.hpp"
#include "platform/linux/x11.hpp"
#include "text/utf8.hpp"

namespace sorvane::platform::linux::selection_watch {
namespace {

auto log() { return framework::logging::logger("sorvane_lib::platform::linux::selection_watch"); }

std::int32_t distance(std::int32_t a, std::int32_t b) {
  const std::int64_t d = static_cast<std::int64_t>(a) - b;
  return static_cast<std::int32_t>(std::min<std::int64_t>(d < 0 ? -d : d, INT32_MAX));
}

bool japanese_char(char32_t c) { return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF); }

// The reader's events, first in first out, to the decider. Either side may
// close it; the other then sees it closed.
class Channel {
 public:
  bool send(Event event) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(event);
    }
    ready_.notify_one();
    return true;
  }
  // The next event; none when the channel closed or the deadline passed
  // (`timed_out` tells which).
  std::optional<Event> receive(std::optional<std::chrono::steady_clock::time_point> deadline, bool& timed_out) {
    std::unique_lock lock(mutex_);
    timed_out = false;
    auto ready = [this] { return !queue_.empty() || closed_; };
    if (deadline) {
      if (!ready_.wait_until(lock, *deadline, ready)) {
        timed_out = true;
        return std::nullopt;
      }
    } else {
      ready_.wait(lock, ready);
    }
    if (queue_.empty()) return std::nullopt;
    Event e = queue_.front();
    queue_.pop_front();
    return e;
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Event> queue_;
  bool closed_ = false;
};

// Where the pointer is now, in root coordinates; (0, 0) when the query fails.
std::pair<std::int32_t, std::int32_t> pointer(xcb_connection_t* c, xcb_window_t root) {
  auto* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
  if (!reply) return {0, 0};
  std::pair<std::int32_t, std::int32_t> at{reply->root_x, reply->root_y};
  std::free(reply);
  return at;
}

bool cursor_is_ibeam(xcb_connection_t* c) {
  auto* reply = xcb_xfixes_get_cursor_image_and_name_reply(c, xcb_xfixes_get_cursor_image_and_name(c), nullptr);
  if (!reply) return false;
  const char* name = xcb_xfixes_get_cursor_image_and_name_name(reply);
  const int length = xcb_xfixes_get_cursor_image_and_name_name_length(reply);
  const bool ibeam = name && length > 0 && is_ibeam(std::string_view(name, static_cast<std::size_t>(length)));
  std::free(reply);
  return ibeam;
}

template <class F>
std::thread spawn_named(const char* name, const char* failure, F&& fn) {
  try {
    return std::thread([name, fn = std::forward<F>(fn)]() mutable {
      pthread_setname_np(pthread_self(), name);
      fn();
    });
  } catch (const std::system_error&) {
    std::fprintf(stderr, "%s\n", failure);
    std::abort();
  }
}

std::atomic<bool> started{false};

// The decider and its channel, for `stop`. Never destroyed: the reader may
// still send while the program ends.
struct Running {
  std::mutex mutex;
  std::shared_ptr<Channel> channel;
  std::thread decider;
};
Running& running() {
  static auto* r = new Running;
  return *r;
}

}  // namespace

bool is_ibeam(std::string_view name) {
  return name == "text" || name == "xterm" || name == "ibeam" || name == "vertical-text";
}

std::optional<bool> japanese_in(const std::optional<std::string>& selection) {
  if (!selection) return std::nullopt;
  const std::string_view s = *selection;
  std::size_t i = 0, count = 0;
  bool blank = true, japanese = false;
  while (i < s.size() && count < kExamined) {
    const char32_t c = text::next_char(s, i);
    ++count;
    if (!text::is_space(c)) blank = false;
    if (japanese_char(c)) japanese = true;
  }
  if (blank) return std::nullopt;
  return japanese;
}

// ---- decider

void Decider::handle(const Event& event, Clock::time_point now) {
  if (const auto* p = std::get_if<Press>(&event)) {
    if (!contains_(p->x, p->y)) hide_();
    const bool repeat = last_release_ && now - last_release_->second <= kDoubleClickTime &&
                        distance(p->x, last_release_->first.x) <= kDoubleClickDistance &&
                        distance(p->y, last_release_->first.y) <= kDoubleClickDistance;
    clicks_ = repeat ? clicks_ + 1 : 1;
    press_ = {p->x, p->y};
    pressed_ibeam_ = p->ibeam;
    selected_ = false;
    pending_.reset();
  } else if (const auto* o = std::get_if<OtherPress>(&event)) {
    if (!contains_(o->x, o->y)) hide_();
    pending_.reset();
  } else if (std::holds_alternative<PrimaryOwner>(event)) {
    log()->debug("PRIMARY has a new owner");
    selected_ = true;
    if (pending_) {
      const Pending p = *pending_;
      pending_.reset();
      offer_(p.x, p.y, p.start_y);
    }
  } else if (const auto* r = std::get_if<Release>(&event)) {
    if (!pressed_ibeam_) return;
    const bool ibeam = *pressed_ibeam_ || r->ibeam;
    pressed_ibeam_.reset();
    last_release_ = {Point{r->x, r->y}, now};
    const bool dragged = distance(r->x, press_.x) >= kDragDistance || distance(r->y, press_.y) >= kDragDistance;
    if (!dragged && clicks_ <= 1) return;
    if (contains_(r->x, r->y)) return;
    log()->debug("selection gesture: dragged {}, clicks {}, ibeam {}, selected {}", dragged, clicks_, ibeam,
                 selected_);
    if (selected_ || ibeam) {
      offer_(r->x, r->y, press_.y);
    } else {
      pending_ = Pending{now + kPrimaryWait, r->x, r->y, press_.y};
    }
  }
}

std::optional<Decider::Clock::time_point> Decider::deadline() const {
  if (!pending_) return std::nullopt;
  return pending_->deadline;
}

void Decider::expire(Clock::time_point now) {
  if (pending_ && now >= pending_->deadline) pending_.reset();
}

// ---- offer

void offer(const Bar& bar, std::int32_t x, std::int32_t y, std::int32_t start_y) {
  std::optional<std::string> selection;
  if (auto* handle = capture::clipboard()) {
    std::lock_guard lock(handle->mutex);
    if (auto read = handle->facility->read_text(clipboard::Selection::Primary); read && *read) {
      selection = std::move(**read);
    }
  }
  if (bar.offer) bar.offer(x, y, start_y, japanese_in(selection));
}

// ---- reader

std::expected<void, std::string> read_events(const std::function<bool(Event)>& send) {
  auto x = x11::X::connect();
  if (!x) return std::unexpected(std::string("no X11 display"));
  xcb_connection_t* c = x->connection();
  const xcb_window_t root = x->root();

  xcb_generic_error_t* error = nullptr;
  auto* xi = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), &error);
  if (!xi) {
    std::free(error);
    return std::unexpected(std::string("XInput 2.2 is not available"));
  }
  std::free(xi);
  auto* fixes = xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), &error);
  if (!fixes) {
    std::free(error);
    return std::unexpected(std::string("XFixes is not available"));
  }
  std::free(fixes);
  const auto* fixes_ext = xcb_get_extension_data(c, &xcb_xfixes_id);
  const auto* input_ext = xcb_get_extension_data(c, &xcb_input_id);
  if (!fixes_ext || !fixes_ext->present || !input_ext || !input_ext->present) {
    return std::unexpected(std::string("the X server lacks XInput or XFixes"));
  }

  const auto primary = x->atom("PRIMARY");
  if (!primary) return std::unexpected(std::string("no PRIMARY atom"));
  xcb_xfixes_select_selection_input(c, root, *primary, XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);

  struct {
    xcb_input_event_mask_t head;
    std::uint32_t bits;
  } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
         XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
  xcb_input_xi_select_events(c, root, 1, &mask.head);
  if (xcb_flush(c) <= 0) return std::unexpected(std::string("the X connection broke"));
  log()->debug("selection watch started");

  const std::uint8_t selection_notify = fixes_ext->first_event + XCB_XFIXES_SELECTION_NOTIFY;
  for (;;) {
    xcb_generic_event_t* event = xcb_wait_for_event(c);
    if (!event) return std::unexpected(std::string("the X connection broke"));
    std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
    const std::uint8_t type = event->response_type & 0x7f;
    std::optional<Event> out;
    if (type == selection_notify) {
      out = PrimaryOwner{};
    } else if (type == XCB_GE_GENERIC) {
      const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
      if (ge->extension != input_ext->major_opcode) continue;
      const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
      const std::uint32_t button = raw->detail;
      if (ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
        if (button < 1 || button > 3) continue;
        const auto [px, py] = pointer(c, root);
        if (button == 1) {
          out = Press{px, py, cursor_is_ibeam(c)};
        } else {
          out = OtherPress{px, py};
        }
      } else if (ge->event_type == XCB_INPUT_RAW_BUTTON_RELEASE && button == 1) {
        const auto [px, py] = pointer(c, root);
        out = Release{px, py, cursor_is_ibeam(c)};
      }
    }
    if (out && !send(*out)) return {};
  }
}

// ---- start

void start(Bar bar) {
  if (started.exchange(true)) return;
  if (!x11::available()) {
    log()->info("not an X11 session: no quick toolbar");
    return;
  }
  auto channel = std::make_shared<Channel>();
  spawn_named("selection-x11", "spawn selection watch thread", [channel] {
    auto ended = read_events([&channel](Event e) { return channel->send(e); });
    if (!ended) log()->warn("selection watch unavailable: {}", ended.error());
    channel->close();
  }).detach();
  auto& r = running();
  std::lock_guard lock(r.mutex);
  r.channel = channel;
  r.decider = spawn_named("selection-watch", "spawn selection decision thread", [channel, bar = std::move(bar)] {
    Decider decider([&bar](std::int32_t x, std::int32_t y, std::int32_t start_y) { offer(bar, x, y, start_y); },
                    [&bar](std::int32_t x, std::int32_t y) { return bar.contains && bar.contains(x, y); },
                    [&bar] {
                      if (bar.hide) bar.hide();
                    });
    for (;;) {
      bool timed_out = false;
      auto event = channel->receive(decider.deadline(), timed_out);
      if (timed_out) {
        decider.expire(Decider::Clock::now());
        continue;
      }
      if (!event) break;
      decider.handle(*event, Decider::Clock::now());
    }
    channel->close();
  });
}

void stop() {
  std::thread decider;
  {
    auto& r = running();
    std::lock_guard lock(r.mutex);
    if (r.channel) r.channel->close();
    decider = std::move(r.decider);
  }
  if (decider.joinable()) decider.join();
}

}  // namespace sorvane::platform::linux::selection_watch
