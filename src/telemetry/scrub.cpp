#include "telemetry/scrub.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "framework/logging.hpp"
#include "text/utf8.hpp"

namespace sorvane::telemetry {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// The character at `i` and its length in bytes; a byte that starts no valid
// sequence counts as one character of its own (and is kept as it is).
char32_t char_at(std::string_view s, std::size_t i, std::size_t& len) {
  std::size_t j = i;
  const char32_t c = text::next_char(s, j);
  len = j - i;
  return c;
}

bool is_separator(char32_t c) {
  switch (c) {
    case '"': case '\'': case '(': case ')': case ',': case '<': case '>':
    case '[': case ']': case '{': case '}':
      return true;
    default:
      return text::is_space(c);
  }
}

bool ends_name(char c) {
  return c == '"' || c == '\'' || c == ')' || c == ',' || c == '/' || c == ';' || c == '\\';
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool token_char(char c) { return ascii_letter(c) || ascii_digit(c) || c == '+' || c == '-' || c == '=' || c == '_'; }
bool base64url_char(char c) { return ascii_letter(c) || ascii_digit(c) || c == '-' || c == '_'; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Three non-empty base64url pieces joined by dots, the first starting "eyJ"
// (the encoded '{"' of a JSON Web Token's header).
bool is_jwt(std::string_view core) {
  if (!core.starts_with("eyJ")) return false;
  int pieces = 1;
  std::size_t run = 0;
  for (char c : core) {
    if (c == '.') {
      if (run == 0) return false;
      ++pieces;
      run = 0;
    } else if (base64url_char(c)) {
      ++run;
    } else {
      return false;
    }
  }
  return pieces == 3 && run > 0;
}

std::string scrub_url(std::string_view word) {
  const std::size_t scheme_end = word.find("://") + 3;
  // The user part of the authority (everything before an "@" that comes before the path).
  std::string out(word.substr(0, scheme_end));
  std::string_view rest = word.substr(scheme_end);
  const std::size_t authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    out += "<secret>@";
    rest.remove_prefix(at + 1);
  }
  const std::size_t cut = rest.find_first_of("?#");
  if (cut == std::string_view::npos) {
    out += rest;
    return out;
  }
  out += rest.substr(0, cut + 1);
  out += kEllipsis;
  return out;
}

}  // namespace

std::string user_in_path(std::string_view line) {
  std::string out;
  for (;;) {
    const std::string lower = ascii_lower(line);
    std::optional<std::size_t> start;
    for (std::string_view marker : {std::string_view("\\users\\"), std::string_view("/users/"), std::string_view("/home/")}) {
      const std::size_t at = lower.find(marker);
      if (at != std::string::npos) start = std::min(start.value_or(at + marker.size()), at + marker.size());
    }
    if (!start) {
      out += line;
      return out;
    }
    std::size_t end = line.size();
    bool found = false;
    for (std::size_t i = *start; i < line.size(); ++i) {
      if (ends_name(line[i])) {
        end = i;
        found = true;
        break;
      }
    }
    if (!found) {
      for (std::size_t i = *start; i < line.size();) {
        std::size_t len;
        if (text::is_space(char_at(line, i, len))) {
          end = i;
          break;
        }
        i += len;
      }
    }
    out += line.substr(0, *start);
    out += "<user>";
    line.remove_prefix(end);
  }
}

std::string scrub_word(std::string_view word) {
  if (word.empty()) return {};
  if (word.starts_with("http://") || word.starts_with("https://")) return scrub_url(word);
  if (const std::size_t at = word.find('@'); at != std::string_view::npos && at > 0 &&
                                              word.substr(at + 1).find('.') != std::string_view::npos)
    return "<email>";
  std::size_t core_end = word.size();
  while (core_end > 0 && (word[core_end - 1] == '.' || word[core_end - 1] == ':' || word[core_end - 1] == ';'))
    --core_end;
  const std::string_view core = word.substr(0, core_end);
  const std::string_view tail = word.substr(core_end);
  const auto secret = [&] { return "<secret>" + std::string(tail); };
  if (core.size() >= 32 && std::ranges::all_of(core, token_char) && std::ranges::any_of(core, ascii_digit) &&
      std::ranges::any_of(core, ascii_letter))
    return secret();
  // The prefix the vendors' secret API keys share; short or not, it is a key.
  if (core.starts_with("sk-")) return secret();
  if (is_jwt(core)) return secret();
  return std::string(word);
}

std::string scrub(std::string_view text) {
  // The secrets the program holds first, whatever they look like.
  const std::string hidden = framework::logging::hide_secrets(text);
  std::string_view input = hidden;
  std::string out;
  out.reserve(input.size());
  for (bool first = true;; first = false) {
    const std::size_t nl = input.find('\n');
    const std::string_view raw = input.substr(0, nl);
    if (!first) out += '\n';
    const std::string line = user_in_path(raw);
    std::size_t word_start = 0;
    for (std::size_t i = 0; i < line.size();) {
      std::size_t len;
      const char32_t c = char_at(line, i, len);
      if (is_separator(c)) {
        out += scrub_word(std::string_view(line).substr(word_start, i - word_start));
        out.append(line, i, len);
        word_start = i + len;
      }
      i += len;
    }
    out += scrub_word(std::string_view(line).substr(word_start));
    if (nl == std::string_view::npos) break;
    input.remove_prefix(nl + 1);
  }
  return out;
}

std::string shorten(std::string_view input, std::size_t max) {
  const std::string_view trimmed = text::trim(input);
  std::size_t count = 0;
  for (std::size_t i = 0; i < trimmed.size();) {
    std::size_t len;
    char_at(trimmed, i, len);
    if (count + 1 == max && i + len < trimmed.size()) {
      // One more character would follow: cut here and end with the ellipsis.
      std::string out(trimmed.substr(0, i));
      out += kEllipsis;
      return out;
    }
    ++count;
    i += len;
  }
  if (max == 0 && !trimmed.empty()) return {};
  return std::string(trimmed);
}

}  // namespace sorvane::telemetry
