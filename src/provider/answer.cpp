#include "provider/answer.hpp"

namespace sorvane::provider {

std::optional<Failure> StreamedAnswer::add(std::string_view piece) {
  parser_.append(piece);
  unsent_ = true;
  if (parser_.over_limit()) return answer_too_long();
  return std::nullopt;
}

void StreamedAnswer::send_delta() {
  if (!unsent_) return;
  unsent_ = false;
  sink_(claude_cli::Delta{parser_.sections()});
}

std::expected<stream_parser::Sections, Failure> StreamedAnswer::final_sections(
    std::optional<std::string_view> whole) const {
  if (whole) {
    if (whole->size() > stream_parser::StreamParser::kMaxAnswer) return std::unexpected(answer_too_long());
    return stream_parser::parse(*whole);
  }
  if (parser_.over_limit()) return std::unexpected(answer_too_long());
  return parser_.sections();
}

}  // namespace sorvane::provider
