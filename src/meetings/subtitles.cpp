#include "meetings/subtitles.hpp"

#include <algorithm>
#include <cmath>

#include "framework/app.hpp"
#include "framework/page_wait.hpp"
#include "framework/tasks.hpp"
#include "meetings/bar.hpp"
#include "platform/linux/window.hpp"

#include <nlohmann/json.hpp>
#include <memory>

namespace sorvane::subtitles {
namespace {

using framework::saturate;
using namespace std::chrono_literals;

constexpr auto kEcho = 500ms;
constexpr auto kUserQuiet = 400ms;
// How long a show waits for a page that has not said the size it wants (one
// still loading, as in a subtitle bar process just started) or not drawn what
// it was told. A page that never does gets the strip at the size it has all
// the same.
constexpr unsigned kPageSizeWaitMs = 10000;
// Longest time the strip stays transparent once shown while its page draws.
constexpr unsigned kCoverLimitMs = 300;
// The page has said the size it wants, drawn every event sent to it so far
// (the meeting state sent just before a show) and had the size that needs
// taken by its window.
constexpr const char* kPageDrawn =
    "document.querySelector('[data-page=SubtitlesWindow][data-sized]') && "
    "!document.documentElement.hasAttribute('data-undrawn')";

std::shared_ptr<SubtitlesState> state_of(framework::App& app) { return app.states().try_get<SubtitlesState>(); }

bool fresh(const std::optional<std::pair<SubtitlesRect, Instant>>& applied, std::chrono::milliseconds within) {
  return applied && std::chrono::steady_clock::now() - applied->second < within;
}

// Main thread only.
std::optional<framework::Monitor> monitor_of(framework::Window& w) { return w.current_monitor(); }

// Main thread only.
void apply(SubtitlesState& st, framework::Window& w, const SubtitlesRect& r) {
  {
    std::lock_guard lock(st.mutex);
    st.applied = std::make_pair(r, std::chrono::steady_clock::now());
  }
  w.set_physical_geometry(framework::PixelRect{r.x, r.bottom - static_cast<std::int32_t>(r.height),
                                               framework::saturate<std::int32_t>(r.width),
                                               framework::saturate<std::int32_t>(r.height)});
}

// Main thread only.
std::optional<SubtitlesRect> current(SubtitlesState& st, framework::Window& w) {
  std::optional<std::pair<SubtitlesRect, Instant>> applied;
  {
    std::lock_guard lock(st.mutex);
    applied = st.applied;
  }
  if (fresh(applied, kEcho)) return applied->first;
  const auto [x, y] = w.position();
  const auto [width, height] = w.size();
  const double s = w.scale_factor();
  if (width > 0) {
    const auto pw = saturate<std::uint32_t>(width * s), ph = saturate<std::uint32_t>(height * s);
    return SubtitlesRect{saturate<std::int32_t>(x * s), saturate<std::int32_t>(y * s) + static_cast<std::int32_t>(ph),
                         pw, ph};
  }
  if (applied) return applied->first;
  return std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> wanted_of(SubtitlesState& st, framework::Window& w) {
  auto m = monitor_of(w);
  if (!m) return std::nullopt;
  std::lock_guard lock(st.mutex);
  return wanted_physical(st.wanted, st.fitted, *m);
}

void place(SubtitlesState& st, framework::Window& w) {
  auto m = monitor_of(w);
  auto size = wanted_of(st, w);
  if (!m || !size) return;
  apply(st, w, placed(*size, *m));
}

void refit(SubtitlesState& st, framework::Window& w) {
  auto cur = current(st, w);
  auto size = wanted_of(st, w);
  if (!cur || !size || (cur->width == size->first && cur->height == size->second)) return;
  apply(st, w, refitted(*cur, *size));
}

void on_geometry(framework::App& app, framework::Window& w, const framework::GeometryEvent& e) {
  if (e.kind != framework::GeometryEvent::Kind::Resized) return;
  auto st = state_of(app);
  if (!st) return;
  if (st->region_ok && !st->interactive) platform::linux::window::subtitles_input(w, std::make_pair(kTopBand, kFrame));
  if (e.width == 0 || !st->placed) return;
  const double s = w.scale_factor();
  if (s <= 0) return;
  Size logical{std::round(e.width / s), std::round(e.height / s)};
  {
    std::lock_guard lock(st->mutex);
    if (fresh(st->applied, kEcho) && st->applied->first.width == e.width && st->applied->first.height == e.height) {
      return;  // our own change coming back
    }
    st->wanted = logical;
    st->user_resized_at = std::chrono::steady_clock::now();
    st->applied.reset();
  }
  nlohmann::ordered_json resized;
  resized["width"] = logical.first;
  resized["height"] = logical.second;
  app.emit_to("subtitles", "subtitles:resized", resized);
}

// Places the strip and shows it: where it was when it was shown before (its
// bottom edge and horizontal centre), at the size its page wants now.
// Main thread only.
void bring_up(framework::App& app, SubtitlesState& st, framework::Window& w) {
  if (!st.visible) return;  // hidden again while its page was waited for
  if (!st.placed.exchange(true)) {
    place(st, w);
  } else {
    std::optional<SubtitlesRect> remembered;
    {
      std::lock_guard lock(st.mutex);
      remembered.swap(st.remembered);
    }
    if (remembered) {
      const double cx = remembered->x + static_cast<double>(remembered->width / 2);
      const double cy = remembered->bottom - static_cast<double>(remembered->height / 2);
      if (auto m = app.monitor_at(cx, cy)) {
        std::pair<std::uint32_t, std::uint32_t> size;
        {
          std::lock_guard lock(st.mutex);
          size = wanted_physical(st.wanted, st.fitted, *m);
        }
        apply(st, w, refitted(*remembered, size));
      } else {
        place(st, w);
      }
    }
  }
  // Shown before, its view would stand with the last frame drawn then (the
  // last meeting's) until the page draws again.
  framework::show_drawn(w, kCoverLimitMs);
}

}  // namespace

Size clamp_wanted(double width, double height) {
  return {std::round(std::min(2400.0, std::max(420.0, width))), std::round(std::min(1200.0, std::max(60.0, height)))};
}

Size clamp_fitted(double width, double height) {
  return {std::min(2400.0, std::max(420.0, width)), std::min(1200.0, std::max(60.0, height))};
}

std::pair<std::uint32_t, std::uint32_t> wanted_physical(const std::optional<Size>& wanted,
                                                       const std::optional<Size>& fitted,
                                                       const framework::Monitor& m) {
  const Size w = wanted.value_or(Size{760, 150});
  const Size f = fitted.value_or(Size{420, 100});
  const auto cap = [](double v, std::int32_t limit) {
    const auto px = saturate<std::uint32_t>(v);
    return limit > 0 ? std::min<std::uint32_t>(px, static_cast<std::uint32_t>(limit)) : px;
  };
  return {cap(std::max(w.first, f.first) * m.scale, m.work_area.width),
          cap(std::max(w.second, f.second) * m.scale, m.work_area.height)};
}

SubtitlesRect placed(std::pair<std::uint32_t, std::uint32_t> size, const framework::Monitor& m) {
  const auto& wa = m.work_area;
  const std::int64_t x = wa.x + (static_cast<std::int64_t>(wa.width) - static_cast<std::int64_t>(size.first)) / 2;
  const std::int64_t bottom = static_cast<std::int64_t>(wa.y) + wa.height - saturate<std::int32_t>(96 * m.scale);
  return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(bottom), size.first, size.second};
}

SubtitlesRect refitted(const SubtitlesRect& cur, std::pair<std::uint32_t, std::uint32_t> size) {
  const std::int64_t x =
      cur.x + (static_cast<std::int64_t>(cur.width) - static_cast<std::int64_t>(size.first)) / 2;
  return {static_cast<std::int32_t>(x), cur.bottom, size.first, size.second};
}

std::expected<void, std::string> create(framework::App& app) {
  // On Wayland with an X server the window lives in the subtitle bar process.
  if (!bar::in_bar_process() && platform::linux::window::subtitles_in_own_process()) {
    bar::manage(app);
    return {};
  }
  framework::WindowConfig c;
  c.label = "subtitles";
  c.title = "Sorvane";
  c.width = 760;
  c.height = 150;
  c.min_width = 420;
  c.min_height = 100;
  c.resizable = true;
  c.visible = false;
  // The page lays out at the strip's size while the strip is hidden: the
  // height its content needs, which the strip grows to, is then measured at
  // a real width before the strip first comes up.
  c.size_while_hidden = true;
  c.transparent = true;
  c.decorations = false;
  c.always_on_top = true;
  c.focus = false;
  c.focusable = false;
  c.skip_taskbar = true;
  auto created = app.create_window(c);
  if (!created) return std::unexpected(created.error());
  auto st = std::make_shared<SubtitlesState>();
  app.states().manage(st);
  framework::Window* w = *created;
  w->set_geometry_handler([&app](framework::Window& win, const framework::GeometryEvent& e) { on_geometry(app, win, e); });
  st->region_ok = platform::linux::window::subtitles_input(*w, std::make_pair(kTopBand, kFrame));
  return {};
}

void show(framework::App& app) {
  if (app.states().try_get<bar::Bar>()) return bar::show(app);
  framework::tasks::post_main([&app] {
    framework::Window* w = app.window("subtitles");
    auto st = state_of(app);
    if (!w || !st) return;
    st->visible = true;
    // The strip comes up once its page has drawn what it was told before this
    // show (on a first show, once it has loaded and said the size it wants),
    // at the size that needs: not with the last meeting's content at its size,
    // nor at a default size changed a moment later.
    framework::when_page(*w, kPageDrawn, kPageSizeWaitMs, [&app, st, w](bool) { bring_up(app, *st, *w); });
  });
}

void hide(framework::App& app) {
  if (app.states().try_get<bar::Bar>()) return bar::hide(app);
  framework::tasks::post_main([&app] {
    framework::Window* w = app.window("subtitles");
    auto st = state_of(app);
    if (!w) return;
    if (st) {
      st->visible = false;
      if (st->placed) {
        auto cur = current(*st, *w);
        std::lock_guard lock(st->mutex);
        st->remembered = cur;
      }
      if (st->interactive.exchange(false)) {
        platform::linux::window::subtitles_input(*w, std::make_pair(kTopBand, kFrame));
      }
    }
    w->hide();
    // The subtitle bar process exists only to show this window.
    if (bar::in_bar_process()) app.quit();
  });
}

void subtitles_interactive(framework::App& app, bool on) {
  auto st = state_of(app);
  framework::Window* w = app.window("subtitles");
  if (!st || !w) return;
  st->interactive = on;
  platform::linux::window::subtitles_input(*w, on ? std::nullopt
                                                  : std::optional<std::pair<double, double>>(std::make_pair(kTopBand, kFrame)));
}

void subtitles_size(framework::App& app, double width, double height) {
  auto st = state_of(app);
  if (!st) return;
  const Size size = clamp_wanted(width, height);
  {
    std::lock_guard lock(st->mutex);
    const bool same = st->wanted == size;
    st->wanted = size;
    if (same) return;
  }
  framework::Window* w = app.window("subtitles");
  if (st->placed && w) framework::tasks::post_main([st, w] { refit(*st, *w); });
}

void subtitles_fit(framework::App& app, double width, double height) {
  auto st = state_of(app);
  if (!st) return;
  const Size size = clamp_fitted(width, height);
  Size previous;
  bool quiet = true;
  {
    std::lock_guard lock(st->mutex);
    previous = st->fitted.value_or(Size{420, 100});
    st->fitted = size;
    quiet = !st->user_resized_at || std::chrono::steady_clock::now() - *st->user_resized_at >= kUserQuiet;
  }
  framework::Window* w = app.window("subtitles");
  if (!w) return;
  const bool grew = size.first > previous.first || size.second > previous.second;
  const int mw = saturate<int>(size.first), mh = saturate<int>(size.second);
  framework::tasks::post_main([st, w, grew, quiet, mw, mh] {
    if (!grew) w->set_min_size(mw, mh);
    if (st->placed && quiet) refit(*st, *w);
    if (grew) w->set_min_size(mw, mh);
  });
}

}  // namespace sorvane::subtitles
