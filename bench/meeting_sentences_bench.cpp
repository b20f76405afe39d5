// `meeting_sentences` for a long meeting (6,000 sentences, by default, in a
// store that holds other meetings too), step by step as the command answers:
// the rows read from the database, and read again as a followed meeting is
// (after a new sentence and its translation, whose filing is timed too), the
// JSON value, its text as the bridge writes it, and freeing the value; then
// the whole command through the dispatcher on a followed meeting, with the
// part that runs on the calling (main) thread apart from the answer's arrival.
//     build/bench/meeting_sentences_bench [sentences] [rounds]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "framework/app.hpp"
#include "history/db.hpp"
#include "history/history.hpp"

using namespace sorvane;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Figures {
  std::vector<double> ms;
  void add(double v) { ms.push_back(v); }
  double at(double q) {
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  }
};

void print(const char* what, Figures f) {
  fmt::print("  {:<56} p50 {:7.2f} ms   p95 {:7.2f} ms\n", what, f.at(0.5), f.at(0.95));
}

}  // namespace

int main(int argc, char** argv) {
  const int sentences = argc > 1 ? std::atoi(argv[1]) : 6000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 40;
  const auto dir = std::filesystem::temp_directory_path() /
                   fmt::format("sorvane-meeting-sentences-bench-{}", std::random_device{}());
  std::filesystem::create_directories(dir);
  auto history = *history::History::open(dir / "history.db");
  // An older meeting of 20,000 sentences, then the long one: 60% Japanese, most translated.
  const auto old = *history->meeting_start("soniox");
  const auto id = *history->meeting_start("soniox");
  history->with_connection([&](history::db::Connection& c) {
    (void)c.exec(fmt::format("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 20000) "
                             "INSERT INTO meeting_sentences (meeting_id, start_ms, end_ms, lang, source, translation) "
                             "SELECT {}, x * 1800, x * 1800 + 1500, 'ja', '以前の会議の文です ' || x, 'câu cũ ' || x FROM n",
                             old)
                     .c_str());
    (void)c.exec(fmt::format(
                     "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < {0}) "
                     "INSERT INTO meeting_sentences (meeting_id, start_ms, end_ms, lang, source, translation) "
                     "SELECT {1}, x * 1800, x * 1800 + 1500, CASE WHEN x % 5 < 3 THEN 'ja' ELSE 'en' END, "
                     "CASE WHEN x % 5 < 3 THEN '来週の打ち合わせの資料を金曜日までに共有していただけますか ' || x "
                     "ELSE 'Could you share the slides after the call? ' || x END, "
                     "CASE WHEN x % 5 < 3 THEN 'Anh có thể chia sẻ tài liệu cho cuộc họp tuần sau trước thứ Sáu không? ' "
                     "|| x END FROM n",
                     sentences, id)
                     .c_str());
    return 0;
  });

  Figures query, add, translate, cached, build, text, freed, whole, main_part;
  std::size_t size = 0;
  for (int i = 0; i < rounds; ++i) {
    // Another meeting read in between: this one's rows come from the database.
    (void)history->meeting_sentences(old);
    auto t = Clock::now();
    auto rows = *history->meeting_sentences(id);
    query.add(ms_since(t));
    // A new sentence and its translation, as the listener files them, then
    // the followed meeting read again.
    t = Clock::now();
    const auto added = *history->sentence_add(id, (sentences + i) * 1800, (sentences + i) * 1800 + 1500, "ja",
                                              "その件については社内で確認してからご連絡します");
    add.add(ms_since(t));
    t = Clock::now();
    (void)history->sentence_translated(added, "Về việc đó, tôi sẽ xác nhận trong công ty rồi liên lạc lại.", "soniox");
    translate.add(ms_since(t));
    t = Clock::now();
    rows = *history->meeting_sentences(id);
    cached.add(ms_since(t));
    t = Clock::now();
    auto value = std::make_unique<Json>(history::meetings::sentences_json(*rows));
    build.add(ms_since(t));
    t = Clock::now();
    const std::string written = value->dump(-1, ' ', false, Json::error_handler_t::replace);
    text.add(ms_since(t));
    size = written.size();
    t = Clock::now();
    value.reset();
    freed.add(ms_since(t));
  }

  auto& app = framework::App::instance();
  app.states().manage(history);
  for (int i = 0; i < rounds; ++i) {
    (void)history->sentence_add(id, (sentences + rounds + i) * 1800, (sentences + rounds + i) * 1800 + 1500, "en",
                                "Thanks, that makes sense to me.");
    framework::Invocation inv;
    inv.command = "meeting_sentences";
    inv.window = "main";
    inv.args = Json{{"id", id}};
    std::promise<std::size_t> answered;
    inv.resolve = [&answered](const std::expected<Json, std::string>& result) {
      // The bridge writes the answer's text where the answer is given.
      answered.set_value(result ? result->dump(-1, ' ', false, Json::error_handler_t::replace).size() : 0);
    };
    const auto t = Clock::now();
    app::dispatch(app, inv);
    main_part.add(ms_since(t));
    if (answered.get_future().get() == 0) {
      fmt::print(stderr, "the command failed\n");
      return 1;
    }
    whole.add(ms_since(t));
  }

  fmt::print("meeting_sentences, {} sentences ({:.2f} MB of JSON), {} rounds:\n", sentences, size / 1e6, rounds);
  print("the rows read from the database", query);
  print("a new sentence filed (beside a followed meeting)", add);
  print("its translation filed", translate);
  print("the followed meeting's rows read again", cached);
  print("the JSON value of the rows", build);
  print("its text, as the bridge writes it", text);
  print("freeing the value", freed);
  print("the command, followed meeting: on the calling thread", main_part);
  print("the command, followed meeting: to its answer's text", whole);
  std::filesystem::remove_all(dir);
  return 0;
}
