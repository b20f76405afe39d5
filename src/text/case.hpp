#pragma once
// Unicode lower-casing that does not depend on the process locale.
#include <string>
#include <string_view>

namespace sorvane::text {

// Lower-cases every character with the Unicode mapping (İ becomes i̇, a
// word-final Σ becomes ς). Invalid UTF-8 bytes become U+FFFD.
std::string lower(std::string_view text);

}  // namespace sorvane::text
