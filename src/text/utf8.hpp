#pragma once
// Small UTF-8 helpers shared by the text-handling modules.
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::text {

bool is_valid_utf8(std::string_view s);

// Decodes to code points; invalid bytes become U+FFFD.
std::vector<char32_t> code_points(std::string_view s);

// Invalid sequences replaced by U+FFFD.
std::string sanitize_utf8(std::string_view s);

void append_utf8(std::string& out, char32_t c);

// Number of code points (invalid bytes count one each).
std::size_t char_count(std::string_view s);

// Trims ASCII and Unicode white space at both ends.
std::string_view trim(std::string_view s);

}  // namespace sorvane::text
