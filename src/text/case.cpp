#include "text/case.hpp"

#include <glib.h>

#include "text/utf8.hpp"

namespace sorvane::text {

std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Plain ASCII is the common case for the Vietnamese side of short terms.
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    for (char c : text) out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    return out;
  }
  auto cps = text::code_points(text);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    if (c == 0x0130) {  // capital I with dot above: i followed by a combining dot
      text::append_utf8(out, U'i');
      text::append_utf8(out, 0x0307);
      continue;
    }
    if (c == 0x03A3) {  // capital sigma: final form at the end of a word
      bool after_letter = i > 0 && g_unichar_isalpha(static_cast<gunichar>(cps[i - 1]));
      bool before_letter = i + 1 < cps.size() && g_unichar_isalpha(static_cast<gunichar>(cps[i + 1]));
      text::append_utf8(out, after_letter && !before_letter ? 0x03C2 : 0x03C3);
      continue;
    }
    text::append_utf8(out, static_cast<char32_t>(g_unichar_tolower(static_cast<gunichar>(c))));
  }
  return out;
}

}  // namespace sorvane::text
