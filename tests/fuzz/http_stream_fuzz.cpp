// Streamed answers of the HTTP APIs, as a server may send them, in pieces of
// any size. The framer cuts the same events whatever the pieces (for streams
// without carriage returns, whose separator may depend on what has arrived);
// the reader ends every answer with exactly one done or one failure, the done
// last and holding the sections of the last delta.
#include <chrono>
#include <variant>

#include "fuzz_input.hpp"
#include "provider/http_api/stream.hpp"
#include "text/utf8.hpp"

namespace ha = sorvane::provider::http_api;
namespace cc = sorvane::provider::claude_cli;

namespace {
std::vector<std::string> frame(std::string_view body, std::size_t piece) {
  ha::SseFramer framer;
  std::vector<std::string> out;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    if (!framer.feed(body.substr(at, piece), out)) break;
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the API and the size of the pieces; the rest is the body.
  const ha::Api api = ha::kApis[data[0] % ha::kApis.size()];
  const std::size_t piece = 1 + (data[0] / ha::kApis.size()) % 37;
  const auto body = fuzz::text(data + 1, size - 1);

  const auto pieces = frame(body, piece);
  for (const auto& d : pieces) fuzz::check(sorvane::text::is_valid_utf8(d) && d.find('\n') == std::string::npos);
  if (body.find('\r') == std::string_view::npos) fuzz::check(pieces == frame(body, body.size() + 1));

  std::vector<cc::TranslateEvent> events;
  const sorvane::provider::EventSink sink = [&](cc::TranslateEvent e) { events.push_back(std::move(e)); };
  ha::StreamReader reader(api, std::chrono::steady_clock::now(), "model", sink);
  std::optional<sorvane::provider::Failure> failure;
  for (std::size_t at = 0; at < body.size() && !failure; at += piece) failure = reader.feed(body.substr(at, piece));
  if (!failure) failure = reader.finish();

  std::size_t done = 0;
  const cc::Delta* last_delta = nullptr;
  for (const auto& e : events) {
    fuzz::check(done == 0);  // nothing after the done
    if (std::holds_alternative<cc::Done>(e)) ++done;
    else if (const auto* d = std::get_if<cc::Delta>(&e)) last_delta = d;
    else fuzz::check(std::holds_alternative<cc::Thinking>(e));
  }
  fuzz::check(done + (failure ? 1 : 0) == 1);
  if (failure) {
    fuzz::check(!failure->message.empty() && sorvane::text::is_valid_utf8(failure->message));
  } else {
    fuzz::check(last_delta && std::get<cc::Done>(events.back()).sections == last_delta->sections);
  }
  return 0;
}
