#pragma once
// The subtitles window: a borderless strip above all other windows near the
// bottom of the screen that never takes the focus and lets clicks through
// outside its top band and frame. It keeps the size the user chose, grows to
// what its page needs and comes back where the user left it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "framework/geometry.hpp"

namespace sorvane::framework {
class App;
}

namespace sorvane::subtitles {

// A window rectangle in physical pixels, anchored at its bottom edge.
struct SubtitlesRect {
  std::int32_t x = 0;
  std::int32_t bottom = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const SubtitlesRect&) const = default;
};

using Size = std::pair<double, double>;  // logical width, height
using Instant = std::chrono::steady_clock::time_point;

inline constexpr double kTopBand = 36;
inline constexpr double kFrame = 5;

// The user's size: 420..2400 x 60..1200, rounded.
Size clamp_wanted(double width, double height);
// The content's size: same ranges, not rounded.
Size clamp_fitted(double width, double height);
// The larger of wanted (760 x 150) and fitted (420 x 100), in physical pixels, capped at the work area.
std::pair<std::uint32_t, std::uint32_t> wanted_physical(const std::optional<Size>& wanted,
                                                       const std::optional<Size>& fitted,
                                                       const framework::Monitor& monitor);
// Centred in the work area, its bottom 96 logical pixels above the work area's bottom.
SubtitlesRect placed(std::pair<std::uint32_t, std::uint32_t> size, const framework::Monitor& monitor);
// The same horizontal centre and bottom edge with another size.
SubtitlesRect refitted(const SubtitlesRect& current, std::pair<std::uint32_t, std::uint32_t> size);

struct SubtitlesState {
  std::mutex mutex;  // guards the optional fields below, never held across a window call
  std::optional<Size> wanted;
  std::optional<Size> fitted;
  std::optional<Instant> user_resized_at;
  std::optional<std::pair<SubtitlesRect, Instant>> applied;
  std::optional<SubtitlesRect> remembered;
  std::atomic<bool> visible{false};
  std::atomic<bool> interactive{false};
  std::atomic<bool> placed{false};
  bool region_ok = true;
};

// Builds the hidden window (or hands the subtitles to the subtitle bar process).
std::expected<void, std::string> create(framework::App& app);
void show(framework::App& app);
void hide(framework::App& app);

// Commands of the subtitles page.
void subtitles_interactive(framework::App& app, bool on);
void subtitles_size(framework::App& app, double width, double height);
void subtitles_fit(framework::App& app, double width, double height);

}  // namespace sorvane::subtitles
