#pragma once
// The streamed answers of the HTTP APIs: server-sent events cut from the body,
// each event read in its API's form, and the events sent to the sink.
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/tokens.hpp"
#include "provider/answer.hpp"
#include "provider/http_api/api.hpp"
#include "provider/runners.hpp"
#include "provider/stream_parser.hpp"

namespace sorvane::provider::http_api {

struct ApiEvent {
  enum class Kind { Text, Thinking, Error, Ignore };
  Kind kind = Kind::Ignore;
  std::string text;  // the text of Text, the message of Error
  bool operator==(const ApiEvent&) const = default;
};

ApiEvent read_event(Api api, const nlohmann::json& event);
std::optional<history::Tokens> read_usage(Api api, const nlohmann::json& event);
// Whether the event is the API's own end of an answer: "message_stop" (Anthropic
// and the cloud), "response.completed" or "response.incomplete" (OpenAI), a
// candidate's finish reason (Gemini), a choice's finish reason (OpenRouter).
// A body that closes before one came was cut off, not finished.
bool ends_answer(Api api, const nlohmann::json& event);

// Cuts the "data:" lines of complete events out of a byte stream. Events are
// separated by a blank line ("\n\n", or "\r\n\r\n" when no "\n\n" is pending);
// UTF-8 is decoded across pieces, invalid bytes becoming U+FFFD.
class SseFramer {
 public:
  static constexpr std::size_t kMaxEvent = 1u << 20;
  // Appends the data of every complete event to `out` (each "data:" line one
  // entry, trimmed). False when an event grew past kMaxEvent without its end.
  bool feed(std::string_view bytes, std::vector<std::string>& out);

 private:
  void cut(std::vector<std::string>& out);
  std::string carry_;    // an incomplete UTF-8 character at the end of the last piece
  std::string pending_;  // decoded text from `start_` on not yet cut into events
  std::size_t start_ = 0;
  std::size_t lf_scanned_ = 0;    // "\n\n" is not in pending_[start_, start_ + lf_scanned_)
  std::size_t crlf_scanned_ = 0;  // likewise "\r\n\r\n"
};

// One streamed answer, from the 2xx head to its end.
class StreamReader {
 public:
  StreamReader(Api api, std::chrono::steady_clock::time_point start, std::string model, const EventSink& sink);
  // A piece of the body; a failure ends the answer (the rest is not read).
  std::optional<Failure> feed(std::string_view bytes);
  // The body ended: sends the done event, or gives the failure of an empty
  // answer or of one cut off before the API's end event.
  std::optional<Failure> finish();

 private:
  std::optional<Failure> handle(const std::string& data);

  Api api_;
  std::chrono::steady_clock::time_point start_;
  std::string model_;
  const EventSink& sink_;
  SseFramer framer_;
  std::vector<std::string> datas_;
  StreamedAnswer answer_;
  bool ended_ = false;   // the API's end event came
  bool thought_ = false;
  std::optional<std::uint64_t> first_token_ms_;
  history::Tokens tokens_;
};

// Milliseconds since `start` on the monotonic clock, rounded down.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start);

}  // namespace sorvane::provider::http_api
