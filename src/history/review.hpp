#pragma once
// Problems found by a writing review, and the habits named by writing advice:
// the line formats the AI answers in and their readers.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace sorvane::review {

// One problem a review found. `kind` is one of the six kind names.
struct Issue {
  std::string kind;
  std::string wrong;
  std::string fix;
  std::string explanation;
  bool operator==(const Issue&) const = default;
};

// Reads the issues section of a review answer, one issue per kept line.
std::vector<Issue> parse_issues(std::string_view section);

// Builds one issue: the kind normalised, the texts trimmed, and wrong and fix
// both emptied when they are equal.
Issue issue(std::string_view kind, std::string_view wrong, std::string_view fix, std::string_view explanation);

// Maps a kind word to "grammar", "politeness", "natural", "word_choice", "spelling" or "other".
std::string normalize(std::string_view word);

// One habit named by writing advice.
struct AdviceItem {
  std::string title;
  std::string advice;
  std::string example;
  bool operator==(const AdviceItem&) const = default;
};

// {"title", "advice", "example"} in that order.
void to_json(nlohmann::ordered_json& j, const AdviceItem& item);
// All three keys required, as texts; other keys ignored.
void from_json(const nlohmann::json& j, AdviceItem& item);

// Reads the advice section: at most five habits, in line order.
std::vector<AdviceItem> parse_advice(std::string_view section);

}  // namespace sorvane::review
