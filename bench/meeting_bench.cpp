// Listener line to "meeting" event: decoding and heard handling, with the
// meeting's sentences filed into a history that already holds 200,000; then
// partials per second and the process's memory over a long run of them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "history/db.hpp"
#include "history/history.hpp"
#include "framework/logging.hpp"
#include "meetings/meeting.hpp"

using namespace sorvane;
using Clock = std::chrono::steady_clock;

namespace {

long rss_kb() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class NoClock : public meeting::Clock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  void after(Duration, std::function<void()>) override {}
  void stop() override {}
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main() {
  // The per-sentence info lines would time the terminal, not the meeting.
  framework::logging::logger("sorvane_lib::meeting")->set_level(spdlog::level::warn);
  const auto dir = std::filesystem::temp_directory_path() / ("sorvane-meeting-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  auto history = *history::History::open(dir / "history.db");
  const auto old = *history->meeting_start("soniox");
  history->with_connection([&](history::db::Connection& c) {
    (void)c.exec(("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 200000) "
                  "INSERT INTO meeting_sentences (meeting_id, start_ms, end_ms, lang, source) "
                  "SELECT " + std::to_string(old) + ", x * 1000, x * 1000 + 900, 'ja', 'これは以前の会議の文です ' || x FROM n")
                     .c_str());
    return 0;
  });

  std::size_t events = 0;
  meeting::Services s;
  s.emit = [&](const meeting::Json& j) { events += j.size(); };
  s.settings = [] { return nlohmann::json{{"meetingSubtitles", true}}; };
  s.language = [] { return lang::Lang::Vi; };
  s.secret = [](std::string_view, std::stop_token) { return std::optional<std::string>(); };
  s.post = [](std::string_view, const nlohmann::json&, std::stop_token) -> std::expected<nlohmann::json, cloud::CloudError> {
    return nlohmann::json::object();
  };
  s.history = history;
  s.spawn = [](std::function<void()> fn) { fn(); };
  s.clock = std::make_shared<NoClock>();
  auto m = std::make_shared<meeting::Meetings>(std::move(s));
  const auto id = *history->meeting_start("soniox");
  m->update([&](meeting::MeetingState& st) {
    st.running = true;
    st.meeting_id = id;
  });
  auto queue = std::make_shared<meeting::PendingQueue>();
  auto sender = std::make_shared<const meeting::Sender>(queue);

  auto run = [&](const std::string& line) {
    auto h = meeting::decode(line);
    if (h) m->on_heard(id, *h, sender);
  };

  // Final sentences: line to event, filed in the 200,000-sentence history.
  std::vector<double> finals;
  for (int i = 0; i < 2000; ++i) {
    const std::string line = R"({"type":"final","seq":)" + std::to_string(i) +
                             R"(,"text":"はい、わかりました。次の議題に進みましょう","lang":"ja","start":1.5,"end":3.25})";
    const auto t0 = Clock::now();
    run(line);
    finals.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::printf("final line -> event (history of 200,000 sentences): p50 %.3f ms, p99 %.3f ms\n", percentile(finals, 0.5),
              percentile(finals, 0.99));

  // Partials: throughput and memory over a long run.
  std::vector<double> partials;
  const long rss_before = rss_kb();
  const auto start = Clock::now();
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    const std::string line = R"({"type":"partial","text":"次の議題に進み )" + std::to_string(i) + R"("})";
    const auto t0 = Clock::now();
    run(line);
    if (i % 100 == 0) partials.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  const long rss_after = rss_kb();
  std::printf("partial line -> event: p50 %.4f ms, %.0f partials/s over %d\n", percentile(partials, 0.5), n / secs, n);
  std::printf("resident memory: %ld KiB before the partials, %ld KiB after (%+ld KiB)\n", rss_before, rss_after,
              rss_after - rss_before);
  std::printf("(%zu event keys emitted)\n", events);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
