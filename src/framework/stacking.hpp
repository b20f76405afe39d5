#pragma once
// How the program's own windows stand to one another on an X11 desktop: a
// window kept above another while both are shown, and the part of a window
// that another one hides, told to its page. All on the main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/geometry.hpp"

namespace sorvane::framework {
class App;
}

namespace sorvane::framework::stacking {

// While both windows are shown, `upper` stays above `lower`. A window manager
// puts a window on top of its layer when it maps and when it is clicked, so
// two always-on-top windows stand in the order they were last raised. Each
// time the desktop's stacking order changes with `upper` under `lower`,
// `upper` is put back above it. Call after both windows exist. Nothing on
// Wayland, where the stacking is the compositor's.
void keep_above(App& app, std::string upper, std::string lower);

// Tells the page of `covered`, with the event "window:covered", the part of
// its view that the window `over` hides while both are shown: {x, y, width,
// height} in the page's CSS pixels, or null. Worked out again whenever either
// window shows, hides, moves or changes size; sent when it changes and when
// the page starts listening for it. `over` is taken to stand above `covered`
// (an always-on-top window over an ordinary one). Call after both windows
// exist. Nothing on Wayland, where windows are not told their places.
void report_cover(App& app, std::string covered, std::string over);

// The page of the window `label` started listening for `event` (the bridge).
void listened(App& app, const std::string& label, const std::string& event);

// The part of `view` (a window's inside, in screen pixels) that `over` hides,
// relative to the view's own corner; none when they do not meet.
std::optional<PixelRect> hidden_part(const PixelRect& view, const PixelRect& over);

// Whether `upper` stands under `lower` in a stacking list (bottom first);
// false when either is not in it.
bool stands_under(const std::vector<std::uint64_t>& stacking, std::uint64_t upper, std::uint64_t lower);

}  // namespace sorvane::framework::stacking
