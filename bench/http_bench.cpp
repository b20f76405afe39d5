// The HTTP APIs' figures: (1) stream-reader throughput on recorded Anthropic
// and OpenAI streams fed in 16-byte and 4 KiB pieces, framing and event
// reading apart from the full reader (which re-parses the sections after every
// piece of text); (2) request to first delta against the stand-in server on
// 127.0.0.1, on a pooled and on a fresh connection, and over TLS prewarmed
// against cold.
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#define SORVANE_FIXTURES SORVANE_SOURCE_DIR "/tests/fixtures"
#include "../tests/unit/ai_server.hpp"
#include "provider/http_api/errors.hpp"
#include "provider/http_api/http_apis.hpp"
#include "provider/http_api/stream.hpp"

using namespace sorvane;
using namespace sorvane::provider::http_api;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

Json text_event(Api api, const std::string& t) {
  if (api == Api::OpenAI) return {{"type", "response.output_text.delta"}, {"delta", t}, {"item_id", "msg_1"}, {"output_index", 0}};
  return {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", t}}}};
}

// A recorded-like answer: ~120 text events of a tagged Vietnamese answer with notes.
std::string recorded(Api api) {
  std::string out;
  if (api == Api::Anthropic) {
    out += "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"usage\":{\"input_tokens\":2100,\"cache_read_input_tokens\":1800}}}\n\n";
  }
  const std::string answer =
      "<translation>Chào anh Tanaka, cảm ơn anh đã gửi tài liệu. Em sẽ kiểm tra và phản hồi trước thứ Sáu.</translation>"
      "<back_translation>田中さん、資料を送っていただきありがとうございます。金曜日までに確認してお返事します。</back_translation>"
      "<notes>Giữ giọng lịch sự; 「ご確認ください」 được dịch là \"kiểm tra\".</notes>";
  for (std::size_t i = 0; i < answer.size();) {
    std::size_t n = std::min<std::size_t>(12, answer.size() - i);
    while (i + n < answer.size() && (static_cast<unsigned char>(answer[i + n]) & 0xC0) == 0x80) ++n;
    if (api == Api::Anthropic) out += "event: content_block_delta\n";
    out += "data: " + text_event(api, answer.substr(i, n)).dump() + "\n\n";
    i += n;
  }
  // Each answer ends with its API's end event.
  if (api == Api::Anthropic) {
    out += "data: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":180}}\n\n";
    out += "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  } else if (api == Api::Gemini) {
    out += "data: {\"candidates\":[{\"finishReason\":\"STOP\"}],\"usageMetadata\":{\"promptTokenCount\":2100}}\n\n";
  } else if (api == Api::OpenRouter) {
    out += "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
  } else {
    out += "data: {\"type\":\"response.completed\",\"response\":{\"usage\":{\"input_tokens\":2100,\"output_tokens\":180}}}\n\n";
  }
  return out;
}

void throughput(Api api, std::size_t piece) {
  const std::string stream = recorded(api);
  const int rounds = piece < 100 ? 300 : 1000;
  // Framing and event reading only.
  auto t0 = Clock::now();
  std::size_t texts = 0;
  for (int r = 0; r < rounds; ++r) {
    SseFramer framer;
    std::vector<std::string> datas;
    for (std::size_t i = 0; i < stream.size(); i += piece) {
      datas.clear();
      framer.feed(std::string_view(stream).substr(i, piece), datas);
      for (const auto& d : datas) {
        auto j = parse_json(d);
        if (!j) continue;
        (void)read_usage(api, *j);
        texts += read_event(api, *j).kind == ApiEvent::Kind::Text;
      }
    }
  }
  const double framing = ms(Clock::now() - t0);
  // The whole reader, with the section parser after every text.
  provider::EventSink sink = [](provider::claude_cli::TranslateEvent) {};
  t0 = Clock::now();
  for (int r = 0; r < rounds; ++r) {
    StreamReader reader(api, Clock::now(), "m", sink);
    for (std::size_t i = 0; i < stream.size(); i += piece) reader.feed(std::string_view(stream).substr(i, piece));
    reader.finish();
  }
  const double whole = ms(Clock::now() - t0);
  const double mb = static_cast<double>(stream.size()) * rounds / 1e6;
  std::printf("%-9s %5zu-byte pieces: framing+events %7.1f MB/s, whole reader %7.1f MB/s (%zu bytes, %zu texts)\n",
              std::string(name(api)).c_str(), piece, mb / (framing / 1000), mb / (whole / 1000), stream.size(),
              texts / rounds);
}

struct Pct {
  double p50, p95;
};
Pct percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)]};
}

// Milliseconds from the call to the first delta of `n` translations.
std::vector<double> first_deltas(testing::AiServer& server, int n, bool fresh, std::optional<std::string> ca,
                                 bool prewarm) {
  Json answers = Json::array();
  for (int i = 0; i < n * (prewarm ? 2 : 1); ++i) {
    if (prewarm && i % 2 == 0) answers.push_back({{"status", 200}, {"body", "{\"data\":[]}"}});
    else answers.push_back({{"status", 200},
                            {"events", Json::array({text_event(Api::Anthropic, "<translation>x"),
                                                    Json{{"type", "message_stop"}}})}});
  }
  server.queue(answers);
  HttpApis::Origins origins;
  origins[static_cast<std::size_t>(Api::Anthropic)] = server.origin();
  net::Options options;
  options.extra_ca_file = ca;
  auto pooled = std::make_unique<HttpApis>(*net::Client::create(options), origins);
  prompt::TranslateRequest request;
  request.text = "こんにちは";
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    if (fresh) pooled = std::make_unique<HttpApis>(*net::Client::create(options), origins);
    if (prewarm) {
      pooled->prewarm(Api::Anthropic, "k");
      // The prewarm counts its connection once its answer was read to the end.
      while (pooled->client()->connects() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto [sender, receiver] = provider::cancel_channel();
    const auto t0 = Clock::now();
    double first = -1;
    pooled->translate(request, "m", "k", Api::Anthropic,
                      [&](provider::claude_cli::TranslateEvent e) {
                        if (first < 0 && std::holds_alternative<provider::claude_cli::Delta>(e)) first = ms(Clock::now() - t0);
                      },
                      std::move(receiver));
    out.push_back(first);
  }
  server.reset();
  return out;
}

// A self-signed certificate for localhost, made by openssl.
bool make_certificate(const std::string& cert, const std::string& key) {
  std::vector<std::string> args{"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                                "-keyout", key, "-out", cert};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "openssl", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  std::printf("-- stream reader (target >= 50 MB/s framing and events)\n");
  for (Api api : {Api::Anthropic, Api::OpenAI}) {
    for (std::size_t piece : {std::size_t{16}, std::size_t{4096}}) throughput(api, piece);
  }

  std::printf("-- request to first delta, stand-in on 127.0.0.1 (target pooled p50 <= 2 ms)\n");
  {
    testing::AiServer server;
    first_deltas(server, 5, false, std::nullopt, false);  // warm up the server
    auto pooled = percentiles(first_deltas(server, 200, false, std::nullopt, false));
    auto fresh = percentiles(first_deltas(server, 100, true, std::nullopt, false));
    std::printf("pooled: p50 %.2f ms, p95 %.2f ms\nfresh:  p50 %.2f ms, p95 %.2f ms\n", pooled.p50, pooled.p95,
                fresh.p50, fresh.p95);
  }

  const auto dir = std::filesystem::temp_directory_path() / ("http-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  if (make_certificate(cert, key)) {
    testing::AiServer server(testing::AiServer::Tls{cert, key});
    auto cold = percentiles(first_deltas(server, 30, true, cert, false));
    auto warm = percentiles(first_deltas(server, 30, true, cert, true));
    std::printf("TLS fresh client: cold p50 %.2f ms, prewarmed p50 %.2f ms, prewarmed/cold %.2f\n", cold.p50, warm.p50,
                warm.p50 / cold.p50);
  } else {
    std::printf("TLS: openssl could not make a certificate; skipped\n");
  }
  std::filesystem::remove_all(dir);
}
