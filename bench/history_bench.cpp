// Figures of the history store on a large history: the thread context the
// popup reads, the glossary choice for one request, the commands the
// windows run on the main thread, Japanese readings against a bare analyser
// parse, and how long retention holds the store.
#include <mecab.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include <unistd.h>

#include "history/commands.hpp"
#include "history/data.hpp"
#include "history/glossary.hpp"
#include "history/writing.hpp"
#include "history/history.hpp"
#include "history/reading.hpp"
#include "shell/settings.hpp"
#include "history/team_glossary.hpp"

using namespace sorvane;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
  double p50_us, p95_us, p99_us, max_us;
};

Figures figures_of(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * static_cast<double>(us.size())))]; };
  return {at(0.5), at(0.95), at(0.99), us.back()};
}

Figures measure(int rounds, const std::function<void(int)>& fn) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    fn(i);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return figures_of(std::move(us));
}

void print(const char* what, const Figures& f, double target_us) {
  fmt::print("{:<58} p50 {:8.1f} us   p99 {:8.1f} us   max {:8.1f} us   (target p99 <= {:.0f} us: {})\n", what,
             f.p50_us, f.p99_us, f.max_us, target_us, f.p99_us <= target_us ? "met" : "MISSED");
}

// Commands that run on the main thread: the p95 is what a window waits for.
void print_p95(const char* what, const Figures& f, double target_us) {
  fmt::print("{:<58} p50 {:8.1f} us   p95 {:8.1f} us   max {:8.1f} us   (target p95 <= {:.0f} us: {})\n", what,
             f.p50_us, f.p95_us, f.max_us, target_us, f.p95_us <= target_us ? "met" : "MISSED");
}

void check(bool ok, const char* what) {
  if (!ok) {
    fmt::print(stderr, "failed: {}\n", what);
    std::exit(1);
  }
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("sorvane-history-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  auto opened = history::History::open(dir / "history.db");
  check(opened.has_value(), "open");
  auto& h = **opened;

  // 200,000 messages in 500 threads of 50 conversations, active over the last 10 days.
  constexpr int kConversations = 50, kThreads = 500, kMessages = 200'000;
  const std::int64_t now = history::now_ms();
  const std::int64_t span = 10LL * 86'400'000;
  auto t0 = Clock::now();
  h.with_connection([&](history::db::Connection& c) {
    check(c.exec("BEGIN").has_value(), "begin");
    for (int i = 1; i <= kConversations; ++i) {
      auto st = c.prepare("INSERT INTO conversations (id, app, workspace, name, last_active) VALUES (?1, 'slack', 'w', ?2, ?3)");
      check(st && st->bind_all(std::int64_t{i}, fmt::format("channel-{}", i), now).run().has_value(), "conv");
    }
    for (int i = 1; i <= kThreads; ++i) {
      auto th = c.cached(
          "INSERT INTO threads (id, conversation_id, title, created_at, last_active) VALUES (?1, ?2, ?3, ?4, ?4)");
      check(th && th->bind_all(std::int64_t{i}, std::int64_t{(i - 1) % kConversations + 1},
                               fmt::format("thread {}", i), now - span + i * (span / kThreads))
                      .run()
                      .has_value(),
            "thread");
    }
    const std::string source = "明日の会議の資料を確認して、問題があれば連絡してください。";
    const std::string result = "Vui lòng kiểm tra tài liệu cho cuộc họp ngày mai và liên hệ nếu có vấn đề.";
    for (int i = 0; i < kMessages; ++i) {
      auto st = c.cached(
          "INSERT INTO messages (thread_id, direction, source, result, created_at, mine) VALUES (?1, 'ja_vi', ?2, ?3, ?4, 0)");
      check(st && st->bind_all(std::int64_t{i % kThreads + 1}, source, result, now - span + i * (span / kMessages))
                      .run()
                      .has_value(),
            "message");
    }
    check(c.exec("COMMIT").has_value(), "commit");
  });
  fmt::print("seeded {} messages in {} threads in {:.1f} s\n", kMessages, kThreads,
             std::chrono::duration<double>(Clock::now() - t0).count());

  // Thread context as the popup asks: 8 threads of the last 14 days, 4 messages of each.
  std::mt19937 rng(7);
  std::size_t seen = 0;
  auto context = measure(3000, [&](int) {
    const std::int64_t conv = static_cast<std::int64_t>(rng() % kConversations) + 1;
    auto threads = h.recent_threads(conv, now - 14LL * 86'400'000, 8);
    for (const auto& t : *threads) seen += h.recent_messages(t.id, 4)->size();
  });
  check(seen > 0, "context read nothing");
  print("thread context (8 threads x 4 messages)", context, 1000);
  auto last12 = measure(3000, [&](int i) { (void)h.recent_messages(i % kThreads + 1, 12); });
  print("recent messages of one thread (12)", last12, 1000);

  // glossary_for with 5,000 personal terms.
  for (int i = 0; i < 5000; ++i) {
    check(h.add_glossary_term(fmt::format("用語{}", i), fmt::format("thuật ngữ {}", i), "",
                              i % 10 == 0 ? history::TermKind::Person : history::TermKind::Term)
              .has_value(),
          "term");
  }
  {
    std::ofstream(dir / "settings.json") << "{}";
  }
  auto settings = settings::SettingsStore::load(dir / "settings.json");
  team_glossary::TeamGlossaryCache team;
  const std::string text = "用語42 の件で、明日の会議までに資料をまとめておいてください。thuật ngữ 4999 も確認お願いします。";
  const std::vector<prompt::ThreadMessage> thread = {{"先週の議事録を共有します。", true},
                                                     {"Cảm ơn, tôi sẽ xem.", false},
                                                     {"用語7 についても話しましょう。", true},
                                                     {"Được.", false}};
  std::size_t chosen = 0;
  auto glossary = measure(2000, [&](int) {
    auto c = history::glossary_for(*settings, team, h, text, thread, "channel-1");
    chosen += c.terms.size() + c.people.size();
  });
  check(chosen > 0, "glossary chose nothing");
  print("glossary_for with 5,000 terms", glossary, 1000);

  // Main-thread history commands at 5,000 terms and 200,000 messages, each
  // with the answer turned into the text the page receives.
  constexpr double kMainTarget = 8000;
  auto id = h.add_glossary_term("編集", "sửa", "", history::TermKind::Term);
  check(id.has_value(), "edit term");
  print_p95("glossary_list (answer as text)", measure(300, [&](int) {
              auto j = history::glossary_list(h);
              check(j.has_value() && !j->dump().empty(), "glossary_list");
            }),
            kMainTarget);
  print_p95("glossary_update, then glossary_for", measure(300, [&](int i) {
              check(history::glossary_update(h, *settings, *id, "編集", "sửa", fmt::format("note {}", i)).has_value(),
                    "update");
              auto c = history::glossary_for(*settings, team, h, text, thread, "channel-1");
              chosen += c.terms.size();
            }),
            kMainTarget);
  print_p95("glossary_add + glossary_delete", measure(300, [&](int i) {
              auto added = history::glossary_add(h, *settings, fmt::format("追加{}", i), "thêm", "", history::TermKind::Term);
              check(added.has_value() && history::glossary_delete(h, added->get<std::int64_t>()).has_value(), "add");
            }),
            kMainTarget);
  print_p95("glossary_team (no file)", measure(300, [&](int) { (void)team_glossary::glossary_team(*settings, team).dump(); }),
            kMainTarget);
  print_p95("writing_stats (30 days)", measure(300, [&](int) {
              check(history::writing_stats(h, 30).has_value(), "writing_stats");
            }),
            kMainTarget);
  print_p95("writing_advice_get", measure(300, [&](int) {
              check(history::writing_advice_get(h, lang::Lang::Ja).has_value(), "advice");
            }),
            kMainTarget);
  print_p95("conversation_keigo_set", measure(300, [&](int i) {
              check(history::conversation_keigo_set(h, i % kConversations + 1, prompt::Keigo::Polite).has_value(),
                    "keigo");
            }),
            kMainTarget);

  // Readings of a 46-character message against a bare parse of it.
  const std::string message = "明日の午後三時から第二会議室で新製品の打ち合わせを行いますので、資料の事前準備をお願いします";
  fmt::print("message length: {} characters\n", [&] {
    std::size_t n = 0;
    for (unsigned char ch : message) n += (ch & 0xC0) != 0x80;
    return n;
  }());
  check(reading::segmenter().available(), "dictionary");
  (void)reading::read(message);
  const std::string args = "-r /dev/null -d " + reading::dictionary_dirs()[0].string();
  MeCab::Model* model = MeCab::createModel(args.c_str());
  check(model != nullptr, "model");
  MeCab::Tagger* tagger = model->createTagger();
  // The two are measured in turns, so that both see the same load of the machine.
  auto bare_once = [&] {
    MeCab::Lattice* lattice = model->createLattice();
    lattice->set_sentence(message.c_str());
    tagger->parse(lattice);
    std::size_t n = 0;
    for (const MeCab::Node* node = lattice->bos_node(); node; node = node->next) n += node->length;
    check(n > 0, "parse");
    delete lattice;
  };
  auto read_once = [&] { check(!reading::read(message).kana.empty(), "read"); };
  std::vector<std::function<void()>> turns = {bare_once, read_once};
  std::vector<double> bare_us, read_us;
  for (int i = 0; i < 10000; ++i) {
    auto t0 = Clock::now();
    turns[i % 2]();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    (i % 2 ? read_us : bare_us).push_back(us);
  }
  const Figures bare = figures_of(bare_us), readings = figures_of(read_us);
  print("bare analyser parse of the message", bare, 1e9);
  print("reading::read of the message", readings, 1e9);
  fmt::print("readings / bare parse (p50): {:.2f}x   (target <= 1.5x: {})\n", readings.p50_us / bare.p50_us,
             readings.p50_us <= 1.5 * bare.p50_us ? "met" : "MISSED");
  delete tagger;
  delete model;

  // Retention deleting the older half of the messages, while a window reads
  // the history every millisecond: the longest wait of a read is the longest
  // time the deletion held the store.
  {
    std::atomic<bool> done{false};
    std::vector<double> waits;
    std::int64_t deleted = 0;
    auto r0 = Clock::now();
    std::thread retention([&] {
      auto n = h.delete_before(now - span / 2);
      check(n.has_value(), "retention");
      deleted = *n;
      done = true;
    });
    while (!done) {
      auto t = Clock::now();
      (void)h.recent_messages(1, 4);
      waits.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    retention.join();
    const double total_ms = std::chrono::duration<double, std::milli>(Clock::now() - r0).count();
    std::sort(waits.begin(), waits.end());
    const double longest = waits.empty() ? 0 : waits.back() / 1000;
    const double p99 = waits.empty() ? 0 : waits[waits.size() * 99 / 100] / 1000;
    fmt::print("retention: deleted {} of {} messages in {:.0f} ms; reads meanwhile: p99 {:.1f} ms, longest {:.1f} ms "
               "(target longest <= 50 ms: {})\n",
               deleted, kMessages, total_ms, p99, longest, longest <= 50 ? "met" : "MISSED");
  }

  opened->reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
