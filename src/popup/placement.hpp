#pragma once
// Window rectangles clamped into a monitor's work area, shared by the popup
// and the quick bar, and the popup's size rules. All values are doubles in
// physical pixels unless named logical.
#include <optional>
#include <string>
#include <utility>

#include "popup/values.hpp"

namespace sorvane::placement {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct Anchor {
  enum class Kind { Below, Above, Fixed } kind = Kind::Below;
  double value = 0;  // Below, Fixed: the top edge; Above: the bottom edge
  bool operator==(const Anchor&) const = default;
};
// "Below { top: 12 }"
std::string debug_form(const Anchor& anchor);

// Clamps a rectangle into `area`, keeping 8 logical px from every edge and
// shrinking it when it does not fit. `y` is the anchor's value.
Rect frame(const Rect& area, Anchor::Kind kind, double scale, double x, double y, double width, double height);

}  // namespace sorvane::placement

namespace sorvane::popup {

// Visual width: 2 for CJK and full-width characters, 1 for the others.
std::size_t visual_width(std::string_view text);

// The popup's width and height in logical px for a text and a direction; a
// width or height the user gave replaces the computed one.
std::pair<double, double> popup_size(std::string_view text, Direction direction, std::optional<double> user_width,
                                     std::optional<double> user_height);

// Where the popup goes: below a reference span unless it does not fit there
// and there is more room above. Returns the anchor and the left edge.
std::pair<placement::Anchor, double> anchor_for(const placement::Rect& area, double scale, double ref_x, double top,
                                                double bottom, double physical_height);

}  // namespace sorvane::popup
