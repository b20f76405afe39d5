#include "popup/placement.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "text/utf8.hpp"

namespace sorvane::placement {

std::string debug_form(const Anchor& anchor) {
  switch (anchor.kind) {
    case Anchor::Kind::Below: return fmt::format("Below {{ top: {} }}", anchor.value);
    case Anchor::Kind::Above: return fmt::format("Above {{ bottom: {} }}", anchor.value);
    case Anchor::Kind::Fixed: return fmt::format("Fixed {{ top: {} }}", anchor.value);
  }
  return {};
}

Rect frame(const Rect& area, Anchor::Kind kind, double scale, double x, double y, double width, double height) {
  const double margin = 8 * scale;
  const double w = std::min(width, area.width - 2 * margin);
  const double h = std::min(height, area.height - 2 * margin);
  // Held between the least and the greatest; the least wins when they cross.
  auto hold = [](double v, double least, double greatest) { return std::max(least, std::min(v, greatest)); };
  const double left = hold(x, area.x + margin, area.x + area.width - margin - w);
  const double asked_top = kind == Anchor::Kind::Above ? y - h : y;
  const double top = hold(asked_top, area.y + margin, area.y + area.height - margin - h);
  return Rect{left, top, w, h};
}

}  // namespace sorvane::placement

namespace sorvane::popup {

std::size_t visual_width(std::string_view text) {
  std::size_t v = 0;
  for (char32_t c : text::decode(text)) {
    v += ((c >= 0x3000 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF)) ? 2 : 1;
  }
  return v;
}

std::pair<double, double> popup_size(std::string_view text, Direction direction, std::optional<double> user_width,
                                     std::optional<double> user_height) {
  const auto v = static_cast<double>(visual_width(text));
  double width;
  if (user_width) {
    width = *user_width;
  } else {
    width = v <= 60 ? 380 : v <= 160 ? 440 : v <= 400 ? 520 : 600;
    const bool translation = direction == Direction::JaVi || direction == Direction::ViJa ||
                             direction == Direction::EnVi || direction == Direction::EnJa;
    if (translation) width = std::max(width, 500.0);
  }
  if (user_height) return {width, *user_height};
  const double per_line = std::max((width - 32) / 7.5, 10.0);
  const double lines = std::max(std::ceil(v / per_line), 1.0);
  double height = 25 * lines + 118;
  if (direction == Direction::ViJa || direction == Direction::EnJa || direction == Direction::ReviewJa ||
      direction == Direction::ReviewVi) {
    height += 22 * lines + 42;
  }
  return {width, std::min(height, 600.0)};
}

std::pair<placement::Anchor, double> anchor_for(const placement::Rect& area, double scale, double ref_x, double top,
                                                double bottom, double physical_height) {
  const double gap = 16 * scale;
  const double margin = 8 * scale;
  const double below = (area.y + area.height - margin) - (bottom + gap);
  const double above = (top - gap) - (area.y + margin);
  placement::Anchor anchor;
  if (above > below && physical_height > below) {
    anchor = {placement::Anchor::Kind::Above, top - gap};
  } else {
    anchor = {placement::Anchor::Kind::Below, bottom + gap};
  }
  return {anchor, ref_x - 24 * scale};
}

}  // namespace sorvane::popup
