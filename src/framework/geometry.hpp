#pragma once
// Screen geometry in physical pixels, and the one conversion of doubles to
// whole pixels used everywhere: rounded half away from zero, saturated at the
// type's limits, NaN giving 0.
#include <cmath>
#include <cstdint>
#include <limits>

namespace sorvane::framework {

template <class Int>
Int saturate(double v) {
  if (std::isnan(v)) return 0;
  v = std::round(v);
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
  if (v <= lo) return std::numeric_limits<Int>::min();
  if (v >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}

struct PixelRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool contains(double px, double py) const { return px >= x && py >= y && px < x + width && py < y + height; }
  bool operator==(const PixelRect&) const = default;
};

// One monitor: its bounds and work area in physical pixels and its scale factor.
struct Monitor {
  PixelRect bounds;
  PixelRect work_area;
  double scale = 1.0;
  bool operator==(const Monitor&) const = default;
};

// A move or a resize of a window, in physical pixels.
struct GeometryEvent {
  enum class Kind { Moved, Resized } kind;
  std::int32_t x = 0, y = 0;          // Moved
  std::uint32_t width = 0, height = 0;  // Resized
};

}  // namespace sorvane::framework
