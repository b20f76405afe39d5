#include "history/review.hpp"

#include <array>
#include <utility>

#include "text/case.hpp"
#include "text/utf8.hpp"

namespace sorvane::review {
namespace {

// Splits at line feeds, dropping a carriage return before each one.
std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find('\n', start);
    if (end == std::string_view::npos) end = s.size();
    std::string_view line = s.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == s.size()) break;
    start = end + 1;
  }
  return out;
}

// Removes one unbroken run of the given leading characters (each a UTF-8 sequence).
template <std::size_t N>
std::string_view strip_leading(std::string_view s, const std::array<std::string_view, N>& marks) {
  for (bool again = true; again;) {
    again = false;
    for (auto m : marks) {
      if (s.starts_with(m)) {
        s.remove_prefix(m.size());
        again = true;
        break;
      }
    }
  }
  return s;
}

std::vector<std::string_view> split_bars(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find("||", start);
    if (at == std::string_view::npos) {
      parts.push_back(text::trim(s.substr(start)));
      return parts;
    }
    parts.push_back(text::trim(s.substr(start, at - start)));
    start = at + 2;
  }
}

}  // namespace

std::string normalize(std::string_view word) {
  static const std::array<std::pair<std::string_view, std::string_view>, 22> kWords = {{
      {"grammar", "grammar"},
      {"文法", "grammar"},
      {"ngữ pháp", "grammar"},
      {"politeness", "politeness"},
      {"keigo", "politeness"},
      {"敬語", "politeness"},
      {"kính ngữ", "politeness"},
      {"xưng hô", "politeness"},
      {"呼び方", "politeness"},
      {"natural", "natural"},
      {"naturalness", "natural"},
      {"自然さ", "natural"},
      {"tự nhiên", "natural"},
      {"word_choice", "word_choice"},
      {"word choice", "word_choice"},
      {"語彙", "word_choice"},
      {"dùng từ", "word_choice"},
      {"spelling", "spelling"},
      {"表記", "spelling"},
      {"chính tả", "spelling"},
      {"dấu", "spelling"},
      {"other", "other"},
  }};
  const std::string lowered = text::lower(text::trim(word));
  for (const auto& [w, kind] : kWords) {
    if (lowered == w) return std::string(kind);
  }
  return "other";
}

Issue issue(std::string_view kind, std::string_view wrong, std::string_view fix, std::string_view explanation) {
  Issue out;
  out.kind = normalize(kind);
  out.wrong = std::string(text::trim(wrong));
  out.fix = std::string(text::trim(fix));
  if (out.wrong == out.fix) {
    out.wrong.clear();
    out.fix.clear();
  }
  out.explanation = std::string(text::trim(explanation));
  return out;
}

std::vector<Issue> parse_issues(std::string_view section) {
  static constexpr std::array<std::string_view, 4> kBullets = {"*", "-", "\u2022", "\u30FB"};
  std::vector<Issue> out;
  for (std::string_view raw : lines_of(section)) {
    std::string_view line = text::trim(strip_leading(text::trim(raw), kBullets));
    if (line.empty()) continue;
    auto parts = split_bars(line);
    if (parts.size() >= 4) {
      out.push_back(issue(parts[0], parts[1], parts[2], parts[3]));
    } else if (parts.size() == 3) {
      out.push_back(issue(parts[0], parts[1], parts[2], ""));
    } else if (parts.size() == 2) {
      out.push_back(issue(parts[0], "", "", parts[1]));
    } else {
      // One part: "kind: explanation" when the text before the first colon is a known kind word.
      std::size_t ascii = line.find(':');
      std::size_t wide = line.find("\uFF1A");
      std::size_t at = std::min(ascii, wide);
      if (at != std::string_view::npos) {
        std::string_view before = line.substr(0, at);
        std::size_t colon_len = at == ascii ? 1 : std::string_view("\uFF1A").size();
        if (text::char_count(before) <= 12 && normalize(before) != "other") {
          out.push_back(issue(before, "", "", line.substr(at + colon_len)));
          continue;
        }
      }
      out.push_back(issue("other", "", "", line));
    }
  }
  return out;
}

void to_json(nlohmann::ordered_json& j, const AdviceItem& item) {
  j = nlohmann::ordered_json{{"title", item.title}, {"advice", item.advice}, {"example", item.example}};
}

void from_json(const nlohmann::json& j, AdviceItem& item) {
  item.title = j.at("title").get<std::string>();
  item.advice = j.at("advice").get<std::string>();
  item.example = j.at("example").get<std::string>();
}

std::vector<AdviceItem> parse_advice(std::string_view section) {
  static constexpr std::array<std::string_view, 13> kMarks = {"-", "\u2022", ".", "0", "1", "2", "3",
                                                              "4", "5", "6", "7", "8", "9"};
  std::vector<AdviceItem> out;
  for (std::string_view raw : lines_of(section)) {
    if (out.size() >= 5) break;
    std::string_view line = text::trim(strip_leading(text::trim(raw), kMarks));
    if (line.empty()) continue;
    auto parts = split_bars(line);
    AdviceItem item;
    item.title = std::string(parts[0]);
    if (parts.size() > 1) item.advice = std::string(parts[1]);
    if (parts.size() > 2) item.example = std::string(parts[2]);
    if (item.title.empty()) continue;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace sorvane::review
