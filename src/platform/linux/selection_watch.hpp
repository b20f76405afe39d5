#pragma once
// The X11 selection watch: two threads that follow the user's mouse in every
// application and offer the quick bar when a selection gesture ends (a drag,
// a double or a triple click). The reader thread ("selection-x11") owns its
// own X connection and turns XInput 2.2 raw button events and XFixes PRIMARY
// owner changes into small events; the decider thread ("selection-watch")
// recognises the gestures with `Decider`, a pure state machine fed with
// events and a clock. Nothing of this runs outside X11.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sorvane::platform::linux::selection_watch {

struct Press {
  std::int32_t x = 0, y = 0;
  bool ibeam = false;
};
struct Release {
  std::int32_t x = 0, y = 0;
  bool ibeam = false;
};
struct OtherPress {
  std::int32_t x = 0, y = 0;
};
struct PrimaryOwner {};
using Event = std::variant<Press, Release, OtherPress, PrimaryOwner>;

// What the watch does to the quick bar; the owner of the bar hands these in.
struct Bar {
  // Offers the bar at (x, y) for a gesture that began at start_y; japanese is
  // absent when the selection's text was unreadable or blank.
  std::function<void(std::int32_t x, std::int32_t y, std::int32_t start_y, std::optional<bool> japanese)> offer;
  // True while the bar is shown and the point lies inside it.
  std::function<bool(std::int32_t x, std::int32_t y)> contains;
  std::function<void()> hide;
};

inline constexpr std::int32_t kDragDistance = 8;
inline constexpr std::int32_t kDoubleClickDistance = 5;
inline constexpr auto kDoubleClickTime = std::chrono::milliseconds(400);
inline constexpr auto kPrimaryWait = std::chrono::milliseconds(150);
inline constexpr std::size_t kExamined = 400;

// Whether the first 400 characters of a selection hold kana or CJK
// ideographs; absent for no text or white space only.
std::optional<bool> japanese_in(const std::optional<std::string>& text);

// The gesture rules. `offer` is called with (x, y, start_y) when a gesture
// should offer the bar; `bar` answers contains and hides.
class Decider {
 public:
  using Clock = std::chrono::steady_clock;
  using Offer = std::function<void(std::int32_t x, std::int32_t y, std::int32_t start_y)>;
  Decider(Offer offer, std::function<bool(std::int32_t, std::int32_t)> contains, std::function<void()> hide)
      : offer_(std::move(offer)), contains_(std::move(contains)), hide_(std::move(hide)) {}

  void handle(const Event& event, Clock::time_point now);
  // The instant a pending offer lapses; none when nothing is pending.
  std::optional<Clock::time_point> deadline() const;
  // Drops a pending offer whose deadline has passed.
  void expire(Clock::time_point now);
  std::uint32_t clicks() const { return clicks_; }

 private:
  struct Pending {
    Clock::time_point deadline;
    std::int32_t x, y, start_y;
  };
  struct Point {
    std::int32_t x, y;
  };
  Offer offer_;
  std::function<bool(std::int32_t, std::int32_t)> contains_;
  std::function<void()> hide_;
  std::optional<bool> pressed_ibeam_;  // set while the left button is down
  Point press_{0, 0};
  std::uint32_t clicks_ = 0;
  std::optional<std::pair<Point, Clock::time_point>> last_release_;
  bool selected_ = false;
  std::optional<Pending> pending_;
};

// Starts the watch once per process; later calls do nothing. Outside X11 it
// logs one line and starts nothing.
void start(Bar bar);

// At quit: the decider stops and is awaited, so the bar's hooks are not called
// any more. The reader, which touches nothing but its own connection and what
// it shares with the decider, ends at its next event.
void stop();

// Reads PRIMARY through the shared clipboard facility and offers the bar.
void offer(const Bar& bar, std::int32_t x, std::int32_t y, std::int32_t start_y);

// The reader: connects, selects the raw button and PRIMARY owner events and
// sends what it sees until the connection breaks (an error) or `send`
// returns false (the decider is gone).
std::expected<void, std::string> read_events(const std::function<bool(Event)>& send);

// Whether a cursor name is one of the text cursors.
bool is_ibeam(std::string_view cursor_name);

}  // namespace sorvane::platform::linux::selection_watch
