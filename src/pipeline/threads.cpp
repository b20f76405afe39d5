#include "pipeline/threads.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "text/case.hpp"
#include "text/utf8.hpp"

namespace sorvane::threads {

namespace {

bool letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto u = static_cast<gunichar>(c);
  if (g_unichar_isalpha(u)) return true;
  switch (g_unichar_type(u)) {
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER: return true;
    default: return false;
  }
}

// Full lower-case mapping of one character (may give several).
void append_lower(std::u32string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back((c >= 'A' && c <= 'Z') ? c + 32 : c);
    return;
  }
  std::string utf8;
  text::append_utf8(utf8, c);
  for (char32_t d : text::code_points(text::lower(utf8))) out.push_back(d);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '#' || c == '-';
}

}  // namespace

std::unordered_set<std::string> trigrams(std::string_view input) {
  std::u32string kept;
  kept.reserve(input.size());
  for (char32_t c : text::code_points(input)) {
    if (letter_or_digit(c)) append_lower(kept, c);
  }
  std::unordered_set<std::string> out;
  for (std::size_t i = 0; i + 3 <= kept.size(); ++i) {
    std::string t;
    for (std::size_t k = i; k < i + 3; ++k) text::append_utf8(t, kept[k]);
    out.insert(std::move(t));
  }
  return out;
}

std::unordered_set<std::string> identifiers(std::string_view input) {
  std::unordered_set<std::string> out;
  std::size_t i = 0;
  while (i < input.size()) {
    while (i < input.size() && !is_identifier_char(input[i])) ++i;
    const std::size_t start = i;
    while (i < input.size() && is_identifier_char(input[i])) ++i;
    std::string_view piece = input.substr(start, i - start);
    while (!piece.empty() && piece.front() == '-') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == '-') piece.remove_suffix(1);
    if (piece.size() < 4 || std::count_if(piece.begin(), piece.end(), is_ascii_digit) < 3) continue;
    while (!piece.empty() && piece.front() == '#') piece.remove_prefix(1);
    std::string id(piece);
    for (char& c : id) c = static_cast<char>(g_ascii_tolower(c));
    out.insert(std::move(id));
  }
  return out;
}

std::optional<std::pair<std::int64_t, Confidence>> detect(std::string_view text, const std::vector<Candidate>& candidates,
                                                          std::int64_t now_ms) {
  if (candidates.empty()) return std::nullopt;
  const auto grams = trigrams(text);
  const auto ids = identifiers(text);

  std::vector<std::pair<double, std::size_t>> scored;
  scored.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    double score = 0.0;
    if (!grams.empty()) {
      const auto theirs = trigrams(c.text);
      std::size_t shared = 0;
      for (const auto& g : grams) shared += theirs.contains(g) ? 1 : 0;
      score = static_cast<double>(shared) / static_cast<double>(grams.size());
    }
    if (!ids.empty()) {
      const auto theirs = identifiers(c.text);
      if (std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return theirs.contains(id); })) score += 0.5;
    }
    std::int64_t age;
    if (__builtin_sub_overflow(now_ms, c.last_active, &age)) {
      age = now_ms > c.last_active ? INT64_MAX : INT64_MIN;
    }
    if (age <= 1'800'000) {
      score += 0.15;
    } else if (age <= 7'200'000) {
      score += 0.05;
    }
    scored.emplace_back(score, i);
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const double best = scored[0].first;
  const double second = scored.size() > 1 ? scored[1].first : 0.0;
  const std::int64_t id = candidates[scored[0].second].id;
  if (best >= 0.35 && best - second >= 0.1) return std::pair{id, Confidence::High};
  if (best >= 0.12) return std::pair{id, Confidence::Low};
  return std::nullopt;
}

}  // namespace sorvane::threads
