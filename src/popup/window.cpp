// The popup window: creation, sizing and placement beside the selection, the
// user's own geometry, and the geometry commands of its page.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "framework/app.hpp"
#include "framework/logging.hpp"
#include "framework/page_wait.hpp"
#include "framework/tasks.hpp"
#include "platform/linux/x11.hpp"
#include "popup/popup.hpp"

namespace sorvane::popup {
namespace {

using Clock = std::chrono::steady_clock;
using framework::saturate;
using framework::tasks::call_main;
constexpr auto kGrace = std::chrono::milliseconds(500);

auto log() { return framework::logging::logger("sorvane_lib::popup"); }

// How long a show waits for the popup page to load and listen (the first
// popup may come right after start, while the page still loads: a late popup
// is better than a blank one that never gets its payload), then for it to hold
// the new payload.
constexpr auto kPageLoadWait = std::chrono::milliseconds(20000);
constexpr auto kPayloadWait = std::chrono::milliseconds(1000);
// Longest time the window stands in its background colour while the page
// draws the new request, beyond the wait for the page to take it.
constexpr auto kCoverLimit = std::chrono::milliseconds(150);

// Hands the page the popup's payload once it listens for it, and brings the
// window up covered until the page has drawn it (`taken`). All on the main
// thread, so that the web process stays the popup's from the wait for its page
// to its first frame: no other page's load comes between. Waits, on the popup
// run's thread, for the page to listen; false when it did not in time (the
// popup is shown anyway). Called on the main thread, which cannot wait for
// itself, it opens the popup once the page listens and does not wait.
bool open_when_listening(framework::App& app, framework::Window& w, framework::Json payload, std::string taken) {
  auto met = std::make_shared<std::promise<bool>>();
  auto answer = met->get_future();
  framework::tasks::post_main([&app, &w, payload = std::move(payload), taken = std::move(taken), met] {
    framework::when_page(w, "document.querySelector('[data-page=PopupWindow][data-listening]')",
                         static_cast<unsigned>(kPageLoadWait.count()),
                         [&app, &w, payload, taken, met](bool listening) {
                           framework::App::bench_mark("popup-page-listening");
                           app.emit_to("popup", "popup:open", payload);
                           framework::present_drawn(w, kCoverLimit.count(), taken, kPayloadWait.count());
                           met->set_value(listening);
                         });
  });
  if (framework::tasks::on_main_thread()) return true;
  return answer.wait_for(kPageLoadWait + std::chrono::seconds(2)) == std::future_status::ready && answer.get();
}

placement::Rect to_rect(const framework::PixelRect& r) {
  return {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
          static_cast<double>(r.height)};
}

// Sets the window's size, and on X11 its position, to the rectangle; with the
// rectangle it had, only what differs (each call makes GTK lay the window out
// again and the web view repaint the whole page).
std::expected<void, std::string> apply_rect(framework::Window& w, const placement::Rect& rect,
                                            const std::optional<placement::Rect>& previous = std::nullopt) {
  const bool x11 = platform::linux::x11::available();
  const bool resize = !previous || previous->width != rect.width || previous->height != rect.height;
  const bool move = x11 && (!previous || previous->x != rect.x || previous->y != rect.y);
  if (!resize && !move) return {};
  return call_main([&w, rect, resize, move] {
    const auto width = std::max<std::uint32_t>(1, saturate<std::uint32_t>(rect.width));
    const auto height = std::max<std::uint32_t>(1, saturate<std::uint32_t>(rect.height));
    if (resize && move) {
      // At once: a popup that grows upwards keeps its bottom edge at every frame.
      w.set_physical_geometry({saturate<std::int32_t>(rect.x), saturate<std::int32_t>(rect.y),
                               saturate<std::int32_t>(width), saturate<std::int32_t>(height)});
    } else if (resize) {
      w.set_physical_size(width, height);
    } else {
      w.set_physical_position(saturate<std::int32_t>(rect.x), saturate<std::int32_t>(rect.y));
    }
  });
}

}  // namespace

std::expected<framework::Window*, std::string> create(framework::App& app, PopupState& state) {
  framework::WindowConfig config;
  config.label = "popup";
  config.title = "Sorvane";
  config.width = 440;
  config.height = 300;
  config.min_width = 360;
  config.min_height = 120;
  config.resizable = true;
  config.decorations = false;
  config.always_on_top = true;
  config.skip_taskbar = true;
  config.visible = false;
  auto created = app.create_window(config);
  if (!created) return created;
  framework::Window* w = *created;
  w->set_geometry_handler([&state](framework::Window& window, const framework::GeometryEvent& event) {
    on_geometry(state, event, window.scale_factor());
  });
  // A close from outside (the window manager's close key) only hides the
  // popup, so that the next run can show it again.
  w->set_close_handler([](framework::Window& window) {
    window.hide();
    return true;
  });
  return w;
}

void on_geometry(PopupState& state, const framework::GeometryEvent& event, double scale) {
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
  state.with([&](Inner& in) {
    if (!in.user_changing || Clock::now() < in.grace_until) return;
    in.applied.reset();
    if (event.kind == framework::GeometryEvent::Kind::Resized) {
      if (event.width == 0) return;
      in.user_width = std::clamp(event.width / scale, 360.0, 760.0);
      in.user_width_set = true;
      in.user_height = std::max(event.height / scale, 120.0);
      if (in.placement) in.placement->width = event.width;
    } else {
      in.user_position = std::make_pair(event.x / scale, event.y / scale);
      if (in.placement) {
        in.placement->x = event.x;
        in.placement->anchor = {placement::Anchor::Kind::Fixed, static_cast<double>(event.y)};
      }
    }
  });
}

std::expected<void, std::string> show(framework::App& app, PopupState& state, OpenPayload payload,
                                      std::optional<Span> span) {
  framework::Window* w = app.window("popup");
  if (!w) return {};
  struct User {
    double width;
    bool width_set;
    std::optional<double> height;
    std::optional<std::pair<double, double>> position;
  };
  const User user = state.with([](Inner& in) {
    return User{in.user_width, in.user_width_set, in.user_height, in.user_position};
  });
  const bool x11 = platform::linux::x11::available();

  // The reference point.
  double ref_x = 0, ref_y = 0;
  if (user.position) {
    auto scale = call_main([w] { return w->scale_factor(); });
    if (!scale) return std::unexpected(scale.error());
    ref_x = user.position->first * *scale;
    ref_y = user.position->second * *scale;
  } else if (span) {
    ref_x = span->x;
    ref_y = span->bottom;
  } else if (x11) {
    auto cursor = call_main([&app] { return app.cursor_position(); });
    if (!cursor) return std::unexpected(cursor.error());
    if (!*cursor) return std::unexpected(std::string("the pointer's position is unknown"));
    ref_x = (*cursor)->first;
    ref_y = (*cursor)->second;
  } else {
    auto monitor = call_main([w] { return w->current_monitor(); });
    if (!monitor) return std::unexpected(monitor.error());
    if (*monitor) {
      const auto& b = (*monitor)->bounds;
      ref_x = b.x + b.width / 2.0;
      ref_y = b.y + b.height / 3.0;
    }
  }

  // The monitor.
  auto monitors = call_main([&app, w, ref_x, ref_y] { return std::make_pair(app.monitor_at(ref_x, ref_y), w->current_monitor()); });
  if (!monitors) return std::unexpected(monitors.error());
  std::optional<framework::Monitor> monitor = monitors->first ? monitors->first : monitors->second;
  if (!monitor) return {};
  const placement::Rect area = to_rect(monitor->work_area);
  const double s = monitor->scale > 0 ? monitor->scale : 1.0;

  const auto [width, height] = popup_size(payload.text, payload.direction,
                                          user.width_set ? std::optional<double>(user.width) : std::nullopt,
                                          user.height);
  const double pw = width * s, ph = height * s;

  placement::Anchor anchor;
  double left;
  if (user.position) {
    anchor = {placement::Anchor::Kind::Fixed, ref_y};
    left = ref_x;
  } else {
    const double top = span ? span->top : ref_y;
    const double bottom = span ? span->bottom : ref_y;
    std::tie(anchor, left) = anchor_for(area, s, ref_x, top, bottom, ph);
  }
  const placement::Rect rect = placement::frame(area, anchor.kind, s, left, anchor.value, pw, ph);

  state.with([&](Inner& in) {
    in.placement = Placement{anchor, area, s, left, pw};
    in.applied = rect;
    in.grace_until = Clock::now() + kGrace;
    in.user_changing = false;
  });

  if (auto sized = apply_rect(*w, rect); !sized) return sized;
  // The page gets the payload once it listens for it (the first popup may come
  // before the page has loaded). The window comes up with it, covered in the
  // page's background until the page has drawn this request: a hidden page
  // draws nothing, so until then the window would show the previous request,
  // or nothing.
  const auto asked = Clock::now();
  framework::App::bench_mark("popup-asked");
  const std::string taken = "document.querySelector('[data-page=PopupWindow][data-shown=\"" + std::to_string(payload.id) + "\"]')";
  if (!open_when_listening(app, *w, to_json(payload), taken))
    log()->warn("the popup page is not listening yet; showing the popup anyway");
  else if (Clock::now() - asked > std::chrono::milliseconds(100))
    log()->info("the popup waited {} ms for its page to load",
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count());
  log()->info("popup shown at ({}, {}) size {}x{} anchor {}", rect.x, rect.y, rect.width, rect.height,
              placement::debug_form(anchor));
  return {};
}

std::optional<FitChange> fit_change(PopupState& state, double height) {
  return state.with([&](Inner& in) -> std::optional<FitChange> {
    if (!in.placement || in.user_height) return std::nullopt;
    const Placement& placed = *in.placement;
    const double ph = std::clamp(height, 120.0, 600.0) * placed.scale;
    const placement::Rect rect =
        placement::frame(placed.area, placed.anchor.kind, placed.scale, placed.x, placed.anchor.value, placed.width, ph);
    if (in.applied == rect) return std::nullopt;
    FitChange change{rect, in.applied};
    in.applied = rect;
    in.grace_until = Clock::now() + kGrace;
    return change;
  });
}

std::expected<void, std::string> popup_fit(framework::App& app, PopupState& state, double height) {
  framework::Window* w = app.window("popup");
  if (!w) return {};
  auto change = fit_change(state, height);
  if (!change) return {};
  log()->debug("popup fits its page: {} px", height);
  return apply_rect(*w, change->rect, change->previous);
}

GeometryInfo popup_geometry(PopupState& state) {
  return state.with([](Inner& in) {
    return GeometryInfo{in.user_width_set || in.user_height.has_value() || in.user_position.has_value(),
                        in.user_height.has_value()};
  });
}

void popup_user_change(PopupState& state) {
  state.with([](Inner& in) { in.user_changing = true; });
}

void popup_reset_geometry(PopupState& state) {
  state.with([](Inner& in) {
    in.user_height.reset();
    in.user_position.reset();
    in.user_width = 440;
    in.user_width_set = false;
  });
}

}  // namespace sorvane::popup
