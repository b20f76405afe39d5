#include "quickbar/quickbar.hpp"

#include <algorithm>
#include <cmath>

#include "framework/app.hpp"
#include "framework/geometry.hpp"
#include "framework/logging.hpp"
#include "framework/page_wait.hpp"
#include "framework/tasks.hpp"
#include "pipeline/context.hpp"
#include "platform/linux/x11_windows.hpp"
#include "quickbar/app_names.hpp"
#include "shell/settings.hpp"
#include "text/case.hpp"

namespace sorvane::quickbar {
namespace {

using framework::saturate;
using framework::tasks::call_main;

auto log() { return framework::logging::logger("sorvane_lib::quickbar"); }

placement::Rect to_rect(const framework::PixelRect& r) {
  return {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
          static_cast<double>(r.height)};
}

// How long an offered bar waits for its page to draw the offer; a page that
// has not by then gets the bar shown all the same.
constexpr unsigned kPageDrawnWaitMs = 1000;
// The page has drawn every event sent to it so far (the offer's, sent just
// before the wait) and had the size that needs taken by its window.
constexpr const char* kPageDrawn =
    "document.querySelector('[data-page=QuickbarWindow]') && !document.documentElement.hasAttribute('data-undrawn')";

// Sizes the window to the frame and moves it there, at once. Main thread.
void apply_frame(framework::Window& w, const placement::Rect& frame) {
  w.set_physical_geometry({saturate<std::int32_t>(frame.x), saturate<std::int32_t>(frame.y),
                           saturate<std::int32_t>(frame.width), saturate<std::int32_t>(frame.height)});
}

// Shows the bar for offer number `offer` where and at the size its page has
// asked for, unless the bar was hidden or offered again since. Main thread.
void bring_up(QuickbarState& state, framework::Window& w, std::uint64_t offer) {
  const auto frame = take_offer(state, offer);
  if (!frame) return;
  apply_frame(w, *frame);
  w.show();
}

}  // namespace

nlohmann::ordered_json ShownEvent::to_json() const {
  nlohmann::ordered_json j;
  j["exe"] = exe;
  j["name"] = name;
  j["japanese"] = japanese ? nlohmann::ordered_json(*japanese) : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json Shown::to_json() const {
  nlohmann::ordered_json j;
  j["exe"] = exe;
  j["name"] = name;
  return j;
}

placement::Rect place(const placement::Rect& area, double scale, std::int32_t x, std::int32_t y,
                      std::int32_t start_y, std::pair<double, double> size) {
  const double s = scale > 0 && std::isfinite(scale) ? scale : 1.0;
  const double h = size.second * s;
  const double gap = 16 * s, edge = 4 * s;
  const double py = y;
  const bool fits_above = py - gap - h >= area.y + edge;
  const bool fits_below = py + gap + h <= area.y + area.height - edge;
  const bool downwards = static_cast<double>(y) - start_y > gap;
  const bool below = !fits_above || (downwards && fits_below);
  const auto kind = below ? placement::Anchor::Kind::Below : placement::Anchor::Kind::Above;
  const double value = below ? py + gap : py - gap;
  return placement::frame(area, kind, s, x - 12 * s, value, size.first * s, h);
}

popup::Action action_for(std::string_view name) {
  if (name == "review") return popup::Action::Review;
  if (name == "reading") return popup::Action::Reading;
  return popup::Action::Auto;
}

bool contains(QuickbarState& state, std::int32_t x, std::int32_t y) {
  return state.with([x, y](Inner& in) {
    if (!in.shown || in.offered || !in.frame) return false;
    const auto& f = *in.frame;
    const double px = x, py = y;
    return f.x <= px && px <= f.x + f.width && f.y <= py && py <= f.y + f.height;
  });
}

std::optional<placement::Rect> fit_frame(QuickbarState& state, double width, double height, double scale,
                                         const std::optional<placement::Rect>& area) {
  const double s = scale > 0 && std::isfinite(scale) ? scale : 1.0;
  return state.with([&](Inner& in) -> std::optional<placement::Rect> {
    in.size = std::make_pair(width, height);
    if (in.offered) {
      // Not up yet: placed for its selection at this size, above or below it.
      const Offered& o = *in.offered;
      in.frame = place(o.area, o.scale, o.x, o.y, o.start_y, *in.size);
      return in.frame;
    }
    if (!in.frame) return std::nullopt;
    placement::Rect f{in.frame->x, in.frame->y, width * s, height * s};
    // A bar above the selection grows upwards (its bottom edge stays), so the
    // row shown under its buttons never covers the selected text.
    const bool above = in.span && in.frame->y + in.frame->height <= in.span->top;
    if (above) f.y = in.frame->y + in.frame->height - f.height;
    if (area) f = placement::frame(*area, placement::Anchor::Kind::Fixed, s, f.x, f.y, f.width, f.height);
    in.frame = f;
    return f;
  });
}

std::optional<placement::Rect> take_offer(QuickbarState& state, std::uint64_t offer) {
  return state.with([offer](Inner& in) -> std::optional<placement::Rect> {
    if (!in.shown || in.offers != offer || !in.offered || !in.frame) return std::nullopt;
    in.offered.reset();
    return in.frame;
  });
}

std::optional<std::pair<popup::Target, popup::Span>> take_target(QuickbarState& state) {
  return state.with([](Inner& in) -> std::optional<std::pair<popup::Target, popup::Span>> {
    auto target = std::exchange(in.target, std::nullopt);
    auto span = std::exchange(in.span, std::nullopt);
    if (!target || !span) return std::nullopt;
    return std::make_pair(std::move(*target), *span);
  });
}

std::string own_exe() { return popup::own_exe_name(); }

std::expected<framework::Window*, std::string> create(framework::App& app, QuickbarState& state) {
  framework::WindowConfig config;
  config.label = "quickbar";
  config.title = "Sorvane";
  config.width = static_cast<int>(kDefaultWidth);
  config.height = static_cast<int>(kDefaultHeight);
  config.resizable = true;
  config.visible = false;
  config.decorations = false;
  config.always_on_top = true;
  config.focus = false;
  config.focusable = false;
  config.skip_taskbar = true;
  // Its page lays out and measures each offer while the bar is hidden.
  config.size_while_hidden = true;
  auto created = app.create_window(config);
  if (!created) return created;
  // A close from the window manager goes through hide, so the bar no longer
  // counts as shown and stops swallowing clicks.
  (*created)->set_close_handler([&app, &state](framework::Window&) {
    hide(app, state);
    return true;
  });
  return created;
}

void offer(framework::App& app, QuickbarState& state, std::int32_t x, std::int32_t y, std::int32_t start_y,
           std::optional<bool> japanese) {
  auto fg = context::foreground();
  if (fg.program.empty() || same_program(fg.program, own_exe())) return;
  const auto store = app.states().try_get<settings::SettingsStore>();
  if (!store) return;
  if (!offered_in(store->get(), fg.program, [&store](std::string_view p) { return store->is_blocked(p); })) return;
  framework::Window* w = app.window("quickbar");
  if (!w) return;
  auto monitor = call_main([&app, x, y] { return app.monitor_at(x, y); });
  if (!monitor || !*monitor) return;
  const placement::Rect area = to_rect((*monitor)->work_area);
  const double s = (*monitor)->scale > 0 ? (*monitor)->scale : 1.0;

  const std::string name = state.app_name(fg.window, fg.program);
  const auto size = state.with([](Inner& in) { return in.size.value_or(std::make_pair(kDefaultWidth, kDefaultHeight)); });
  const placement::Rect frame = place(area, s, x, y, start_y, size);
  const std::string program = fg.program;
  const std::uint64_t number = state.with([&](Inner& in) {
    in.frame = frame;
    in.span = popup::Span{static_cast<double>(x), static_cast<double>(std::min(y, start_y)),
                          static_cast<double>(std::max(y, start_y))};
    in.target = popup::Target{std::move(fg.context), std::move(fg.program), fg.window};
    in.offered = Offered{area, s, x, y, start_y};
    in.shown = true;
    return ++in.offers;
  });
  // A bar still up for an earlier selection goes first: the page draws the
  // new one hidden, and the bar comes up with it, at its place and size.
  (void)call_main([w] {
    if (w->is_visible()) w->hide();
  });
  app.emit("quickbar:shown", ShownEvent{program, name, japanese}.to_json());
  // After the event on the main thread: the wait sees the page's mark of it.
  framework::tasks::post_main([&state, w, number] {
    framework::when_page(*w, kPageDrawn, kPageDrawnWaitMs, [&state, w, number](bool) { bring_up(state, *w, number); });
  });
  log()->info("quickbar shown in {}", program);
}

void hide(framework::App& app, QuickbarState& state) {
  const bool was_shown = state.with([](Inner& in) {
    in.offered.reset();
    return std::exchange(in.shown, false);
  });
  if (!was_shown) return;
  framework::Window* w = app.window("quickbar");
  if (!w) return;
  (void)call_main([w] { w->hide(); });
}

void quickbar_action(framework::App& app, QuickbarState& state, popup::PopupState& popup_state,
                     std::string_view name) {
  auto taken = take_target(state);
  hide(app, state);
  if (!taken) return;
  const popup::Action action = action_for(name);
  const auto& hooks = popup_state.hooks();
  if (action != popup::Action::Reading && hooks.prewarm) hooks.prewarm();
  if (hooks.touch) hooks.touch();
  popup::run(app, popup_state, action, std::move(taken->first), taken->second);
}

std::expected<void, std::string> quickbar_fit(framework::App& app, QuickbarState& state, double width,
                                              double height) {
  framework::Window* w = app.window("quickbar");
  if (!w) {
    state.with([&](Inner& in) { in.size = std::make_pair(width, height); });
    return {};
  }
  const auto corner = state.with([](Inner& in) { return in.frame; });
  auto geometry = call_main([&app, w, corner] {
    std::optional<framework::Monitor> monitor;
    if (corner) monitor = app.monitor_at(corner->x, corner->y);
    return std::make_pair(w->scale_factor(), monitor);
  });
  const double scale = geometry ? geometry->first : 1.0;
  std::optional<placement::Rect> area;
  if (geometry && geometry->second) area = to_rect(geometry->second->work_area);
  const auto frame = fit_frame(state, width, height, scale, area);
  if (!frame) return {};
  (void)call_main([w, f = *frame] { apply_frame(*w, f); });
  return {};
}

std::vector<Shown> running_apps(QuickbarState& state) {
  const std::string own = own_exe();
  std::vector<Shown> out;
  for (const auto& [window, program] : platform::linux::desktop::app_windows()) {
    if (same_program(program, own)) continue;
    out.push_back({program, state.app_name(window, program)});
  }
  return sorted_by_name(std::move(out));
}

std::vector<Shown> sorted_by_name(std::vector<Shown> apps) {
  std::vector<std::pair<std::string, Shown>> keyed;
  keyed.reserve(apps.size());
  for (auto& s : apps) keyed.emplace_back(text::lower(s.name), std::move(s));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  apps.clear();
  for (auto& [key, s] : keyed) apps.push_back(std::move(s));
  return apps;
}

}  // namespace sorvane::quickbar
