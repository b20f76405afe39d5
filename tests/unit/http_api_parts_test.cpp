// The pure pieces of the HTTP APIs: bodies and paths, error classification,
// event reading and SSE framing, model filters, cloud address and time zone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "framework/logging.hpp"
#include "provider/http_api/errors.hpp"
#include "provider/http_api/requests.hpp"
#include "provider/http_api/stream.hpp"
#include "scoped_env.hpp"

namespace sorvane::provider::http_api {
namespace {

using Json = nlohmann::json;
using claude_cli::ErrorKind;

// ------------------------------------------------------------------ bodies

TEST(HttpRequests, BodiesByteForByte) {
  struct Row {
    Api api;
    std::size_t index;
    std::string model;
    std::string body;
  };
  const std::string sys = R"([{"cache_control":{"type":"ephemeral"},"text":"S","type":"text"}])";
  const std::vector<Row> rows{
      {Api::Cloud, 0, "sorvane",
       R"({"max_tokens":4000,"messages":[{"content":"U","role":"user"}],"model":"sorvane","stream":true,"system":)" + sys + "}"},
      {Api::Anthropic, 0, "m",
       R"({"max_tokens":4000,"messages":[{"content":"U","role":"user"}],"model":"m","output_config":{"effort":"low"},"stream":true,"system":)" +
           sys + R"(,"thinking":{"type":"disabled"}})"},
      {Api::Anthropic, 1, "m",
       R"({"max_tokens":4000,"messages":[{"content":"U","role":"user"}],"model":"m","output_config":{"effort":"low"},"stream":true,"system":)" +
           sys + R"(,"thinking":{"type":"between_tools"}})"},
      {Api::Anthropic, 2, "m",
       R"({"max_tokens":4000,"messages":[{"content":"U","role":"user"}],"model":"m","output_config":{"effort":"low"},"stream":true,"system":)" +
           sys + "}"},
      {Api::Anthropic, 3, "m",
       R"({"max_tokens":4000,"messages":[{"content":"U","role":"user"}],"model":"m","stream":true,"system":)" + sys + "}"},
      {Api::OpenAI, 0, "g",
       R"({"input":[{"content":"U","role":"user"}],"instructions":"S","max_output_tokens":4000,"model":"g","reasoning":{"effort":"none"},"store":false,"stream":true})"},
      {Api::OpenAI, 3, "g",
       R"({"input":[{"content":"U","role":"user"}],"instructions":"S","max_output_tokens":4000,"model":"g","store":false,"stream":true})"},
      {Api::Gemini, 0, "x",
       R"({"contents":[{"parts":[{"text":"U"}],"role":"user"}],"generationConfig":{"maxOutputTokens":4000,"thinkingConfig":{"thinkingLevel":"minimal"}},"systemInstruction":{"parts":[{"text":"S"}]}})"},
      {Api::Gemini, 1, "x",
       R"({"contents":[{"parts":[{"text":"U"}],"role":"user"}],"generationConfig":{"maxOutputTokens":4000,"thinkingConfig":{"thinkingBudget":0}},"systemInstruction":{"parts":[{"text":"S"}]}})"},
      {Api::Gemini, 3, "x",
       R"({"contents":[{"parts":[{"text":"U"}],"role":"user"}],"generationConfig":{"maxOutputTokens":4000},"systemInstruction":{"parts":[{"text":"S"}]}})"},
      {Api::OpenRouter, 0, "anthropic/",
       R"({"max_tokens":4000,"messages":[{"content":)" + sys +
           R"(,"role":"system"},{"content":"U","role":"user"}],"model":"anthropic/","reasoning":{"enabled":false},"stream":true,"usage":{"include":true}})"},
      {Api::OpenRouter, 2, "Anthropic/x",
       R"({"max_tokens":4000,"messages":[{"content":"S","role":"system"},{"content":"U","role":"user"}],"model":"Anthropic/x","reasoning":{"effort":"low"},"stream":true,"usage":{"include":true}})"},
      {Api::OpenRouter, 3, "openai/x",
       R"({"max_tokens":4000,"messages":[{"content":"S","role":"system"},{"content":"U","role":"user"}],"model":"openai/x","stream":true,"usage":{"include":true}})"},
  };
  for (const auto& row : rows) {
    const auto options = thinking_options(row.api);
    ASSERT_LT(row.index, options.size());
    EXPECT_EQ(request_body(row.api, row.model, "S", "U", options[row.index]).dump(), row.body)
        << name(row.api) << " " << row.index;
  }
  for (Api api : kApis) EXPECT_TRUE(thinking_options(api).back().is_null()) << name(api);
  EXPECT_EQ(thinking_options(Api::Cloud).size(), 1u);
}

TEST(HttpRequests, PathsAndHeaders) {
  EXPECT_EQ(request_path(Api::Gemini, "gemini-3.6-flash"), "/models/gemini-3.6-flash:streamGenerateContent?alt=sse");
  // A model id cannot change the path or the query.
  EXPECT_EQ(request_path(Api::Gemini, "../x?y#z/w"), "/models/..%2Fx%3Fy%23z%2Fw:streamGenerateContent?alt=sse");
  EXPECT_EQ(request_path(Api::OpenAI, "m"), "/responses");

  prompt::TranslateRequest tr;
  tr.text = "こんにちは";
  auto r = translation_request(Api::OpenRouter, "http://127.0.0.1:9/api/v1", "m", "k1", tr, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, "http://127.0.0.1:9/api/v1/chat/completions");
  EXPECT_EQ(r->headers, (net::Headers{{"Content-Type", "application/json"},
                                      {"Authorization", "Bearer k1"},
                                      {"HTTP-Referer", "https://sorvane.com"},
                                      {"X-Title", "Sorvane"}}));
  auto a = translation_request(Api::Anthropic, "b", "m", "k2", tr, nullptr);
  EXPECT_EQ(a->headers, (net::Headers{{"Content-Type", "application/json"}, {"x-api-key", "k2"},
                                      {"anthropic-version", "2023-06-01"}}));
  for (std::string bad : {std::string("k\r\nX-Evil: 1"), std::string("k\n"), std::string("k\0k", 3)}) {
    auto refused = translation_request(Api::Gemini, "b", "m", bad, tr, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::BadKey);
    EXPECT_EQ(refused.error().message.find('k'), refused.error().message.find("key"));  // the key is not quoted
  }
  tr.listen = "sess\r\n";
  EXPECT_FALSE(translation_request(Api::Cloud, "b", "m", "tok", tr, nullptr));
}

TEST(HttpRequests, CloudHeaders) {
  testing::ScopedEnv env{{"TZ", "Asia/Ho_Chi_Minh"}};
  prompt::TranslateRequest tr;
  net::Request r;
  cloud_translation_headers(r, "tok", tr);
  EXPECT_EQ(r.headers, (net::Headers{{"Authorization", "Bearer tok"}, {"X-Time-Zone", "Asia/Ho_Chi_Minh"}}));
  tr.listen = "L1";
  net::Request l;
  cloud_translation_headers(l, "tok", tr);
  EXPECT_EQ(l.headers.back(), (std::pair<std::string, std::string>{"X-Sorvane-Listen", "L1"}));
  env.set("TZ", "Bad Zone");
  net::Request n;
  cloud_headers(n, "tok");
  EXPECT_EQ(n.headers, (net::Headers{{"Authorization", "Bearer tok"}}));
}

TEST(HttpRequests, CloudUrl) {
  const struct {
    const char* env;
    std::string url;
  } rows[] = {{nullptr, "https://api.sorvane.com"},
              {"   ", "https://api.sorvane.com"},
              {"http://127.0.0.1:5000///", "http://127.0.0.1:5000"},
              {"/", ""},
              {" https://c.example ", " https://c.example "}};
  for (const auto& row : rows) {
    testing::ScopedEnv env{{"SORVANE_CLOUD_URL", row.env}};
    EXPECT_EQ(cloud_url(), row.url) << (row.env ? row.env : "(unset)");
    EXPECT_EQ(base(Api::Cloud), row.url + "/v1");
  }
  testing::ScopedEnv plain{{"SORVANE_CLOUD_URL", "http://cloud.example"}};
  EXPECT_TRUE(cloud_url_refusal());
  testing::ScopedEnv local{{"SORVANE_CLOUD_URL", "http://127.0.0.1:80/"}};
  EXPECT_FALSE(cloud_url_refusal());
}

TEST(HttpRequests, TimeZone) {
  for (std::string_view ok : {"Europe/Berlin", "Etc/GMT+7", "America/Argentina/Buenos_Aires", "UTC"}) {
    EXPECT_TRUE(valid_time_zone(ok)) << ok;
  }
  for (std::string bad : {std::string("Europe/Ber lin"), std::string("Etc.GMT"), std::string(), std::string(65, 'a')}) {
    EXPECT_FALSE(valid_time_zone(bad)) << bad;
  }
  EXPECT_TRUE(valid_time_zone(std::string(64, 'a')));

  const auto dir = std::filesystem::temp_directory_path() / ("tz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink("/usr/share/zoneinfo/Asia/Tokyo", dir / "localtime");
  std::ofstream(dir / "timezone") << "Europe/Paris\n";
  EXPECT_EQ(system_time_zone(":/usr/share/zoneinfo/Europe/Berlin", "", ""), "Europe/Berlin");
  EXPECT_EQ(system_time_zone("UTC", "", ""), "UTC");
  EXPECT_EQ(system_time_zone(nullptr, dir / "localtime", dir / "timezone"), "Asia/Tokyo");
  EXPECT_EQ(system_time_zone("", dir / "none", dir / "timezone"), "Europe/Paris");
  EXPECT_EQ(system_time_zone(nullptr, dir / "none", dir / "none"), std::nullopt);
  // The file's first line, with or without its end; an empty file names none.
  for (const auto& [content, zone] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"Asia/Ho_Chi_Minh\nEurope/Paris\n", "Asia/Ho_Chi_Minh"}, {"UTC", "UTC"}, {"", std::nullopt}}) {
    std::ofstream(dir / "timezone", std::ios::trunc) << content;
    EXPECT_EQ(system_time_zone(nullptr, dir / "none", dir / "timezone"), zone) << content;
  }
  std::filesystem::remove_all(dir);
}

// ------------------------------------------------------------------ classification

TEST(HttpErrors, Classify) {
  const std::string long_message(400, 'x');
  const std::string jp_page = std::string(1000, 'a') + "クレジット";
  std::string multibyte;
  for (int i = 0; i < 400; ++i) multibyte += "語";
  struct Row {
    Api api;
    std::uint16_t status;
    std::string body;
    ErrorKind kind;
    std::string message;
  };
  const std::vector<Row> rows{
      {Api::Anthropic, 401, R"({"error":{"message":")" + long_message + "\"}}", ErrorKind::BadKey, long_message},
      {Api::Gemini, 400, "API Key not valid. Please pass a valid API key.", ErrorKind::BadKey,
       "API Key not valid. Please pass a valid API key."},
      {Api::Gemini, 400, R"({"error":{"status":"API_KEY_INVALID"}})", ErrorKind::BadKey,
       R"({"error":{"status":"API_KEY_INVALID"}})"},
      {Api::OpenAI, 404, R"({"error":{"message":"M"}})", ErrorKind::Cli, "openai does not know this model: M"},
      {Api::OpenRouter, 404, R"({"error":{"message":"M"}})", ErrorKind::Cli, "openrouter does not know this model: M"},
      {Api::OpenAI, 400, R"({"error":{"message":"You exceeded your current QUOTA"}})", ErrorKind::RateLimited,
       "You exceeded your current QUOTA"},
      {Api::OpenAI, 400, R"({"error":{"message":"bad input"}})", ErrorKind::Cli, "bad input"},
      {Api::Anthropic, 529, "Your Credit Balance is too low", ErrorKind::RateLimited, "Your Credit Balance is too low"},
      {Api::Gemini, 500, "boom", ErrorKind::Cli, "boom"},
      {Api::OpenRouter, 402, "{}", ErrorKind::RateLimited, "{}"},
      {Api::OpenRouter, 403, "no", ErrorKind::Cli, "no"},
      {Api::Anthropic, 403, "no", ErrorKind::BadKey, "no"},
      {Api::Anthropic, 402, "no", ErrorKind::Cli, "no"},
      {Api::OpenAI, 429, "slow", ErrorKind::RateLimited, "slow"},
      {Api::Cloud, 429, R"({"error":{"type":"daily_limit","message":"d"}})", ErrorKind::DailyLimit, "d"},
      {Api::Cloud, 429, R"({"error":{"type":"other"}})", ErrorKind::RateLimited, R"({"error":{"type":"other"}})"},
      {Api::Cloud, 400, R"({"error":{"type":"too_long","message":"t"}})", ErrorKind::TooLong, "t"},
      {Api::Cloud, 400, R"({"error":{"type":"TOO_LONG","message":"t"}})", ErrorKind::Cli, "t"},
      {Api::Cloud, 400, R"({"error":{"type":"overloaded","message":"o"}})", ErrorKind::RateLimited, "o"},
      {Api::Cloud, 400, "quota", ErrorKind::Cli, "quota"},
      {Api::Cloud, 503, R"({"error":{"type":"overloaded","message":"o"}})", ErrorKind::RateLimited, "o"},
      {Api::Cloud, 403, "nope", ErrorKind::Cli, "nope"},
      {Api::Cloud, 401, "anything", ErrorKind::NotLoggedIn, "anything"},
      {Api::OpenAI, 502, jp_page, ErrorKind::Cli, std::string(300, 'a')},
      {Api::OpenAI, 502, multibyte, ErrorKind::Cli, multibyte.substr(0, 900)},
      {Api::OpenAI, 500, R"({"error":{"message":5}})", ErrorKind::Cli, R"({"error":{"message":5}})"},
      {Api::OpenAI, 500, "", ErrorKind::Cli, ""},
      // An error inside a stream is classified as a 500 of its message.
      {Api::Gemini, 500, "Quota exceeded", ErrorKind::RateLimited, "Quota exceeded"},
      {Api::Cloud, 500, R"({"error":{"type":"overloaded","message":"busy"}})", ErrorKind::RateLimited, "busy"},
      {Api::Cloud, 500, "quota", ErrorKind::Cli, "quota"},
  };
  for (const auto& row : rows) {
    const auto f = classify(row.api, row.status, row.body);
    EXPECT_EQ(f.kind, row.kind) << name(row.api) << " " << row.status << " " << row.body.substr(0, 60);
    EXPECT_EQ(f.message, row.message) << name(row.api) << " " << row.status;
  }
  // Deeply nested JSON is not parsed.
  EXPECT_EQ(classify(Api::OpenAI, 500, std::string(100, '[')).message, std::string(100, '['));
}

TEST(HttpErrors, AnEchoedKeyIsHiddenBeforeTheMessageIsCut) {
  std::string key = "sk-proj-";
  for (int i = 0; key.size() < 410; ++i) key += static_cast<char>('A' + i % 26);
  framework::logging::add_secret(key);
  const struct {
    std::string body, message;
  } rows[] = {
      {"Invalid key " + key, "Invalid key <secret>"},
      {"Invalid key " + key.substr(0, 300), "Invalid key <secret>"},
      {R"({"error":{"message":"Invalid key )" + key.substr(0, 300) + R"("}})", "Invalid key <secret>"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(classify(Api::OpenAI, 401, row.body), (Failure{ErrorKind::BadKey, row.message})) << row.body.size();
    EXPECT_EQ(classify(Api::OpenAI, 404, row.body).message, "openai does not know this model: " + row.message);
  }
}

TEST(HttpErrors, NetworkAndErrorType) {
  EXPECT_EQ(network({"Operation timed out after 90000 milliseconds", true}),
            (Failure{ErrorKind::Timeout, "The AI service did not answer in time"}));
  EXPECT_EQ(network({"Couldn't connect to server", false}),
            (Failure{ErrorKind::Network, "Network error: Couldn't connect to server"}));
  EXPECT_EQ(error_type(R"({"error":{"type":"too_long"}})"), "too_long");
  EXPECT_EQ(error_type("too_long"), std::nullopt);
  EXPECT_EQ(error_type(R"({"error":{"type":5}})"), std::nullopt);
  EXPECT_EQ(error_type(R"({"error":"x"})"), std::nullopt);
}

// ------------------------------------------------------------------ events

TEST(HttpStream, ReadEvent) {
  using K = ApiEvent::Kind;
  struct Row {
    Api api;
    const char* event;
    ApiEvent expected;
  };
  const std::vector<Row> rows{
      {Api::Anthropic, R"({"type":"error","error":{"message":"m"}})", {K::Error, "m"}},
      {Api::Cloud, R"({"type":"error"})", {K::Error, "error"}},
      {Api::Anthropic, R"({"type":"message_delta","delta":{"stop_reason":"refusal"}})",
       {K::Error, "Claude declined to translate this message"}},
      {Api::Anthropic, R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})", {}},
      {Api::Anthropic, R"({"type":"content_block_delta","delta":{"type":"signature_delta"}})", {K::Thinking, ""}},
      {Api::Anthropic, R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"t"}})", {K::Text, "t"}},
      {Api::Anthropic, R"({"type":"content_block_delta","delta":{"type":"text_delta","text":5}})", {K::Text, ""}},
      {Api::Anthropic, R"({"type":"content_block_start","content_block":{"type":"thinking"}})", {K::Thinking, ""}},
      {Api::Anthropic, R"({"type":5})", {}},
      {Api::OpenAI, R"({"type":"response.output_text.delta","delta":"t"})", {K::Text, "t"}},
      {Api::OpenAI, R"({"type":"response.reasoning_summary_text.delta"})", {K::Thinking, ""}},
      {Api::OpenAI, R"({"type":"response.failed","response":{"error":{"message":"f"}}})", {K::Error, "f"}},
      {Api::OpenAI, R"({"type":"response.failed"})", {K::Error, "The request failed"}},
      {Api::OpenAI, R"({"type":"error","error":{"message":"e"}})", {K::Error, "e"}},
      {Api::OpenAI, R"({"type":"error","message":"top","error":{"message":"e"}})", {K::Error, "top"}},
      {Api::Gemini, R"({"error":{"message":""}})", {K::Error, ""}},
      {Api::Gemini, R"({"candidates":[{"content":{"parts":[{"thought":true,"text":"hm"},{"text":"a"},{"text":"b"}]}}]})",
       {K::Text, "ab"}},
      {Api::Gemini, R"({"candidates":[{"content":{"parts":[{"thought":true,"text":"hm"}]}}]})", {K::Thinking, ""}},
      {Api::Gemini, R"({"candidates":{"content":{}}})", {}},
      {Api::OpenRouter, R"({"choices":[{"finish_reason":"error"}]})", {K::Error, "The model stopped with an error"}},
      {Api::OpenRouter, R"({"choices":[{"delta":{"content":"","reasoning":"r"}}]})", {K::Thinking, ""}},
      {Api::OpenRouter, R"({"choices":[{"delta":{"content":"c","reasoning":"r"}}]})", {K::Text, "c"}},
      {Api::OpenRouter, R"({"choices":[]})", {}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(read_event(row.api, Json::parse(row.event)), row.expected) << name(row.api) << " " << row.event;
  }
}

TEST(HttpStream, ReadUsage) {
  using T = history::Tokens;
  struct Row {
    Api api;
    const char* event;
    std::optional<T> expected;
  };
  const std::vector<Row> rows{
      {Api::Anthropic,
       R"({"type":"message_start","message":{"usage":{"input_tokens":10,"cache_read_input_tokens":5,"cache_creation_input_tokens":2}}})",
       T{17, 5, std::nullopt}},
      {Api::Anthropic, R"({"type":"message_start","message":{"usage":{"input_tokens":-1}}})", std::nullopt},
      {Api::Cloud, R"({"type":"message_delta","usage":{"output_tokens":7}})", T{std::nullopt, std::nullopt, 7}},
      {Api::Anthropic, R"({"type":"message_delta"})", T{}},
      {Api::Anthropic, R"({"type":"content_block_delta","usage":{"output_tokens":7}})", std::nullopt},
      {Api::OpenAI,
       R"({"type":"response.completed","response":{"usage":{"input_tokens":3,"input_tokens_details":{"cached_tokens":1},"output_tokens":2.5}}})",
       T{3, 1, std::nullopt}},
      {Api::Gemini, R"({"usageMetadata":{"promptTokenCount":4,"candidatesTokenCount":2,"thoughtsTokenCount":3}})", T{4, 0, 5}},
      {Api::OpenRouter, R"({"usage":{"prompt_tokens":4,"completion_tokens":1}})", T{4, 0, 1}},
      {Api::OpenRouter, R"({"usage":null})", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(read_usage(row.api, Json::parse(row.event)), row.expected) << name(row.api) << " " << row.event;
  }
}

// ------------------------------------------------------------------ framing

std::vector<std::string> frame(const std::vector<std::string>& pieces) {
  SseFramer framer;
  std::vector<std::string> out;
  for (const auto& p : pieces) EXPECT_TRUE(framer.feed(p, out));
  return out;
}

TEST(HttpStream, FramingIgnoresWherePiecesSplit) {
  const std::string stream =
      "event: content_block_delta\ndata: {\"t\":\"こんにちは\"}\n\n: comment\ndata: {\"n\":1}\r\n\r\n"
      "id: 7\ndata:  {\"n\":2}  \ndata: [DONE]\n\ndata: {\"cut\":true}\n";
  const std::vector<std::string> expected{"{\"t\":\"こんにちは\"}", "{\"n\":1}", "{\"n\":2}", "[DONE]"};
  EXPECT_EQ(frame({stream}), expected);
  for (std::size_t at = 0; at <= stream.size(); ++at) {
    ASSERT_EQ(frame({stream.substr(0, at), stream.substr(at)}), expected) << "split at " << at;
  }
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  EXPECT_EQ(frame(bytes), expected);
}

TEST(HttpStream, FramingRules) {
  // "\n\n" anywhere is looked for first: an earlier "\r\n\r\n" then stays inside one block.
  EXPECT_EQ(frame({"data: a\r\n\r\ndata: b\n\n"}), (std::vector<std::string>{"a", "b"}));
  // Invalid UTF-8 becomes U+FFFD, not a failure.
  EXPECT_EQ(frame({"data: \xff\n\n"}), (std::vector<std::string>{"\xEF\xBF\xBD"}));
  // An event without its end grows only to the limit.
  SseFramer framer;
  std::vector<std::string> out;
  const std::string big(64 * 1024, 'x');
  bool ok = true;
  for (int i = 0; i < 17 && ok; ++i) ok = framer.feed(big, out);
  EXPECT_FALSE(ok);
}

TEST(HttpStream, ReaderSendsEventsAndTiming) {
  std::vector<claude_cli::TranslateEvent> events;
  EventSink sink = [&](claude_cli::TranslateEvent e) { events.push_back(std::move(e)); };
  StreamReader reader(Api::Anthropic, std::chrono::steady_clock::now(), "m", sink);
  const char* stream =
      "data: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":10,\"cache_read_input_tokens\":5,"
      "\"cache_creation_input_tokens\":2}}}\n\n"
      "data: {\"type\":\"content_block_start\",\"content_block\":{\"type\":\"thinking\"}}\n\n"
      "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"thinking_delta\"}}\n\n"
      "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"<translation>Xin\"}}\n\n";
  // The text of one piece goes out as one delta; the answer is done at its end event.
  const char* rest =
      "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"thinking_delta\"}}\n\n"
      "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\" chào\"}}\n\n"
      "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"!\"}}\n\n"
      "data: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":7}}\n\n"
      "data: {\"type\":\"message_stop\"}\n\n";
  EXPECT_FALSE(reader.feed(stream));
  EXPECT_FALSE(reader.feed(rest));
  EXPECT_FALSE(reader.finish());
  ASSERT_EQ(events.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<claude_cli::Thinking>(events[0]));
  EXPECT_EQ(std::get<claude_cli::Delta>(events[1]).sections.translation, "Xin");
  EXPECT_EQ(std::get<claude_cli::Delta>(events[2]).sections.translation, "Xin chào!");
  const auto& done = std::get<claude_cli::Done>(events[3]);
  EXPECT_EQ(done.timing.tokens, (history::Tokens{17, 5, 7}));
  EXPECT_TRUE(done.timing.thought);
  EXPECT_TRUE(done.timing.warm);
  EXPECT_EQ(done.timing.provider, "anthropic");
  EXPECT_EQ(done.timing.prompt_version, 18u);
  EXPECT_FALSE(done.timing.fallback_from);
  EXPECT_TRUE(done.timing.first_token_ms);
}

TEST(HttpStream, TheFuzzSeedsOfEveryApiReachADoneAnswer) {
  // Each seed starts as the fuzz target reads it: one byte for the API and the
  // piece size, then the body.
  for (const char* name : {"cloud", "anthropic", "openai", "gemini_crlf", "openrouter"}) {
    SCOPED_TRACE(name);
    std::ifstream in(std::filesystem::path(SORVANE_FIXTURES) / "fuzz" / "http_stream" / name, std::ios::binary);
    const std::string seed{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(seed.empty());
    const auto first = static_cast<unsigned char>(seed[0]);
    const Api api = kApis[first % kApis.size()];
    const std::size_t piece = 1 + (first / kApis.size()) % 37;
    const std::string_view body = std::string_view(seed).substr(1);
    std::vector<claude_cli::TranslateEvent> events;
    EventSink sink = [&](claude_cli::TranslateEvent e) { events.push_back(std::move(e)); };
    StreamReader reader(api, std::chrono::steady_clock::now(), "m", sink);
    std::optional<Failure> failure;
    for (std::size_t at = 0; at < body.size() && !failure; at += piece) failure = reader.feed(body.substr(at, piece));
    if (!failure) failure = reader.finish();
    EXPECT_EQ(failure, std::nullopt) << failure->message;
    ASSERT_FALSE(events.empty());
    ASSERT_TRUE(std::holds_alternative<claude_cli::Done>(events.back()));
    EXPECT_FALSE(std::get<claude_cli::Done>(events.back()).sections.translation.empty());
  }
}

// ------------------------------------------------------------------ model lists

TEST(HttpModels, Filters) {
  const auto openai = Json::parse(R"({"data":[{"id":"gpt-x"},{"id":"gpt-x-audio"},{"id":"gpt-realtime-x"},
      {"id":"gpt-image-x"},{"id":"gpt-x-tts"},{"id":"text-embedding-x"},{"id":"GPT-X"},{"id":5},"junk"]})");
  EXPECT_EQ(model_ids(Api::OpenAI, openai), (std::vector<std::string>{"gpt-x"}));
  const auto gemini = Json::parse(R"({"models":[
      {"name":"models/gemini-x-flash","supportedGenerationMethods":["generateContent"]},
      {"name":"models/models/gemini-y","supportedGenerationMethods":["countTokens","generateContent"]},
      {"name":"models/gemini-x-flash-image","supportedGenerationMethods":["generateContent"]},
      {"name":"models/embedding-x","supportedGenerationMethods":["generateContent"]},
      {"name":"models/gemini-x-pro"}]})");
  EXPECT_EQ(model_ids(Api::Gemini, gemini), (std::vector<std::string>{"gemini-x-flash", "gemini-y"}));
  const auto anthropic = Json::parse(R"({"data":[{"id":"claude-a"},{"id":"other"}]})");
  EXPECT_EQ(model_ids(Api::Anthropic, anthropic), (std::vector<std::string>{"claude-a"}));
  EXPECT_TRUE(model_ids(Api::Anthropic, Json::parse(R"({"models":[]})")).empty());

  const auto text = R"("architecture":{"input_modalities":["image","text"],"output_modalities":["text"]})";
  const auto openrouter = Json::parse(std::string(R"({"data":[)") +
                                      R"({"id":"a/keep",)" + text + "}," +
                                      R"({"id":"a/img","architecture":{"input_modalities":["text"],"output_modalities":["text","image"]}},)" +
                                      R"({"id":"openrouter/auto",)" + text + "}," +
                                      R"({"id":"a/x:batch",)" + text + "}," +
                                      R"({"id":"~a/x",)" + text + "}," +
                                      R"({"id":"noslash",)" + text + "}," +
                                      R"({"id":"meta/Llama-GUARD",)" + text + "}," +
                                      R"({"id":"b/keep2",)" + text + "}]}");
  EXPECT_EQ(openrouter_text_models(openrouter), (std::vector<std::string>{"a/keep", "b/keep2"}));
}

}  // namespace
}  // namespace sorvane::provider::http_api
