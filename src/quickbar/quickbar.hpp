#pragma once
// The quick bar: a small always-on-top window that never takes the focus,
// offered beside a fresh mouse selection, whose buttons run the popup on that
// selection. The selection watch offers it; the bar's page sizes it and
// presses its buttons through the commands below.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "popup/placement.hpp"
#include "popup/popup.hpp"

namespace sorvane::framework {
class App;
class Window;
}  // namespace sorvane::framework

namespace sorvane::quickbar {

// Where a selection's gesture ended, kept while the bar offered for it waits
// for its page: the bar is placed for it at the size the page asks for then.
struct Offered {
  placement::Rect area;  // the work area of the monitor under the gesture's end
  double scale = 1;
  std::int32_t x = 0, y = 0, start_y = 0;
};

struct Inner {
  std::optional<placement::Rect> frame;           // where the bar was last placed or resized
  std::optional<std::pair<double, double>> size;  // logical size the page asked for last
  std::optional<popup::Span> span;                // the selection the bar was offered for
  std::optional<popup::Target> target;            // the window in front at offer time
  std::optional<Offered> offered;                 // set while the bar waits for its page to draw the offer
  std::uint64_t offers = 0;                       // offers made: a wait for an older one shows nothing
  bool shown = false;                             // offered (waiting or up), not hidden since
};

// The application-wide state of the bar. Its two locks are never held together.
class QuickbarState {
 public:
  template <class F>
  auto with(F&& fn) {
    std::lock_guard lock(inner_mutex_);
    return fn(inner_);
  }
  // The display name of a program, looked up once per program name and kept.
  std::string app_name(std::uint32_t window, std::string_view program);

 private:
  std::mutex inner_mutex_;
  Inner inner_;
  std::mutex names_mutex_;
  std::map<std::string, std::string> names_;  // by ASCII-lower-cased program name
};

struct ShownEvent {
  std::string exe, name;
  std::optional<bool> japanese;
  nlohmann::ordered_json to_json() const;
};
struct Shown {
  std::string exe, name;
  bool operator==(const Shown&) const = default;
  nlohmann::ordered_json to_json() const;
};

inline constexpr double kDefaultWidth = 300, kDefaultHeight = 40;

// Where a bar of `size` (logical) goes for a gesture that ended at (x, y) and
// began at start_y: above the pointer unless there is no room or the drag went
// down by more than the gap and it fits below; clamped into the work area.
placement::Rect place(const placement::Rect& area, double scale, std::int32_t x, std::int32_t y,
                      std::int32_t start_y, std::pair<double, double> size);

// "review" and "reading" by name; anything else translates.
popup::Action action_for(std::string_view name);

// True while the bar is up (shown, not waiting for its page) and the point
// lies in its frame, edges included.
bool contains(QuickbarState& state, std::int32_t x, std::int32_t y);

// Records the page's size and, when the bar has a frame, resizes the frame
// (keeping its corner, held inside `area` when one is given) and returns it.
// While the bar waits for its page, the frame is placed anew for the offer at
// that size, as `place` does.
std::optional<placement::Rect> fit_frame(QuickbarState& state, double width, double height, double scale,
                                         const std::optional<placement::Rect>& area);

// The frame to bring the bar up in for offer number `offer`, once: none when
// the bar was hidden or offered again since, or is up already.
std::optional<placement::Rect> take_offer(QuickbarState& state, std::uint64_t offer);

// Takes the stored window and span out of the state: a button press uses them once.
std::optional<std::pair<popup::Target, popup::Span>> take_target(QuickbarState& state);

// Stably sorted by the display name lower-cased (Unicode), compared byte-wise.
std::vector<Shown> sorted_by_name(std::vector<Shown> apps);

// The file name of this executable.
std::string own_exe();

// ---- the window and its operations (any thread; window work hops to the main thread)
std::expected<framework::Window*, std::string> create(framework::App& app, QuickbarState& state);
// Tells the page of the selection, then brings the bar up beside it once the
// page has drawn it and its size has been taken (or a short limit has passed),
// unless a hide or a newer offer came meanwhile.
void offer(framework::App& app, QuickbarState& state, std::int32_t x, std::int32_t y, std::int32_t start_y,
           std::optional<bool> japanese);
void hide(framework::App& app, QuickbarState& state);

// ---- commands
void quickbar_action(framework::App& app, QuickbarState& state, popup::PopupState& popup_state,
                     std::string_view action);
// Refuses a size that is not finite or negative.
std::expected<void, std::string> quickbar_fit(framework::App& app, QuickbarState& state, double width,
                                              double height);
std::vector<Shown> running_apps(QuickbarState& state);

}  // namespace sorvane::quickbar
