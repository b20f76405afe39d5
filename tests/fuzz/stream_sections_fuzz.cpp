// Streamed AI answers: the sections are cut from text the model wrote,
// arriving in pieces of any size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "provider/stream_parser.hpp"

namespace sp = sorvane::provider::stream_parser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the size of the pieces, the rest is the answer.
  const std::size_t piece = 1 + data[0] % 16;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  sp::StreamParser parser;
  sp::Sections last;
  for (std::size_t at = 0; at < text.size(); at += piece) last = parser.push(text.substr(at, piece));
  // However the answer arrived, the sections are those of the whole text.
  if (!text.empty() && !(last == sp::parse(text))) std::abort();
  (void)sp::to_json(last).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return 0;
}
