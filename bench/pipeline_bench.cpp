// Figures of the translation pipeline:
//  - overhead from the translate call to the route receiving its request, with
//    a history of 200,000 messages and a seeded glossary;
//  - the section parser's throughput on whole answers and on streamed pieces.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "framework/logging.hpp"
#include "history/glossary.hpp"
#include "history/history.hpp"
#include "pipeline/prompt.hpp"
#include "provider/router.hpp"
#include "provider/stream_parser.hpp"
#include "shell/settings.hpp"
#include "history/team_glossary.hpp"
#include "pipeline/translate.hpp"

using namespace sorvane;
using Clock = std::chrono::steady_clock;
namespace cc = provider::claude_cli;

namespace {

constexpr int kMessages = 200'000;
constexpr int kMessagesPerThread = 20;
constexpr int kTerms = 2'000;
constexpr int kPeople = 200;
constexpr int kRuns = 300;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Stops the clock when the request reaches the route.
class ClockedClaude : public provider::ClaudeRunner {
 public:
  Clock::time_point reached;
  std::size_t message_bytes = 0;
  void translate(const prompt::TranslateRequest& request, const provider::EventSink&, std::uint64_t,
                 const std::optional<std::string>&) override {
    reached = Clock::now();
    message_bytes = prompt::user_message(request).size();
  }
  void cancel(std::uint64_t) override {}
};

void seed(const std::filesystem::path& db) {
  sqlite3* conn = nullptr;
  sqlite3_open(db.c_str(), &conn);
  sqlite3_exec(conn, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_exec(conn, "INSERT INTO conversations (app, org, workspace, name, last_active) VALUES ('slack','','Acme','general',0)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* thread = nullptr;
  sqlite3_stmt* message = nullptr;
  sqlite3_prepare_v2(conn, "INSERT INTO threads (conversation_id, title, created_at, last_active) VALUES (1, ?1, ?2, ?2)",
                     -1, &thread, nullptr);
  sqlite3_prepare_v2(conn,
                     "INSERT INTO messages (thread_id, direction, source, result, back, model, prompt_version, "
                     "total_ms, created_at, mine) VALUES (?1, ?2, ?3, ?4, '', 'sonnet', 18, 900, ?5, ?6)",
                     -1, &message, nullptr);
  std::mt19937 rng(7);
  const char* directions[] = {"ja_vi", "vi_ja", "review_vi", "review_ja", "en_vi"};
  std::int64_t thread_id = 0;
  for (int i = 0; i < kMessages; ++i) {
    if (i % kMessagesPerThread == 0) {
      const std::string title = "thread " + std::to_string(i / kMessagesPerThread);
      sqlite3_bind_text(thread, 1, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(thread, 2, i);
      sqlite3_step(thread);
      sqlite3_reset(thread);
      thread_id = sqlite3_last_insert_rowid(conn);
    }
    const std::string source = "本日の件について確認させてください。チケット#" + std::to_string(rng() % 10000) +
                               " の仕様をもう一度見直していただけますか。" + std::string(rng() % 200, 'x');
    const std::string result = "Cho em hỏi lại về việc hôm nay, anh xem lại đặc tả ticket giúp em được không ạ.";
    sqlite3_bind_int64(message, 1, thread_id);
    sqlite3_bind_text(message, 2, directions[i % 5], -1, SQLITE_STATIC);
    sqlite3_bind_text(message, 3, source.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(message, 4, result.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(message, 5, i);
    sqlite3_bind_int(message, 6, i % 2);
    sqlite3_step(message);
    sqlite3_reset(message);
  }
  sqlite3_finalize(thread);
  sqlite3_finalize(message);
  sqlite3_stmt* term = nullptr;
  sqlite3_prepare_v2(conn, "INSERT INTO glossary_terms (ja, vi, note, created_at, kind) VALUES (?1, ?2, ?3, ?4, ?5)", -1,
                     &term, nullptr);
  for (int i = 0; i < kTerms + kPeople; ++i) {
    const bool person = i >= kTerms;
    const std::string ja = (person ? "田中" : "用語") + std::to_string(i);
    const std::string vi = (person ? "Tanaka " : "thuật ngữ ") + std::to_string(i);
    sqlite3_bind_text(term, 1, ja.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(term, 2, vi.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(term, 3, person ? "khách hàng, dùng kính ngữ" : "", -1, SQLITE_STATIC);
    sqlite3_bind_int64(term, 4, i);
    sqlite3_bind_text(term, 5, person ? "person" : "term", -1, SQLITE_STATIC);
    sqlite3_step(term);
    sqlite3_reset(term);
  }
  sqlite3_finalize(term);
  sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(conn);
}

void overhead() {
  const auto dir = std::filesystem::temp_directory_path() / ("pipeline-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "settings.json") << R"({"language":"vi"})";
  auto settings = settings::SettingsStore::load(dir / "settings.json");
  {
    auto created = history::History::open(dir / "history.db");  // creates the schema
    if (!created) {
      std::fprintf(stderr, "cannot open the history: %s\n", created.error().message.c_str());
      return;
    }
  }
  const auto seed_start = Clock::now();
  seed(dir / "history.db");
  auto history = *history::History::open(dir / "history.db");
  std::printf("seeded %d messages, %d terms, %d people in %.0f ms\n", kMessages, kTerms, kPeople,
              ms(Clock::now() - seed_start));

  team_glossary::TeamGlossaryCache team;
  auto claude = std::make_shared<ClockedClaude>();
  auto router = *provider::Router::create(claude, dir / "codex-workdir");
  translate::Services services{*history,
                               *settings,
                               *router,
                               [&](std::string_view text, std::span<const prompt::ThreadMessage> thread,
                                   std::string_view conversation) {
                                 return history::glossary_for(*settings, team, *history, text, thread, conversation);
                               },
                               [](const std::optional<prompt::AiChoice>&) {
                                 return std::vector<provider::Route>{provider::ClaudeRoute{}};
                               },
                               {},
                               {}};
  const std::int64_t threads = kMessages / kMessagesPerThread;
  std::mt19937 rng(11);
  std::vector<double> samples;
  std::size_t bytes = 0;
  for (int i = 0; i < kRuns + 20; ++i) {
    prompt::TranslateRequest request;
    request.direction = prompt::Direction::JaVi;
    request.text = "田中" + std::to_string(kTerms + 5) + "さん、用語" + std::to_string(i % kTerms) +
                   "の件ですが、本日中にご確認いただけますでしょうか。";
    request.keigo = prompt::Keigo::Polite;
    request.conversation_id = 1;
    request.thread_id = 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(threads));
    const auto start = Clock::now();
    translate::run_translate(services, router->next_request_id(), request, [](const nlohmann::ordered_json&) {});
    if (i >= 20) samples.push_back(ms(claude->reached - start));
    bytes = claude->message_bytes;
  }
  std::printf("translate call -> route receives request (%d runs): p50 %.3f ms, p95 %.3f ms, max %.3f ms "
              "(target p50 <= 5 ms); user message %zu bytes\n",
              kRuns, percentile(samples, 0.5), percentile(samples, 0.95), percentile(samples, 1.0), bytes);
  history.reset();
  std::filesystem::remove_all(dir);
}

std::string make_answer(std::size_t half) {
  std::string answer = "<translation>";
  while (answer.size() < half) answer += "Cho em hỏi lại về việc hôm nay, anh xem lại đặc tả giúp em được không ạ. ";
  answer += "</translation>\n<back_translation>";
  while (answer.size() < 2 * half) answer += "本日の件について確認させてください。仕様をもう一度見直していただけますか。";
  answer += "</back_translation>";
  return answer;
}

void parser(const std::string& answer) {

  // Whole answers.
  {
    std::size_t total = 0;
    std::size_t sink = 0;
    const auto start = Clock::now();
    while (ms(Clock::now() - start) < 500) {
      for (int i = 0; i < 100; ++i) {
        sink += provider::stream_parser::parse(answer).translation.size();
        total += answer.size();
      }
    }
    const double secs = ms(Clock::now() - start) / 1000.0;
    std::printf("parse, whole %zu-byte answers: %.0f MB/s (%zu)\n", answer.size(),
                static_cast<double>(total) / secs / 1e6, sink % 10);
  }
  // Streamed in pieces, re-parsed on every piece as the providers do.
  for (std::size_t piece : {16u, 64u, 256u}) {
    std::size_t streamed = 0;
    std::size_t sink = 0;
    const auto start = Clock::now();
    while (ms(Clock::now() - start) < 500) {
      provider::stream_parser::StreamParser p;
      for (std::size_t at = 0; at < answer.size(); at += piece) {
        sink += p.push(std::string_view(answer).substr(at, piece)).translation.size();
      }
      streamed += answer.size();
    }
    const double secs = ms(Clock::now() - start) / 1000.0;
    std::printf("StreamParser, %zu-byte answer in %zu-byte pieces: %.1f MB/s of streamed text (target >= 50) (%zu)\n",
                answer.size(), piece, static_cast<double>(streamed) / secs / 1e6, sink % 10);
  }
}

}  // namespace

int main() {
  framework::logging::logger("sorvane_lib")->set_level(spdlog::level::warn);
  framework::logging::logger("sorvane_lib::provider")->set_level(spdlog::level::warn);
  parser(make_answer(300));   // a chat message and its reading
  parser(make_answer(3000));  // a long document
  overhead();
  return 0;
}
