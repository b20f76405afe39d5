#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/files.hpp"
#include "scoped_env.hpp"
#include "telemetry/counting.hpp"
#include "telemetry_testing.hpp"
#include "telemetry/sender.hpp"
#include "telemetry/store.hpp"

namespace sorvane::telemetry {
namespace {

namespace fs = std::filesystem;
using sorvane::testing::event;
using namespace std::chrono_literals;

// A clock the test moves by hand; the local time is UTC.
struct TestClock {
  std::shared_ptr<std::chrono::system_clock::time_point> at =
      std::make_shared<std::chrono::system_clock::time_point>(std::chrono::sys_days{std::chrono::year{2026} / 1 / 31} +
                                                              8h + 5min + 9s);
  Clock clock() const {
    Clock c;
    c.now = [at = at] { return *at; };
    c.local = [](std::time_t t) {
      std::tm tm{};
      gmtime_r(&t, &tm);
      return tm;
    };
    return c;
  }
};

struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("sorvane-telemetry-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  TestClock clock;
  std::shared_ptr<bool> allowed = std::make_shared<bool>(true);
  Fixture() { fs::create_directories(dir); }
  ~Fixture() { fs::remove_all(dir); }
  Services services() const {
    Services s;
    s.env.clock = clock.clock();
    s.env.enabled = [a = allowed] { return *a; };
    return s;
  }
  std::shared_ptr<Telemetry> load() { return *telemetry::load(dir, services(), "http://127.0.0.1:9"); }
  std::string file() const { return *framework::files::read_all(dir / "telemetry.json"); }
};

TEST(UsageFile, ReadsStrictlyAndWritesInDeclaredOrder) {
  struct Row {
    std::string text;
    bool readable;
  };
  const Row rows[] = {
      {"{}", true},
      {R"({"install_id":"x","extra":1,"day":{"date":"2026-01-31","more":[1],"latency":{"a":{"answers":1,"x":2}}}})", true},
      {R"({"install_id":"x","install_id":"y"})", false},
      {R"({"day":{"date":"a","date":"b"}})", false},
      {R"({"queue":[{"type":"error","k":1,"k":2}]})", false},
      {R"({"install_sent":"yes"})", false},
      {R"({"day":{"minutes":[1440000]}})", false},
      {R"({"day":{"translations":-1}})", false},
      {R"({"day":{"latency":{"a":{"answers":4294967296}}}})", false},
      {R"({"install_id":"x")", false},
      {"\xff\xfe{}", false},
      {"[]", false},
      {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(read_saved(row.text).has_value(), row.readable) << row.text;

  Saved s;
  s.install_id = "id";
  s.steps = {"ready", "connect"};
  s.queue.push_back(Json::parse(R"({"z":1,"a":2})"));
  s.day.date = "2026-01-31";
  s.day.minutes = {5, 1};
  s.day.latency["claude"].total_ms = {3};
  EXPECT_EQ(write_saved(s),
            R"({"install_id":"id","install_sent":false,"steps":["connect","ready"],"queue":[{"a":2,"z":1}],)"
            R"("day":{"date":"2026-01-31","translations":0,"reviews":0,"readings":0,"replies":0,"copies":0,)"
            R"("errors":0,"minutes":[1,5],"latency":{"claude":{"answers":0,"first_token_ms":[],"total_ms":[3]}},)"
            R"("unsent":false}})");
  EXPECT_EQ(read_saved(write_saved(s)), s);
}

TEST(UsageFile, StartRepairsAnUnreadableFileWithAFreshId) {
  Fixture f;
  for (const std::string bad : {"{\"install_id\":", "{\"install_id\":\"\"}", "not json"}) {
    std::ofstream(f.dir / "telemetry.json") << bad;
    auto t = f.load();
    EXPECT_EQ(t->saved.install_id.size(), 36u);
    EXPECT_EQ(t->saved.install_id[14], '4');
    auto again = read_saved(f.file());
    ASSERT_TRUE(again) << bad;
    EXPECT_EQ(again->install_id, t->saved.install_id);
  }
  // A folder where the file should be: no crash, the save only logs.
  fs::remove(f.dir / "telemetry.json");
  fs::create_directory(f.dir / "telemetry.json");
  EXPECT_EQ(f.load()->saved.install_id.size(), 36u);
}

TEST(Percentile, NearestRank) {
  struct Row {
    std::vector<std::uint64_t> values;
    unsigned p;
    std::optional<std::uint64_t> out;
  };
  std::vector<std::uint64_t> ten, twenty, hundred;
  for (std::uint64_t i = 1; i <= 100; ++i) {
    if (i <= 10) ten.push_back(i);
    if (i <= 20) twenty.push_back(i);
    hundred.push_back(i);
  }
  const Row rows[] = {{{}, 50, std::nullopt}, {{7}, 50, 7},      {{7}, 95, 7},      {{300, 100}, 50, 100},
                      {{300, 100}, 95, 300}, {ten, 50, 5},      {ten, 95, 10},     {twenty, 50, 10},
                      {twenty, 95, 19},      {hundred, 50, 50}, {hundred, 95, 95}, {ten, 0, 1}};
  for (const auto& r : rows) EXPECT_EQ(percentile(r.values, r.p), r.out) << r.values.size() << " " << r.p;
}

TEST(DaySummary, EventTable) {
  Day empty;
  empty.date = "2026-01-30";
  auto e = Json(empty.event("2026-01-31T08:05:09Z"));
  EXPECT_EQ(e.dump(),
            R"({"activeMinutes":0,"at":"2026-01-31T08:05:09Z","copies":0,"day":"2026-01-30","latency":[],)"
            R"("provider":null,"readings":0,"replies":0,"reviews":0,"totalP50":null,"totalP95":null,)"
            R"("translations":0,"ttftP50":null,"ttftP95":null,"type":"active_day"})");

  Day d;
  d.date = "2026-01-30";
  d.minutes = {1, 2};
  d.translations = 3;
  d.latency["claude"] = {3, {100}, {300, 100, 200}};
  d.latency["codex"] = {3, {}, {50}};
  e = Json(d.event("t"));
  EXPECT_EQ(e["provider"], "codex");  // a tie goes to the name that sorts last
  EXPECT_EQ(e["activeMinutes"], 2);
  EXPECT_EQ(e["ttftP50"], 100);
  EXPECT_EQ(e["totalP50"], 100);
  EXPECT_EQ(e["totalP95"], 300);
  EXPECT_EQ(e["latency"][0].dump(),
            R"({"answers":3,"provider":"claude","totalP50":200,"totalP95":300,"ttftP50":100,"ttftP95":100})");
  EXPECT_EQ(e["latency"][1]["ttftP50"], nullptr);
}

TEST(Counting, RollsTheDayOverAndQueuesOnlyUnsentUsedDays) {
  Fixture f;
  auto t = f.load();
  used(*t, UsageKind::Translation);  // first use: today's day, nothing queued
  EXPECT_EQ(t->saved.day.date, "2026-01-31");
  EXPECT_TRUE(t->saved.queue.empty());
  EXPECT_EQ(t->saved.day.minutes, std::set<std::uint16_t>{8 * 60 + 5});

  *f.clock.at += 24h;
  touch(*t);
  ASSERT_EQ(t->saved.queue.size(), 1u);
  EXPECT_EQ(t->saved.queue[0]["day"], "2026-01-31");
  EXPECT_EQ(t->saved.queue[0]["at"], "2026-02-01T08:05:09Z");
  EXPECT_EQ(t->saved.queue[0]["translations"], 1);
  EXPECT_EQ(t->saved.day.translations, 0u);

  // Sent (unsent false): dropped at roll-over. A date moving backwards also rolls.
  t->saved.day.unsent = false;
  *f.clock.at -= 48h;
  touch(*t);
  EXPECT_EQ(t->saved.queue.size(), 1u);
  EXPECT_EQ(t->saved.day.date, "2026-01-30");

  // A full queue keeps 300, the oldest dropped.
  t->saved.queue.assign(300, Json::object());
  t->saved.queue[0]["first"] = true;
  *f.clock.at += 24h;
  touch(*t);
  EXPECT_EQ(t->saved.queue.size(), 300u);
  EXPECT_FALSE(t->saved.queue[0].contains("first"));
  EXPECT_EQ(read_saved(f.file())->queue.size(), 300u);
}

TEST(Counting, GuardsCapsAndSettings) {
  Fixture f;
  // Before start nothing is counted and no file appears.
  used(UsageKind::Translation);
  error(Stage::Translate, event("cli", "x"));
  EXPECT_FALSE(fs::exists(f.dir / "telemetry.json"));
  EXPECT_EQ(telemetry_install_id(), std::nullopt);

  auto t = f.load();
  *f.allowed = false;
  used(*t, UsageKind::Review);
  error(*t, Stage::Translate, event("cli", "m"));
  onboarding(*t, "connect", std::nullopt);
  EXPECT_EQ(t->saved, *read_saved(f.file()));
  EXPECT_EQ(t->saved.day, Day{});
  EXPECT_TRUE(t->saved.steps.empty());
  *f.allowed = true;

  // Two touches in one minute write once.
  touch(*t);
  const auto written = fs::last_write_time(f.dir / "telemetry.json");
  fs::remove(f.dir / "telemetry.json");
  touch(*t);
  EXPECT_FALSE(fs::exists(f.dir / "telemetry.json"));
  (void)written;

  // 600 answers: 500 times kept, every answer counted; no first-token time adds none.
  for (int i = 0; i < 600; ++i) answered(*t, "claude", i % 2 ? std::optional<std::uint64_t>(5) : std::nullopt, 9);
  EXPECT_EQ(t->saved.day.latency["claude"].answers, 600u);
  EXPECT_EQ(t->saved.day.latency["claude"].total_ms.size(), 500u);
  EXPECT_EQ(t->saved.day.latency["claude"].first_token_ms.size(), 250u);

  // Errors: cancelled ignored, 50 a day, scrubbed and shortened code, tool version by provider.
  set_tool_version("claude", "2.1.0");
  error(*t, Stage::Translate, event("cancelled", "stop"));
  EXPECT_TRUE(t->saved.queue.empty());
  error(*t, Stage::Login, ErrorEvent{.waited_ms = 12, .kind = "cli", .message = "  /home/ann/x " + std::string(400, 'a'),
                                     .provider = "claude", .model = "sonnet", .warm = true});
  auto e = t->saved.queue.back();
  EXPECT_EQ(e["stage"], "login");
  EXPECT_EQ(e["toolVersion"], "2.1.0");
  EXPECT_EQ(e["waitedMs"], 12);
  EXPECT_EQ(e["warm"], true);
  EXPECT_TRUE(e["code"].get<std::string>().starts_with("/home/<user>/x aaa"));
  EXPECT_EQ(e["code"].get<std::string>().size(), 299u + 3u);  // 299 ASCII characters and "…"
  error(*t, Stage::Other, event("x", "m"));
  e = t->saved.queue.back();
  EXPECT_EQ(e["provider"], nullptr);
  EXPECT_EQ(e["model"], nullptr);
  EXPECT_EQ(e["toolVersion"], nullptr);
  EXPECT_EQ(e["warm"], nullptr);
  for (int i = 0; i < 60; ++i) error(*t, Stage::Other, event("x", "m"));
  EXPECT_EQ(t->saved.day.errors, 50u);
  EXPECT_EQ(t->saved.queue.size(), 50u);
  set_tool_version("claude", std::nullopt);
  EXPECT_EQ(tool_version("claude"), std::nullopt);
}

TEST(Counting, OnboardingStepsOnce) {
  Fixture f;
  auto t = f.load();
  onboarding(*t, "connect", "claude");
  onboarding(*t, "connect", "codex");
  onboarding(*t, "later", std::nullopt);
  ASSERT_EQ(t->saved.queue.size(), 1u);
  EXPECT_EQ(t->saved.queue[0]["choice"], "claude");
  EXPECT_EQ(t->saved.queue[0]["step"], "connect");
  onboarding(*t, "done", std::nullopt);
  EXPECT_EQ(t->saved.queue[1]["choice"], nullptr);
  EXPECT_EQ(t->saved.steps, (std::set<std::string>{"connect", "done"}));
}

TEST(Counting, ProxyVariables) {
  struct Row {
    std::vector<std::pair<const char*, const char*>> set;
    bool proxy;
  };
  const char* names[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"};
  const Row rows[] = {
      {{}, false},
      {{{"HTTPS_PROXY", "  "}}, false},
      {{{"all_proxy", "socks5://p:1"}}, true},
      {{{"HTTPS_PROXY", " \t"}, {"http_proxy", "http://p"}}, true},
      {{{"HTTP_PROXY", "\xff"}}, false},
  };
  for (const auto& r : rows) {
    testing::ScopedEnv env;
    for (const char* n : names) env.set(n, std::nullopt);
    for (auto [n, v] : r.set) env.set(n, v);
    EXPECT_EQ(proxy_configured(), r.proxy);
  }
}

TEST(StageNames, ExactNamesOnly) {
  EXPECT_EQ(stage_from_name("install_tool"), Stage::InstallTool);
  EXPECT_EQ(stage_from_name("Translate"), std::nullopt);
  EXPECT_EQ(name(Stage::OnboardingTest), "onboarding_test");
  EXPECT_EQ(unknown_stage_text("x"),
            "unknown variant `x`, expected one of `translate`, `onboarding_test`, `login`, `install_tool`, `update`, "
            "`meeting`, `other`");
}

}  // namespace
}  // namespace sorvane::telemetry
