#pragma once
// Cuts a tagged AI answer (received so far) into its sections.
#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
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

// Accumulates streamed pieces. The tag positions found so far are kept, so a
// piece is searched on its own (plus a tag's length before it) and never the
// whole answer again; `sections` gives the same record as `parse(text())`.
class StreamParser {
 public:
  // The most answer text a provider takes before it ends the request: far
  // more than any real answer (requests ask for at most 4,000 output tokens),
  // small enough that an answer that never stops cannot grow without bound.
  static constexpr std::size_t kMaxAnswer = 256u << 10;

  // Appends a piece and gives the sections of the whole answer so far.
  Sections push(std::string_view piece);
  // Appends a piece; its cost is that of the piece alone.
  void append(std::string_view piece);
  Sections sections() const;
  const std::string& text() const { return buffer_; }
  bool over_limit() const { return buffer_.size() > kMaxAnswer; }

 private:
  static constexpr std::size_t kNone = std::string::npos;
  struct Found {
    std::size_t start = kNone;  // just after the opening tag
    std::size_t close = kNone;  // where the closing tag begins
  };
  std::string buffer_;
  std::array<Found, 8> found_{};
  std::size_t last_lt_ = kNone;   // the last '<' of the buffer
  bool gt_after_lt_ = false;      // a '>' comes after it
};

}  // namespace sorvane::provider::stream_parser
