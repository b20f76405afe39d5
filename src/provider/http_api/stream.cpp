#include "provider/http_api/stream.hpp"

#include "pipeline/prompt.hpp"
#include "provider/http_api/errors.hpp"
#include "text/utf8.hpp"

namespace sorvane::provider::http_api {

using Json = nlohmann::json;
using Kind = ApiEvent::Kind;

namespace {

const Json& at(const Json& j, std::string_view key) {
  static const Json null;
  if (!j.is_object()) return null;
  auto it = j.find(key);
  return it == j.end() ? null : *it;
}

const Json& first(const Json& j) {
  static const Json null;
  return j.is_array() && !j.empty() ? j.front() : null;
}

bool is(const Json& j, std::string_view s) { return j.is_string() && j.get_ref<const std::string&>() == s; }

std::string str_or(const Json& j, std::string_view fallback) {
  return j.is_string() ? j.get<std::string>() : std::string(fallback);
}

std::optional<std::uint64_t> whole(const Json& j) {
  if (j.is_number_unsigned()) return j.get<std::uint64_t>();
  if (j.is_number_integer() && j.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(j.get<std::int64_t>());
  return std::nullopt;
}

std::uint64_t whole_or_zero(const Json& j) { return whole(j).value_or(0); }

ApiEvent anthropic_event(const Json& e) {
  const Json& type = at(e, "type");
  if (is(type, "error")) return {Kind::Error, str_or(at(at(e, "error"), "message"), "error")};
  if (is(type, "message_delta")) {
    if (is(at(at(e, "delta"), "stop_reason"), "refusal")) {
      return {Kind::Error, "Claude declined to translate this message"};
    }
    return {};
  }
  if (is(type, "content_block_delta")) {
    const Json& dt = at(at(e, "delta"), "type");
    if (is(dt, "signature_delta") || is(dt, "thinking_delta")) return {Kind::Thinking, {}};
    if (is(dt, "text_delta")) return {Kind::Text, str_or(at(at(e, "delta"), "text"), "")};
    return {};
  }
  if (is(type, "content_block_start")) {
    if (is(at(at(e, "content_block"), "type"), "thinking")) return {Kind::Thinking, {}};
  }
  return {};
}

ApiEvent openai_event(const Json& e) {
  const Json& type = at(e, "type");
  if (!type.is_string()) return {};
  const auto& t = type.get_ref<const std::string&>();
  if (t == "response.output_text.delta") return {Kind::Text, str_or(at(e, "delta"), "")};
  if (t.starts_with("response.reasoning")) return {Kind::Thinking, {}};
  if (t == "response.failed") {
    return {Kind::Error, str_or(at(at(at(e, "response"), "error"), "message"), "The request failed")};
  }
  if (t == "error") {
    if (at(e, "message").is_string()) return {Kind::Error, at(e, "message").get<std::string>()};
    return {Kind::Error, str_or(at(at(e, "error"), "message"), "error")};
  }
  return {};
}

ApiEvent gemini_event(const Json& e) {
  if (const Json& m = at(at(e, "error"), "message"); m.is_string()) return {Kind::Error, m.get<std::string>()};
  const Json& parts = at(at(first(at(e, "candidates")), "content"), "parts");
  std::string text;
  bool thought = false;
  if (parts.is_array()) {
    for (const auto& part : parts) {
      if (at(part, "thought").is_boolean() && at(part, "thought").get<bool>()) {
        thought = true;
      } else if (const Json& t = at(part, "text"); t.is_string()) {
        text += t.get_ref<const std::string&>();
      }
    }
  }
  if (!text.empty()) return {Kind::Text, std::move(text)};
  if (thought) return {Kind::Thinking, {}};
  return {};
}

ApiEvent openrouter_event(const Json& e) {
  if (const Json& m = at(at(e, "error"), "message"); m.is_string()) return {Kind::Error, m.get<std::string>()};
  const Json& choice = first(at(e, "choices"));
  if (is(at(choice, "finish_reason"), "error")) return {Kind::Error, "The model stopped with an error"};
  const Json& delta = at(choice, "delta");
  if (const Json& c = at(delta, "content"); c.is_string() && !c.get_ref<const std::string&>().empty()) {
    return {Kind::Text, c.get<std::string>()};
  }
  if (const Json& r = at(delta, "reasoning"); r.is_string() && !r.get_ref<const std::string&>().empty()) {
    return {Kind::Thinking, {}};
  }
  return {};
}

// Where an incomplete UTF-8 character begins at the end of `s` (s.size() when none).
std::size_t incomplete_tail(std::string_view s) {
  const std::size_t n = s.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t need = 0;
    if ((c & 0xE0) == 0xC0) need = 2;
    else if ((c & 0xF0) == 0xE0) need = 3;
    else if ((c & 0xF8) == 0xF0) need = 4;
    return need > back ? n - back : n;
  }
  return n;
}

}  // namespace

ApiEvent read_event(Api api, const Json& event) {
  switch (api) {
    case Api::Cloud:
    case Api::Anthropic: return anthropic_event(event);
    case Api::OpenAI: return openai_event(event);
    case Api::Gemini: return gemini_event(event);
    case Api::OpenRouter: return openrouter_event(event);
  }
  return {};
}

std::optional<history::Tokens> read_usage(Api api, const Json& e) {
  history::Tokens t;
  switch (api) {
    case Api::Cloud:
    case Api::Anthropic: {
      const Json& type = at(e, "type");
      const bool start = is(type, "message_start");
      if (!start && !is(type, "message_delta")) return std::nullopt;
      const Json& u = start ? at(at(e, "message"), "usage") : at(e, "usage");
      const auto input = whole(at(u, "input_tokens"));
      if (start && !input) return std::nullopt;
      if (input) {
        const auto read = whole_or_zero(at(u, "cache_read_input_tokens"));
        t.input = read + *input + whole_or_zero(at(u, "cache_creation_input_tokens"));
        t.cached = read;
      }
      if (!start) t.output = whole(at(u, "output_tokens"));
      return t;
    }
    case Api::OpenAI: {
      const Json& response = at(e, "response");
      if (!response.is_object() || !response.contains("usage")) return std::nullopt;
      const Json& u = at(response, "usage");
      t.input = whole(at(u, "input_tokens"));
      t.cached = whole(at(at(u, "input_tokens_details"), "cached_tokens"));
      t.output = whole(at(u, "output_tokens"));
      return t;
    }
    case Api::Gemini: {
      if (!e.is_object() || !e.contains("usageMetadata")) return std::nullopt;
      const Json& u = at(e, "usageMetadata");
      t.input = whole(at(u, "promptTokenCount"));
      t.cached = whole_or_zero(at(u, "cachedContentTokenCount"));
      t.output = whole_or_zero(at(u, "candidatesTokenCount")) + whole_or_zero(at(u, "thoughtsTokenCount"));
      return t;
    }
    case Api::OpenRouter: {
      const Json& u = at(e, "usage");
      if (!u.is_object()) return std::nullopt;
      t.input = whole(at(u, "prompt_tokens"));
      t.cached = whole_or_zero(at(at(u, "prompt_tokens_details"), "cached_tokens"));
      t.output = whole(at(u, "completion_tokens"));
      return t;
    }
  }
  return std::nullopt;
}

bool ends_answer(Api api, const Json& e) {
  switch (api) {
    case Api::Cloud:
    case Api::Anthropic: return is(at(e, "type"), "message_stop");
    case Api::OpenAI: return is(at(e, "type"), "response.completed") || is(at(e, "type"), "response.incomplete");
    case Api::Gemini: return at(first(at(e, "candidates")), "finishReason").is_string();
    case Api::OpenRouter: return at(first(at(e, "choices")), "finish_reason").is_string();
  }
  return false;
}

// ------------------------------------------------------------------ framing

bool SseFramer::feed(std::string_view bytes, std::vector<std::string>& out) {
  std::string_view whole_chars = bytes;
  std::string joined;
  if (!carry_.empty()) {
    joined = std::move(carry_) + std::string(bytes);
    carry_.clear();
    whole_chars = joined;
  }
  const std::size_t tail = incomplete_tail(whole_chars);
  carry_.assign(whole_chars.substr(tail));
  whole_chars = whole_chars.substr(0, tail);
  if (text::is_valid_utf8(whole_chars)) pending_.append(whole_chars);
  else pending_ += text::sanitize_utf8(whole_chars);
  cut(out);
  if (start_ > 0 && (start_ >= pending_.size() || start_ > (64u << 10))) {
    pending_.erase(0, start_);
    start_ = 0;
  }
  return pending_.size() - start_ <= kMaxEvent;
}

void SseFramer::cut(std::vector<std::string>& out) {
  for (;;) {
    const std::string_view view = std::string_view(pending_).substr(start_);
    std::size_t at = view.find("\n\n", lf_scanned_ > 0 ? lf_scanned_ - 1 : 0);
    std::size_t sep = 2;
    if (at == std::string_view::npos) {
      lf_scanned_ = view.size();
      at = view.find("\r\n\r\n", crlf_scanned_ > 2 ? crlf_scanned_ - 3 : 0);
      if (at == std::string_view::npos) {
        crlf_scanned_ = view.size();
        return;
      }
    }
    const std::string_view block = view.substr(0, at);
    if (view.substr(at).starts_with("\r\n\r\n")) sep = 4;
    std::size_t line_start = 0;
    while (line_start <= block.size()) {
      std::size_t nl = block.find('\n', line_start);
      const bool ended = nl != std::string_view::npos;
      if (!ended) nl = block.size();
      std::string_view line = block.substr(line_start, nl - line_start);
      if (ended && line.ends_with('\r')) line.remove_suffix(1);
      if (line.starts_with("data:")) out.emplace_back(text::trim(line.substr(5)));
      if (!ended) break;
      line_start = nl + 1;
    }
    start_ += at + sep;
    lf_scanned_ = 0;
    crlf_scanned_ = 0;
  }
}

// ------------------------------------------------------------------ reader

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

StreamReader::StreamReader(Api api, std::chrono::steady_clock::time_point start, std::string model,
                           const EventSink& sink)
    : api_(api), start_(start), model_(std::move(model)), sink_(sink), answer_(sink) {}

std::optional<Failure> StreamReader::feed(std::string_view bytes) {
  datas_.clear();
  const bool ok = framer_.feed(bytes, datas_);
  // One delta for all the text of a piece: a fast stream costs one parse per
  // piece, not one per event.
  for (const auto& data : datas_) {
    if (auto failure = handle(data)) {
      answer_.send_delta();
      return failure;
    }
  }
  answer_.send_delta();
  if (!ok) {
    return Failure{claude_cli::ErrorKind::Network, "Network error: an event of the answer is larger than 1 MiB"};
  }
  return std::nullopt;
}

std::optional<Failure> StreamReader::handle(const std::string& data) {
  if (data == "[DONE]" && api_ == Api::OpenRouter) {
    ended_ = true;
    return std::nullopt;
  }
  auto value = parse_json(data);
  if (!value) return std::nullopt;
  if (auto usage = read_usage(api_, *value)) {
    if (usage->input) tokens_.input = usage->input;
    if (usage->cached) tokens_.cached = usage->cached;
    if (usage->output) tokens_.output = usage->output;
  }
  ApiEvent event = read_event(api_, *value);
  switch (event.kind) {
    case Kind::Text:
      if (!first_token_ms_) first_token_ms_ = elapsed_ms(start_);
      if (auto too_long = answer_.add(event.text)) return too_long;
      break;
    case Kind::Thinking:
      if (!thought_ && !first_token_ms_) sink_(claude_cli::Thinking{});
      thought_ = true;
      break;
    case Kind::Error: return classify(api_, 500, event.text);
    case Kind::Ignore: break;
  }
  if (ends_answer(api_, *value)) ended_ = true;
  return std::nullopt;
}

std::optional<Failure> StreamReader::finish() {
  if (!ended_) {
    return Failure{claude_cli::ErrorKind::Network, "Network error: the answer broke off before its end"};
  }
  if (text::trim(answer_.text()).empty()) return Failure{claude_cli::ErrorKind::Cli, "The model returned no text"};
  auto sections = answer_.final_sections();
  if (!sections) return sections.error();
  claude_cli::Timing timing;
  timing.first_token_ms = first_token_ms_;
  timing.tokens = tokens_;
  timing.model = model_;
  timing.provider = std::string(name(api_));
  timing.total_ms = elapsed_ms(start_);
  timing.prompt_version = prompt::kPromptVersion;
  timing.thought = thought_;
  timing.warm = true;
  sink_(claude_cli::Done{std::move(*sections), std::move(timing), std::nullopt});
  return std::nullopt;
}

}  // namespace sorvane::provider::http_api
