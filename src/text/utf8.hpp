#pragma once
// The one UTF-8 reader and writer, and white space, shared by every module.
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::text {

bool is_valid_utf8(std::string_view s);

// Decodes the character at `i` and moves past it; an invalid byte reads as
// U+FFFD and moves one byte on.
char32_t next_char(std::string_view s, std::size_t& i);

// The last character (0 for an empty text).
char32_t last_char(std::string_view s);

// Decodes to code points; invalid bytes become U+FFFD.
std::u32string decode(std::string_view s);

// Unicode white space (the ASCII controls \t to \r, NEL, NBSP and the Zs/Zl/Zp spaces).
bool is_space(char32_t c);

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
