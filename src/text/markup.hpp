#pragma once
// Text put into markup (HTML, the prompt's XML-like tags).
#include <string>
#include <string_view>

namespace sorvane::text {

// "&" -> "&amp;", "<" -> "&lt;", ">" -> "&gt;"; nothing else.
std::string escape_markup(std::string_view text);
// `escape_markup`, then '"' -> "&quot;": a value between double quotes.
std::string escape_attribute(std::string_view text);

}  // namespace sorvane::text
