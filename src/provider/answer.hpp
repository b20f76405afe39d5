#pragma once
// One answer's text as a provider receives it: the pieces gather in a section
// parser, the page is shown them in delta events, and the final answer is cut
// into its sections, the streamed text and a final answer under one bound.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "provider/runners.hpp"
#include "provider/stream_parser.hpp"

namespace sorvane::provider {

class StreamedAnswer {
 public:
  explicit StreamedAnswer(const EventSink& sink) : sink_(sink) {}

  // Adds a piece of text; its delta waits for `send_delta`. Past
  // `StreamParser::kMaxAnswer` it gives the failure of `answer_too_long`,
  // and the request ends there.
  std::optional<Failure> add(std::string_view piece);
  // Pieces that arrived together go out as one delta event with the sections
  // of all the text so far: a fast stream costs one section parse per read,
  // not one per piece. Nothing goes out when no text came since the last one.
  void send_delta();
  const std::string& text() const { return parser_.text(); }
  // The sections of the final answer: of `whole` where the provider hands its
  // answer over whole at the end, else of the streamed text. A final answer
  // past the bound fails as a streamed one does.
  std::expected<stream_parser::Sections, Failure> final_sections(
      std::optional<std::string_view> whole = std::nullopt) const;

 private:
  const EventSink& sink_;
  stream_parser::StreamParser parser_;
  bool unsent_ = false;  // text came since the last delta event
};

}  // namespace sorvane::provider
