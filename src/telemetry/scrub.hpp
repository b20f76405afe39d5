#pragma once
// Scrubbing of text that leaves the computer (error events, problem reports,
// the last line of a tool's output): the secrets the program holds
// (`framework::logging::hide_secrets`), user names in paths, e-mail addresses,
// secret-looking tokens and keys, and the query, fragment and user part of
// web addresses are replaced; everything else comes out byte for byte. Texts
// are scrubbed before they are shortened.
#include <cstddef>
#include <string>
#include <string_view>

namespace sorvane::telemetry {

// The text line by line and word by word.
std::string scrub(std::string_view text);
// One line with every user name after "/home/", "/users/" or "\users\" (any case) as "<user>".
std::string user_in_path(std::string_view line);
// The replacement of one word (possibly the word itself).
std::string scrub_word(std::string_view word);
// Trimmed of white space; longer than `max` characters: the first max-1 and "…".
std::string shorten(std::string_view text, std::size_t max);

}  // namespace sorvane::telemetry
