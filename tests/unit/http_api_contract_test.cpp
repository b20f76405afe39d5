// The HTTP driver against the stand-in server, over each of the five API kinds:
// every scenario is answered in that kind's wire form.
#include <gtest/gtest.h>

#include <thread>

#include "ai_server.hpp"
#include "framework/logging.hpp"
#include "provider/http_api/http_apis.hpp"
#include "provider/http_api/requests.hpp"
#include "scoped_env.hpp"
#include "slowdown.hpp"

namespace sorvane::provider::http_api {
namespace {

using Json = nlohmann::json;
using claude_cli::ErrorKind;
namespace cc = claude_cli;
using Clock = std::chrono::steady_clock;

// ------------------------------------------------------------------ wire forms

Json text_event(Api api, const std::string& t) {
  switch (api) {
    case Api::Cloud:
    case Api::Anthropic: return {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", t}}}};
    case Api::OpenAI: return {{"type", "response.output_text.delta"}, {"delta", t}};
    case Api::Gemini: return {{"candidates", Json::array({{{"content", {{"parts", Json::array({{{"text", t}}})}}}}})}};
    case Api::OpenRouter: return {{"choices", Json::array({{{"delta", {{"content", t}}}}})}};
  }
  return {};
}

Json thinking_event(Api api) {
  switch (api) {
    case Api::Cloud:
    case Api::Anthropic: return {{"type", "content_block_delta"}, {"delta", {{"type", "thinking_delta"}, {"thinking", "h"}}}};
    case Api::OpenAI: return {{"type", "response.reasoning_summary_text.delta"}, {"delta", "h"}};
    case Api::Gemini:
      return {{"candidates", Json::array({{{"content", {{"parts", Json::array({{{"thought", true}, {"text", "h"}}})}}}}})}};
    case Api::OpenRouter: return {{"choices", Json::array({{{"delta", {{"content", ""}, {"reasoning", "h"}}}}})}};
  }
  return {};
}

Json error_event(Api api, const std::string& message) {
  switch (api) {
    case Api::Cloud:
    case Api::Anthropic: return {{"type", "error"}, {"error", {{"type", "api_error"}, {"message", message}}}};
    case Api::OpenAI: return {{"type", "error"}, {"message", message}};
    default: return {{"error", {{"message", message}}}};
  }
}

// A refusal of each kind, and the message it ends with.
std::pair<Json, std::string> refusal(Api api) {
  switch (api) {
    case Api::Cloud:
    case Api::Anthropic:
      return {{{"type", "message_delta"}, {"delta", {{"stop_reason", "refusal"}}}},
              "Claude declined to translate this message"};
    case Api::OpenAI:
      return {{{"type", "response.failed"}, {"response", {{"error", {{"message", "refused"}}}}}}, "refused"};
    case Api::Gemini: return {error_event(api, "blocked for safety"), "blocked for safety"};
    case Api::OpenRouter:
      return {{{"choices", Json::array({{{"finish_reason", "error"}}})}}, "The model stopped with an error"};
  }
  return {};
}

Json usage_event(Api api) {
  switch (api) {
    case Api::Cloud:
    case Api::Anthropic: return {{"type", "message_delta"}, {"usage", {{"output_tokens", 9}}}};
    case Api::OpenAI:
      return {{"type", "response.completed"}, {"response", {{"usage", {{"input_tokens", 3}, {"output_tokens", 9}}}}}};
    case Api::Gemini: return {{"usageMetadata", {{"promptTokenCount", 3}, {"candidatesTokenCount", 9}}}};
    case Api::OpenRouter: return {{"usage", {{"prompt_tokens", 3}, {"completion_tokens", 9}}}};
  }
  return {};
}

std::string path_of(Api api, const std::string& model) {
  switch (api) {
    case Api::Cloud: return "/v1/messages";
    case Api::Anthropic: return "/v1/messages";
    case Api::OpenAI: return "/v1/responses";
    case Api::Gemini: return "/v1beta/models/" + model + ":streamGenerateContent?alt=sse";
    case Api::OpenRouter: return "/api/v1/chat/completions";
  }
  return {};
}

std::string key_header(Api api) {
  switch (api) {
    case Api::Anthropic: return "x-api-key";
    case Api::Gemini: return "x-goog-api-key";
    default: return "Authorization";
  }
}

// The API's own end of an answer; a body that closes before it was cut off.
Json end_event(Api api) {
  switch (api) {
    case Api::Cloud:
    case Api::Anthropic: return {{"type", "message_stop"}};
    case Api::OpenAI: return {{"type", "response.completed"}, {"response", {{"status", "completed"}}}};
    case Api::Gemini:
      return {{"candidates", Json::array({{{"content", {{"parts", Json::array()}}}, {"finishReason", "STOP"}}})}};
    case Api::OpenRouter: return {{"choices", Json::array({{{"delta", Json::object()}, {"finish_reason", "stop"}}})}};
  }
  return {};
}

Json sse(std::vector<Json> events) { return {{"status", 200}, {"events", std::move(events)}}; }
// A whole answer: the events and the API's end event.
Json answer(Api api, std::vector<Json> events) {
  events.push_back(end_event(api));
  return sse(std::move(events));
}

// ------------------------------------------------------------------ fixture

struct Outcome {
  std::vector<cc::TranslateEvent> events;
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.emplace_back(cc::type_name(e));
    return out;
  }
  // The types with each run of deltas as one: text that arrives together may go out as one delta.
  std::vector<std::string> joined_types() const {
    std::vector<std::string> out;
    for (auto& t : types()) {
      if (t != "delta" || out.empty() || out.back() != "delta") out.push_back(t);
    }
    return out;
  }
  const cc::Error& error() const { return std::get<cc::Error>(events.back()); }
  const cc::Done& done() const { return std::get<cc::Done>(events.back()); }
};

class HttpContract : public ::testing::TestWithParam<Api> {
 protected:
  void SetUp() override {
    env_.set("SORVANE_CLOUD_URL", server_.origin());
    env_.set("TZ", "Asia/Tokyo");
    make(Limits{});
  }

  void make(Limits limits, std::optional<std::string> origin = std::nullopt) {
    HttpApis::Origins origins;
    for (Api a : kApis) origins[static_cast<std::size_t>(a)] = origin.value_or(server_.origin());
    if (origin) env_.set("SORVANE_CLOUD_URL", *origin);
    apis_ = std::make_unique<HttpApis>(*net::Client::create(), origins, limits);
  }

  Api api() const { return GetParam(); }
  std::string model() const { return api() == Api::Cloud ? "sorvane" : "model-1"; }

  // One translation; `during` runs beside it with the cancel sender.
  Outcome translate(std::string text = "こんにちは", std::function<void(CancelSender&)> during = {},
                std::function<void(CancelSender&, const cc::TranslateEvent&)> on_event = {}) {
    auto [sender, receiver] = cancel_channel();
    Outcome run;
    std::thread side;
    if (during) side = std::thread([&, s = &sender] { during(*s); });
    prompt::TranslateRequest request;
    request.text = std::move(text);
    apis_->translate(request, model(), "key-1", api(),
                     [&](cc::TranslateEvent e) {
                       if (on_event) on_event(sender, e);
                       run.events.push_back(std::move(e));
                     },
                     std::move(receiver));
    if (side.joinable()) side.join();
    return run;
  }

  testing::AiServer server_;
  testing::ScopedEnv env_;
  std::unique_ptr<HttpApis> apis_;
};

INSTANTIATE_TEST_SUITE_P(Kinds, HttpContract,
                         ::testing::Values(Api::Cloud, Api::Anthropic, Api::OpenAI, Api::Gemini, Api::OpenRouter),
                         [](const auto& info) { return std::string(name(info.param)); });

TEST_P(HttpContract, PlainAnswer) {
  server_.queue(Json::array({answer(api(), {text_event(api(), "<translation>Xin "),
                                             text_event(api(), "chào</translation>"), usage_event(api())})}));
  const auto run = translate();
  EXPECT_EQ(run.joined_types(), (std::vector<std::string>{"started", "delta", "done"}));
  const auto& done = run.done();
  EXPECT_EQ(done.sections.translation, "Xin chào");
  EXPECT_EQ(done.timing.provider, name(api()));
  EXPECT_EQ(done.timing.model, model());
  EXPECT_EQ(done.timing.tokens.output, 9u);
  EXPECT_FALSE(done.timing.thought);
  EXPECT_LE(*done.timing.first_token_ms, done.timing.total_ms);

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(r["path"], path_of(api(), model()));
  const std::string key = testing::AiServer::header(r, key_header(api()));
  EXPECT_EQ(key, key_header(api()) == "Authorization" ? "Bearer key-1" : "key-1");
  EXPECT_EQ(testing::AiServer::header(r, "Content-Type"), "application/json");
  if (api() == Api::Cloud) {
    EXPECT_EQ(testing::AiServer::header(r, "X-Time-Zone"), "Asia/Tokyo");
  }
  const auto body = Json::parse(r["body"].get<std::string>());
  EXPECT_EQ(r["body"].get<std::string>(), body.dump());  // members in byte order, compact
  EXPECT_EQ(apis_->remembered(api(), model()), 0u);
}

TEST_P(HttpContract, ThinkingBeforeAndAfterText) {
  server_.queue(Json::array({answer(api(), {thinking_event(api()), thinking_event(api()),
                                             text_event(api(), "<translation>A"), thinking_event(api()),
                                             text_event(api(), "B")})}));
  const auto run = translate();
  EXPECT_EQ(run.joined_types(), (std::vector<std::string>{"started", "thinking", "delta", "done"}));
  EXPECT_TRUE(run.done().timing.thought);
  EXPECT_EQ(run.done().sections.translation, "AB");
}

TEST_P(HttpContract, FailuresInsideTheStream) {
  struct Case {
    std::vector<Json> events;
    ErrorKind kind;
    std::string message;
  };
  const auto [refused, refusal_message] = refusal(api());
  const std::vector<Case> cases{
      {{text_event(api(), "<translation>A"), error_event(api(), "Quota exceeded")},
       api() == Api::Cloud ? ErrorKind::Cli : ErrorKind::RateLimited, "Quota exceeded"},
      {{refused}, ErrorKind::Cli, refusal_message},
      {{text_event(api(), "  "), text_event(api(), "\n")}, ErrorKind::Cli, "The model returned no text"},
  };
  for (const auto& c : cases) {
    server_.queue(Json::array({answer(api(), c.events)}));
    const auto run = translate();
    EXPECT_EQ(run.types().back(), "error");
    EXPECT_EQ(run.error().kind, c.kind) << c.message;
    EXPECT_EQ(run.error().message, c.message);
    EXPECT_FALSE(run.error().provider);
  }
  // A stream cut mid-chunk is a network error; an unterminated last event is dropped.
  server_.queue(Json::array({{{"status", 200},
                              {"chunks", Json::array({{{"data", "data: " + text_event(api(), "<translation>A").dump() +
                                                                    "\n\ndata: {\"x\""}}})},
                              {"cut", true}}}));
  EXPECT_EQ(translate().error().kind, ErrorKind::Network);
}

TEST_P(HttpContract, AnAnswerIsDoneOnlyAtTheApisEnd) {
  const std::string text = "data: " + text_event(api(), "<translation>Xin chào").dump() + "\n\n";
  const std::string end = "data: " + end_event(api()).dump() + "\n\n";
  struct Case {
    std::string name;
    Json answer;
    bool done;
  };
  const std::vector<Case> cases{
      {"chunked without the end event", sse({text_event(api(), "<translation>Xin chào")}), false},
      {"closed by the server after the end event",
       {{"status", 200}, {"close_delimited", true}, {"chunks", Json::array({{{"data", text + end}}})}}, true},
      {"closed by the server mid-event",
       {{"status", 200}, {"close_delimited", true}, {"chunks", Json::array({{{"data", text + "data: {\"ty"}}})}},
       false},
      {"closed by the server between events",
       {{"status", 200}, {"close_delimited", true}, {"chunks", Json::array({{{"data", text}}})}}, false},
  };
  for (const auto& c : cases) {
    server_.queue(Json::array({c.answer}));
    const auto run = translate();
    ASSERT_FALSE(run.events.empty()) << c.name;
    if (c.done) {
      EXPECT_EQ(run.types().back(), "done") << c.name;
      if (run.types().back() == "done") {
        EXPECT_EQ(run.done().sections.translation, "Xin chào") << c.name;
      }
    } else {
      EXPECT_EQ(run.joined_types(), (std::vector<std::string>{"started", "delta", "error"})) << c.name;
      if (run.types().back() == "error") {
        EXPECT_EQ(run.error().kind, ErrorKind::Network) << c.name;
        EXPECT_EQ(run.error().message, "Network error: the answer broke off before its end") << c.name;
      }
    }
  }
}

TEST_P(HttpContract, AnAnswerThatNeverEndsStopsAtItsBound) {
  // Without the bound this runs into the attempt's limit and ends as a time-out.
  make(Limits{std::chrono::seconds(20), std::chrono::seconds(20), std::chrono::seconds(20)});
  Json endless = sse({text_event(api(), "<translation>")});
  endless["endless_event"] = text_event(api(), std::string(1000, 'a'));
  server_.queue(Json::array({endless}));
  const auto t0 = Clock::now();
  const auto run = translate();
  ASSERT_EQ(run.types().back(), "error");
  EXPECT_EQ(run.error().kind, ErrorKind::Cli);
  EXPECT_EQ(run.error().message, "The answer grew past 256 KiB and was stopped");
  EXPECT_LT(Clock::now() - t0, sorvane::testing::scaled(std::chrono::seconds(10)));
  // The page was shown the text up to the bound, and not much more.
  const auto& last = std::get<cc::Delta>(run.events[run.events.size() - 2]);
  EXPECT_GT(last.sections.translation.size(), stream_parser::StreamParser::kMaxAnswer - 2000);
  EXPECT_LT(last.sections.translation.size(), 2 * stream_parser::StreamParser::kMaxAnswer);
  // The transfer was dropped with its connection: the next answer comes over a new one.
  server_.queue(Json::array({answer(api(), {text_event(api(), "<translation>ok")})}));
  EXPECT_EQ(translate().types().back(), "done");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1]["conn"], requests[0]["conn"]);
}

TEST_P(HttpContract, StatusTable) {
  struct Row {
    int status;
    std::string body;
    // cloud, anthropic, openai, gemini, openrouter
    std::array<ErrorKind, 5> kinds;
    std::string message;
  };
  using K = ErrorKind;
  const std::vector<Row> rows{
      {401, R"({"error":{"type":"authentication_error","message":"invalid x-api-key"}})",
       {K::NotLoggedIn, K::BadKey, K::BadKey, K::BadKey, K::BadKey}, "invalid x-api-key"},
      {402, "Payment Required", {K::Cli, K::Cli, K::Cli, K::Cli, K::RateLimited}, "Payment Required"},
      {403, R"({"error":{"message":"forbidden"}})", {K::Cli, K::BadKey, K::BadKey, K::BadKey, K::Cli}, "forbidden"},
      {404, R"({"error":{"message":"no such model"}})", {K::Cli, K::Cli, K::Cli, K::Cli, K::Cli}, "no such model"},
      {429, R"({"error":{"type":"daily_limit","message":"slow down"}})",
       {K::DailyLimit, K::RateLimited, K::RateLimited, K::RateLimited, K::RateLimited}, "slow down"},
      {500, "<html>credit balance too low</html>", {K::Cli, K::RateLimited, K::RateLimited, K::RateLimited, K::RateLimited},
       "<html>credit balance too low</html>"},
      {503, R"({"error":{"type":"overloaded","message":"busy"}})", {K::RateLimited, K::Cli, K::Cli, K::Cli, K::Cli}, "busy"},
      {302, "moved", {K::Cli, K::Cli, K::Cli, K::Cli, K::Cli}, "moved"},
  };
  for (const auto& row : rows) {
    Json answer{{"status", row.status}, {"body", row.body}};
    if (row.status == 302) answer["headers"] = {{"Location", server_.origin() + "/elsewhere"}};
    server_.queue(Json::array({answer}));
    const auto run = translate();
    EXPECT_EQ(run.types(), (std::vector<std::string>{"started", "error"})) << row.status;
    EXPECT_EQ(run.error().kind, row.kinds[static_cast<std::size_t>(api())]) << row.status;
    std::string message = row.message;
    if (row.status == 404 && api() != Api::Cloud) {
      message = std::string(name(api())) + " does not know this model: " + message;
    }
    EXPECT_EQ(run.error().message, message) << row.status;
  }
  EXPECT_EQ(server_.requests().size(), rows.size());  // the redirect was not followed
}

TEST_P(HttpContract, ThinkingWalkAndMemory) {
  const Json refused{{"status", 400}, {"body", R"({"error":{"message":"Unsupported value: 'Reasoning.Effort'"}})"}};
  const Json ok = answer(api(), {text_event(api(), "<translation>ok")});
  if (api() == Api::Cloud) {
    // The cloud's only setting is null: a 400 naming thinking is a failure, not a refusal.
    server_.queue(Json::array({refused}));
    EXPECT_EQ(translate().error().kind, ErrorKind::Cli);
    EXPECT_EQ(server_.requests().size(), 1u);
    return;
  }
  prompt::TranslateRequest sent;
  sent.text = "こんにちは";
  const auto options = thinking_options(api());
  auto body_for = [&](std::size_t index) {
    return request_body(api(), model(), prompt::system_prompt(), prompt::user_message(sent), options[index]);
  };
  server_.queue(Json::array({refused, refused, ok}));
  EXPECT_EQ(translate().types(), (std::vector<std::string>{"started", "delta", "done"}));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Json::parse(requests[i]["body"].get<std::string>()), body_for(i)) << i;
  EXPECT_EQ(apis_->remembered(api(), model()), 2u);

  // The next request starts at the remembered setting; a refusal there moves on to the null setting.
  server_.reset();
  server_.queue(Json::array({refused, ok}));
  EXPECT_EQ(translate().types().back(), "done");
  requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Json::parse(requests[0]["body"].get<std::string>()), body_for(2));
  EXPECT_EQ(Json::parse(requests[1]["body"].get<std::string>()), body_for(3));
  EXPECT_EQ(apis_->remembered(api(), model()), 3u);

  // The null setting is never refused; the same model under another kind has its own memory.
  server_.queue(Json::array({refused}));
  EXPECT_EQ(translate().error().kind, ErrorKind::Cli);
  EXPECT_EQ(apis_->remembered(api(), model()), 3u);
  EXPECT_EQ(apis_->remembered(api() == Api::OpenAI ? Api::Gemini : Api::OpenAI, model()), std::nullopt);
}

TEST_P(HttpContract, RefusedConnection) {
  make(Limits{}, "http://127.0.0.1:1");
  const auto run = translate();
  EXPECT_EQ(run.types(), (std::vector<std::string>{"started", "error"}));
  EXPECT_EQ(run.error().kind, ErrorKind::Network);
  EXPECT_TRUE(run.error().message.starts_with("Network error: ")) << run.error().message;
}

TEST_P(HttpContract, Cancel) {
  // While connecting (the server holds the head back).
  server_.queue(Json::array({{{"status", 200}, {"hang_before_head", 5}, {"events", Json::array()}}}));
  auto t0 = Clock::now();
  auto run = translate("x", [](CancelSender& s) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.fire();
  });
  EXPECT_EQ(run.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(run.error().message, "cancelled");
  EXPECT_LT(Clock::now() - t0, sorvane::testing::scaled(std::chrono::seconds(3)));

  // Mid-stream, after the first text.
  server_.queue(Json::array({{{"status", 200},
                              {"chunks", Json::array({{{"data", "data: " + text_event(api(), "<translation>A").dump() + "\n\n"}},
                                                      {{"data", "data: {}\n\n"}, {"delay_ms", 5000}}})}}}));
  t0 = Clock::now();
  run = translate("x", {}, [](CancelSender& s, const cc::TranslateEvent& e) {
    if (std::holds_alternative<cc::Delta>(e)) s.fire();
  });
  EXPECT_EQ(run.types(), (std::vector<std::string>{"started", "delta", "error"}));
  EXPECT_EQ(run.error().kind, ErrorKind::Cancelled);
  EXPECT_LT(Clock::now() - t0, sorvane::testing::scaled(std::chrono::seconds(3)));
  EXPECT_FALSE(apis_->remembered(api(), model()));

  // During an error body: the body is read whole and classified.
  server_.queue(Json::array({{{"status", 500},
                              {"chunks", Json::array({{{"data", "server "}}, {{"data", "down"}, {"delay_ms", 400}}})}}}));
  t0 = Clock::now();
  run = translate("x", [](CancelSender& s) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    s.fire();
  });
  EXPECT_EQ(run.error().kind, ErrorKind::Cli);
  EXPECT_EQ(run.error().message, "server down");
}

TEST_P(HttpContract, WholeExchangeLimit) {
  make(Limits{std::chrono::milliseconds(600), std::chrono::milliseconds(600), std::chrono::milliseconds(600)});
  server_.queue(Json::array({{{"status", 200},
                              {"chunks", Json::array({{{"data", "data: " + text_event(api(), "<translation>A").dump() + "\n\n"}}})},
                              {"endless", true}}}));
  const auto t0 = Clock::now();
  const auto run = translate();
  EXPECT_EQ(run.types(), (std::vector<std::string>{"started", "delta", "error"}));
  EXPECT_EQ(run.error().kind, ErrorKind::Timeout);
  EXPECT_EQ(run.error().message, "The AI service did not answer in time");
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(500));  // curl may end a few microseconds early
}

TEST_P(HttpContract, ModelList) {
  const std::map<Api, std::string> answers{
      {Api::Anthropic, R"({"data":[{"id":"claude-b"},{"id":"claude-a"},{"id":"x"}]})"},
      {Api::OpenAI, R"({"data":[{"id":"gpt-b"},{"id":"gpt-a-tts"}]})"},
      {Api::Gemini, R"({"models":[{"name":"models/gemini-b","supportedGenerationMethods":["generateContent"]}]})"},
      {Api::OpenRouter,
       R"({"data":[{"id":"a/b","architecture":{"input_modalities":["text"],"output_modalities":["text"]}}]})"},
  };
  const std::map<Api, std::vector<std::string>> kept{{Api::Cloud, {"sorvane"}},
                                                     {Api::Anthropic, {"claude-b", "claude-a"}},
                                                     {Api::OpenAI, {"gpt-b"}},
                                                     {Api::Gemini, {"gemini-b"}},
                                                     {Api::OpenRouter, {"a/b"}}};
  const std::map<Api, std::string> paths{{Api::Anthropic, "/v1/models?limit=100"},
                                         {Api::OpenAI, "/v1/models"},
                                         {Api::Gemini, "/v1beta/models?pageSize=200"},
                                         {Api::OpenRouter, "/api/v1/models"}};
  if (api() != Api::Cloud) server_.queue(Json::array({{{"status", 200}, {"body", answers.at(api())}}}));
  auto list = apis_->list_models(api(), "key-1");
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(*list, kept.at(api()));
  auto requests = server_.requests();
  if (api() == Api::Cloud) {
    EXPECT_TRUE(requests.empty());  // the cloud's one model needs no request
    EXPECT_EQ(apis_->models_request(api(), "t").url, server_.origin() + "/health");
    return;
  }
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], paths.at(api()));

  // JSON error bodies are classified; anything else is a network error; a silent server times out.
  server_.queue(Json::array({{{"status", 401}, {"body", R"({"error":{"message":"bad key"}})"}},
                             {{"status", 401}, {"body", "<html>no</html>"}},
                             {{"status", 200}, {"body", "{}"}},
                             {{"status", 200}, {"hang_before_head", 3}, {"body", "{}"}}}));
  EXPECT_EQ(apis_->list_models(api(), "k").error(), (Failure{ErrorKind::BadKey, "bad key"}));
  EXPECT_EQ(apis_->list_models(api(), "k").error().kind, ErrorKind::Network);
  EXPECT_EQ(*apis_->list_models(api(), "k"), std::vector<std::string>{});
  make(Limits{std::chrono::seconds(90), std::chrono::milliseconds(300), std::chrono::seconds(20)});
  EXPECT_EQ(apis_->list_models(api(), "k").error().kind, ErrorKind::Timeout);
}

TEST_P(HttpContract, PrewarmLeavesAConnectionForTheTranslation) {
  server_.queue(Json::array({{{"status", 200}, {"body", R"({"data":[]})"}},
                             answer(api(), {text_event(api(), "<translation>ok")})}));
  apis_->prewarm(api(), "key-1");
  // A transfer counts its connection once it has ended, the connection back in the pool.
  ASSERT_TRUE(testing::eventually([&] { return apis_->client()->connects() == 1; }));
  EXPECT_EQ(translate().types().back(), "done");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[1]["conn"], requests[0]["conn"]);
  EXPECT_EQ(apis_->client()->connects(), 1u);
}

// ------------------------------------------------------------------ the cloud only

TEST(HttpCloud, LengthLimitAndPlainHttpElsewhere) {
  testing::AiServer server;
  testing::ScopedEnv env{{"SORVANE_CLOUD_URL", server.origin().c_str()}};
  HttpApis apis(*net::Client::create());
  auto run = [&](Api api, std::string text) {
    std::vector<cc::TranslateEvent> events;
    prompt::TranslateRequest request;
    request.text = std::move(text);
    auto [sender, receiver] = cancel_channel();
    apis.translate(request, "m", "tok", api, [&](cc::TranslateEvent e) { events.push_back(std::move(e)); },
                   std::move(receiver));
    return events;
  };
  std::string jp;
  for (int i = 0; i < 2000; ++i) jp += "語";
  server.queue(Json::array({answer(Api::Cloud, {text_event(Api::Cloud, "<translation>ok")})}));
  EXPECT_TRUE(std::holds_alternative<cc::Done>(run(Api::Cloud, jp).back()));

  const auto events = run(Api::Cloud, std::string(2001, 'a'));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<cc::Error>(events[0]).kind, ErrorKind::TooLong);
  EXPECT_EQ(std::get<cc::Error>(events[0]).message, "2001 characters; Sorvane translates up to 2000 at once");
  EXPECT_EQ(server.requests().size(), 1u);

  testing::ScopedEnv remote{{"SORVANE_CLOUD_URL", "http://cloud.example"}};
  const auto refused = run(Api::Cloud, "x");
  EXPECT_EQ(std::get<cc::Error>(refused.back()).kind, ErrorKind::Network);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpCloud, TestOriginsOnlyOnThisComputer) {
  const auto o = HttpApis::origins_from("anthropic=http://127.0.0.1:5/, openai=https://api.example.com,"
                                        "gemini=http://localhost:7,cloud=http://127.0.0.1:8,bogus=http://127.0.0.1:9");
  EXPECT_EQ(o[static_cast<std::size_t>(Api::Anthropic)], "http://127.0.0.1:5");
  EXPECT_EQ(o[static_cast<std::size_t>(Api::OpenAI)], std::nullopt);
  EXPECT_EQ(o[static_cast<std::size_t>(Api::Gemini)], "http://localhost:7");
  EXPECT_EQ(o[static_cast<std::size_t>(Api::Cloud)], std::nullopt);
  HttpApis apis(*net::Client::create(), o);
  EXPECT_EQ(apis.base(Api::Anthropic), "http://127.0.0.1:5/v1");
  EXPECT_EQ(apis.base(Api::OpenAI), "https://api.openai.com/v1");
  EXPECT_EQ(apis.base(Api::OpenRouter), "https://openrouter.ai/api/v1");
}

TEST(HttpClient, AddressRules) {
  const std::pair<std::string, bool> rows[] = {
      {"https://api.anthropic.com/v1", true}, {"http://127.0.0.1:80/", true},     {"http://127.1.2.3/", true},
      {"http://localhost:9/", true},          {"http://[::1]:9/", true},           {"http://example.com/", false},
      {"http://127.0.0.1.example.com/", false}, {"ftp://127.0.0.1/", false},       {"file:///etc/passwd", false},
      {"not a url", false}};
  for (const auto& [url, ok] : rows) EXPECT_EQ(net::check_url(url).has_value(), ok) << url;
}

// The quit fails what is in flight at once, a request waiting for its answer
// as well as an answer that never ends, and refuses every later request.
TEST(HttpClient, TheQuitEndsEveryTransferAndStartsNoMore) {
  using namespace std::chrono_literals;
  testing::AiServer server;
  server.queue(Json::array({{{"status", 200}, {"body", "{}"}, {"hang_before_head", 60}},
                            {{"status", 200}, {"events", Json::array()}, {"endless", true}}}));
  std::stop_source quit;
  net::Options options;
  options.quit = quit.get_token();
  auto client = *net::Client::create(options);
  net::Request request;
  request.url = server.origin() + "/v1/messages";
  auto waiting = client->start(request);
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(testing::eventually([&] { return server.requests().size() == 1; }));
  auto streaming = client->start(request);
  ASSERT_TRUE(streaming);
  ASSERT_TRUE(std::holds_alternative<net::Head>((*streaming)->next()));

  const auto asked = Clock::now();
  quit.request_stop();
  for (net::Transfer* transfer : {waiting->get(), streaming->get()}) {
    net::Item item;
    do {
      item = transfer->next(false);
    } while (std::holds_alternative<net::BodyPiece>(item));
    ASSERT_TRUE(std::holds_alternative<net::TransportError>(item));
    EXPECT_EQ(std::get<net::TransportError>(item).message, "the program is quitting");
  }
  EXPECT_LT(Clock::now() - asked, testing::scaled(2s));
  auto later = client->fetch(request);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message, "the program is quitting");
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HttpClient, ARequestThatCarriesAKeyNeverFollowsARedirect) {
  const auto dir = std::filesystem::temp_directory_path() / ("sorvane-redirects-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  testing::make_test_ca(dir.string());
  testing::AiServer server(testing::AiServer::Tls{(dir / "server.pem").string(), (dir / "server.key").string()});
  net::Options options;
  options.extra_ca_file = (dir / "ca.pem").string();
  auto client = *net::Client::create(options);
  const std::string known = "sk-proj-redirected-0123456789";
  framework::logging::add_secret(known);
  const struct {
    net::Headers headers;
    bool follows;
  } rows[] = {
      {{{"Accept", "application/json"}, {"User-Agent", "sorvane-updater/1.0"}}, true},
      {{{"Authorization", "Bearer t0ken"}}, false},
      {{{"x-api-key", "k"}}, false},
      {{{"X-Goog-Api-Key", "k"}}, false},
      {{{"X-Session-Token", "t"}}, false},
      {{{"X-Custom", "key " + known}}, false},
  };
  for (const auto& row : rows) {
    server.reset();
    server.queue(Json::array({{{"status", 302}, {"headers", {{"Location", server.origin() + "/elsewhere"}}}, {"body", ""}},
                              {{"status", 200}, {"body", "moved here"}}}));
    net::Request request;
    request.url = server.origin() + "/start";
    request.headers = row.headers;
    request.max_redirects = 5;
    auto answer = client->fetch(request);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, row.follows ? 200 : 302) << row.headers[0].first;
    EXPECT_EQ(server.requests().size(), row.follows ? 2u : 1u) << row.headers[0].first;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sorvane::provider::http_api
