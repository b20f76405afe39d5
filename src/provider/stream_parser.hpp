#pragma once
// Cuts a tagged AI answer (received so far) into its sections.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace sorvane::provider::stream_parser {

struct Sections {
  std::string translation;
  std::string back_translation;
  std::string notes;
  std::string verdict;
  std::string issues;
  std::string suggestion;
  std::string suggestion_vi;
  std::string advice;

  bool empty() const;
  bool operator==(const Sections&) const = default;
};

// All eight keys, in field order, every value a string.
nlohmann::ordered_json to_json(const Sections& s);

// Never fails; each section comes from the first occurrence of its tag.
Sections parse(std::string_view text);

// Accumulates streamed pieces and re-parses the whole answer each time.
class StreamParser {
 public:
  Sections push(std::string_view piece);
  const std::string& text() const { return buffer_; }

 private:
  std::string buffer_;
};

}  // namespace sorvane::provider::stream_parser
