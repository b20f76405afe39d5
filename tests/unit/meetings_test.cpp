// Meetings: the listener protocol, heard handling, keys and beats on a clock
// moved by hand, the delete of a stored meeting, the sentence translator with
// a fake router, and whole meetings with the stand-in listener program.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "ai_server.hpp"
#include "framework/app.hpp"
#include "framework/logging.hpp"
#include "history_testing.hpp"
#include "meetings/commands.hpp"
#include "meetings/meeting.hpp"
#include "meetings/subtitles.hpp"
#include "meetings/translate.hpp"
#include "shell_support.hpp"
#include "slowdown.hpp"

namespace sorvane::meeting {
namespace {

using history::testing::TempDir;
using nlohmann::json;
using namespace std::chrono_literals;

// A clock that moves only when the test says so; due jobs run on the test's thread.
class HandClock : public Clock {
 public:
  Instant now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void after(Duration delay, std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    if (!stopped_) due_.emplace(now_ + delay, std::move(fn));
  }
  void stop() override {
    std::multimap<Instant, std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      dropped.swap(due_);
    }
  }
  void advance(Duration d) {
    Instant until;
    {
      std::lock_guard lock(mutex_);
      until = now_ + d;
    }
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        auto it = due_.begin();
        if (it == due_.end() || it->first > until) break;
        now_ = it->first;
        fn = std::move(it->second);
        due_.erase(it);
      }
      fn();
    }
    std::lock_guard lock(mutex_);
    now_ = until;
  }

 private:
  std::mutex mutex_;
  Instant now_{};
  std::multimap<Instant, std::function<void()>> due_;
  bool stopped_ = false;
};

struct Posted {
  std::string path;
  json body;
};

// A meeting's world made of fakes; every event and cloud call is recorded.
constexpr const char* kHardEnd = "meeting tasks outlived the quit: the hard end was reached\n";
constexpr int kHardEndStatus = 70;

struct World {
  TempDir dir;
  std::shared_ptr<history::History> history = *history::History::open(dir / "history.db");
  std::shared_ptr<HandClock> clock = std::make_shared<HandClock>();
  std::mutex mutex;
  std::vector<Json> events;
  std::vector<Posted> posts;
  std::vector<TelemetryError> telemetry;
  std::map<std::string, std::string> secrets;
  std::vector<std::expected<json, cloud::CloudError>> answers;  // in order; empty: {}
  lang::Lang language = lang::Lang::Vi;
  json settings = json{{"meetingSubtitles", true}};
  std::optional<std::filesystem::path> exe;
  std::optional<std::string> wav;
  std::shared_ptr<PendingQueue> queue;
  std::vector<Pending> queued;  // what the translator took, in order
  bool translator_done = false;
  // Secret names and cloud paths whose calls wait until their stop token is
  // requested, as a keyring or a server that never answers: counted when
  // they begin and when they return.
  std::set<std::string> hang;
  int hung = 0, unhung = 0;
  // Calls that never return, not even when cut short (a write held by a lock).
  std::set<std::string> stuck;
  int shows = 0, hides = 0;
  std::shared_ptr<Meetings> meetings;

  bool hangs(const std::string& what, std::stop_token stop) {
    {
      std::lock_guard lock(mutex);
      if (stuck.contains(what)) {
        ++hung;
        stop = {};
      } else if (!hang.contains(what)) {
        return false;
      } else {
        ++hung;
      }
    }
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock wait(m);
    cv.wait(wait, stop, [] { return false; });
    std::lock_guard lock(mutex);
    ++unhung;
    return true;
  }

  World() {
    Services s;
    s.emit = [this](const Json& j) {
      std::lock_guard lock(mutex);
      events.push_back(j);
    };
    s.settings = [this] { return settings; };
    s.language = [this] { return language; };
    s.secret = [this](std::string_view name, std::stop_token stop) -> std::optional<std::string> {
      if (hangs(std::string(name), stop)) return std::nullopt;
      std::lock_guard lock(mutex);
      auto it = secrets.find(std::string(name));
      if (it == secrets.end()) return std::nullopt;
      return it->second;
    };
    s.post = [this](std::string_view path, const json& body,
                    std::stop_token stop) -> std::expected<json, cloud::CloudError> {
      {
        std::lock_guard lock(mutex);
        posts.push_back({std::string(path), body});
      }
      if (hangs(std::string(path), stop)) {
        return std::unexpected(cloud::CloudError{0, std::nullopt, "Could not reach Sorvane: interrupted"});
      }
      std::lock_guard lock(mutex);
      if (answers.empty()) return json::object();
      auto a = answers.front();
      answers.erase(answers.begin());
      return a;
    };
    s.history = history;
    s.listener_exe = [this] { return exe; };
    s.listener_wav = [this] { return wav; };
    s.show_subtitles = [this] { ++shows; };
    s.hide_subtitles = [this] { ++hides; };
    s.telemetry_error = [this](const TelemetryError& e) { telemetry.push_back(e); };
    // Takes the sentences until the queue closes, as the translator does.
    s.start_translator = [this](std::shared_ptr<PendingQueue> q, std::stop_token) {
      {
        std::lock_guard lock(mutex);
        queue = q;
      }
      while (auto p = q->pop()) {
        std::lock_guard lock(mutex);
        queued.push_back(std::move(*p));
      }
      std::lock_guard lock(mutex);
      translator_done = true;
    };
    s.spawn = [](std::function<void()> fn) { fn(); };
    s.clock = clock;
    // In a test, a task that outlives the quit is a fault: the test program
    // fails there, whatever the checks before it said.
    s.hard_end = [] {
      std::fputs(kHardEnd, stderr);
      std::fflush(stderr);
      std::_Exit(kHardEndStatus);
    };
    meetings = std::make_shared<Meetings>(std::move(s));
  }
  // The listener's readers reach this world through the services: none may
  // outlive it (nor, at the end of the test program, the logger). The quit's
  // second deadline is long: only a task that never ends reaches it.
  ~World() { meetings->finish(sorvane::testing::scaled(900ms), sorvane::testing::scaled(20s)); }
  World(const World&) = delete;

  std::vector<std::string> types() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& e : events) out.push_back(e["type"].get<std::string>());
    return out;
  }
  MeetingState last_state() { return meetings->state(); }
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& p : posts) out.push_back(p.path);
    return out;
  }
};

Heard heard(const std::string& line) {
  auto h = decode(line);
  EXPECT_TRUE(h.has_value()) << line << ": " << (h ? "" : h.error());
  return h.value_or(Heard{});
}

// A running meeting without a process: the state is switched by hand.
std::int64_t fake_start(World& w, bool cloud = false) {
  auto id = w.history->meeting_start("soniox");
  EXPECT_TRUE(id.has_value());
  w.meetings->update([&](MeetingState& s) {
    s = MeetingState{};
    s.running = true;
    s.meeting_id = *id;
    s.cloud = cloud;
  });
  return *id;
}

// ---------------------------------------------------------------- protocol

TEST(MeetingProtocol, DecoderTable) {
  struct Case {
    std::string line;
    bool ok;
  };
  const Case cases[] = {
      {R"({"type":"ready","loadMs":12})", true},
      {R"({"type":"ready"})", false},
      {R"({"type":"waiting"})", true},
      {R"({"type":"retrying","code":65535,"message":"x"})", true},
      {R"({"type":"retrying","code":65536,"message":"x"})", false},
      {R"({"type":"retrying","code":-1,"message":"x"})", false},
      {R"({"type":"paused","extra":1})", true},
      {R"({"type":"final","text":"a","start":1,"end":2})", true},
      {R"({"type":"final","text":"a","start":"1","end":2})", false},
      {R"({"type":"translation","seq":1,"text":"a"})", false},
      {R"({"type":"muted","muted":1})", false},
      {R"({"type":"nope"})", false},
      {R"({"kind":"ready"})", false},
      {"", false},
      {R"([1,2])", false},
      {R"({"type":"stopped"} x)", false},
      {R"({"type":"stopped","type":"ready"})", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.line).has_value(), c.ok) << c.line;

  const Heard f = heard(R"({"type":"final","text":"はい","start":1.2345,"end":3})");
  EXPECT_EQ(f.seq, 0u);
  EXPECT_FALSE(f.lang);
  EXPECT_DOUBLE_EQ(f.start, 1.2345);
  const Heard s = heard(R"({"type":"source","app":"zoom","mode":"device","device":null})");
  EXPECT_EQ(s.app, "zoom");
  EXPECT_FALSE(s.device);
}

TEST(MeetingProtocol, WriterAndArguments) {
  EXPECT_EQ(command_line(key_command("k1")), "{\"key\":\"k1\",\"type\":\"key\"}\n");
  EXPECT_EQ(command_line(command("noKey")), "{\"type\":\"noKey\"}\n");
  using V = std::vector<std::string>;
  EXPECT_EQ(listener_args(std::string(""), "zoom", lang::Lang::Ja), (V{"--wav", "", "--translate-to", "ja"}));
  EXPECT_EQ(listener_args(std::nullopt, "zoom", lang::Lang::Vi), (V{"--app", "zoom", "--translate-to", "vi"}));
  EXPECT_EQ(listener_args(std::nullopt, "", lang::Lang::Vi), (V{"--translate-to", "vi"}));
}

TEST(MeetingState, RestAndEventsKeepTheirKeyOrder) {
  EXPECT_EQ(MeetingState{}.to_json().dump(),
            R"({"running":false,"meetingId":null,"ready":false,"waiting":false,"reconnecting":false,"paused":false,)"
            R"("app":null,"mode":null,"device":null,"silent":false,"muted":false,"error":null,"errorCode":null,)"
            R"("needsKey":false,"cloud":false,"minutesUsedUp":false,"monthUsedUp":false,"cloudProblem":null,)"
            R"("stoppedByError":false})");
  EXPECT_EQ(shown::sentence(3, std::nullopt, "a", 1, 2, false).dump(),
            R"({"type":"sentence","id":3,"lang":null,"text":"a","startMs":1,"endMs":2,"translate":false})");
}

// ---------------------------------------------------------------- heard handling

TEST(MeetingHeard, StateFlagsFollowTheMessages) {
  World w;
  const auto id = fake_start(w);
  auto sender = std::make_shared<const Sender>(std::make_shared<PendingQueue>());
  struct Step {
    std::string line;
    std::function<bool(const MeetingState&)> check;
  };
  const Step steps[] = {
      {R"({"type":"retrying","message":"net"})", [](auto& s) { return s.reconnecting; }},
      {R"({"type":"ready","loadMs":1})", [](auto& s) { return s.ready && !s.reconnecting; }},
      {R"({"type":"source","app":"zoom","mode":"app"})", [](auto& s) { return s.app == "zoom" && !s.device; }},
      {R"({"type":"silent","secs":30})", [](auto& s) { return s.silent; }},
      {R"({"type":"partial","text":"hi"})", [](auto& s) { return !s.silent; }},
      {R"({"type":"muted","muted":true})", [](auto& s) { return s.muted; }},
      {R"({"type":"paused"})", [](auto& s) { return s.paused; }},
      {R"({"type":"resumed"})", [](auto& s) { return !s.paused; }},
      {R"({"type":"error","code":402,"message":"money"})", [](auto& s) { return s.error == "money" && s.error_code == 402; }},
      {R"({"type":"error","message":"other"})", [](auto& s) { return s.error == "other" && !s.error_code; }},
      {R"({"type":"waiting","retrySecs":3})", [](auto& s) { return s.waiting && !s.ready; }},
  };
  for (const auto& step : steps) {
    w.meetings->on_heard(id, heard(step.line), sender);
    EXPECT_TRUE(step.check(w.last_state())) << step.line;
  }
  // "partial" while silent publishes the state before the partial text.
  auto t = w.types();
  auto partial = std::find(t.begin(), t.end(), "partial");
  ASSERT_NE(partial, t.end());
  EXPECT_EQ(*(partial - 1), "state");
  EXPECT_EQ(std::count(t.begin(), t.end(), "partial"), 1);
}

TEST(MeetingHeard, NoPieceOfTheListeningKeyReachesTheLog) {
  // The listener may quote its key back in an error, anywhere in it: around
  // the cut of a log line too.
  const std::string key = "sxQ7mZkP3vT9wLr2HcN8bYdF4gJ6aUe1";
  framework::logging::add_secret(key);
  shell_test::LogCapture capture;
  World w;
  const auto id = fake_start(w);
  auto sender = std::make_shared<const Sender>(std::make_shared<PendingQueue>());
  for (const char* type : {"error", "retrying"}) {
    for (std::size_t at = 300 - key.size() - 2; at <= 300; ++at) {
      const std::string message = std::string(at, '-') + key + " was refused";
      w.meetings->on_heard(id, heard(json{{"type", type}, {"message", message}}.dump()), sender);
    }
  }
  std::size_t lines = 0;
  for (const auto& l : capture.lines()) {
    if (l.text.find("listener: ---") != 0) continue;
    ++lines;
    // What the log file holds: the line as its sink writes it.
    const std::string written = framework::logging::hide_secrets(l.text);
    EXPECT_TRUE(shell_test::keeps_no_run_of(written, key, 6)) << written;
  }
  EXPECT_EQ(lines, 2 * 35u);
  // The reason no key could be given, as a log line quotes it.
  for (std::size_t at = 120 - key.size() - 2; at <= 120; ++at) {
    const std::string message = std::string(at, '-') + key;
    for (auto kind : {NoKey::Kind::Unavailable, NoKey::Kind::Failed}) {
      const std::string written = framework::logging::hide_secrets(debug(NoKey{kind, {}, message, false}));
      EXPECT_TRUE(shell_test::keeps_no_run_of(written, key, 6)) << written;
    }
  }
}

TEST(MeetingHeard, FinalSentencesWaitSixSecondsForTheService) {
  World w;
  const auto id = fake_start(w);
  auto queue = std::make_shared<PendingQueue>();
  auto sender = std::make_shared<const Sender>(queue);
  // seq 1: no fragment in time (the AI takes it); seq 2: first fragment at 5.9 s; seq 3: own language.
  w.meetings->on_heard(id, heard(R"({"type":"final","seq":1,"text":"今日は会議です","lang":"ja","start":1.2345,"end":2})"), sender);
  w.meetings->on_heard(id, heard(R"({"type":"final","seq":2,"text":"そうですね","lang":"ja","start":2,"end":3})"), sender);
  w.meetings->on_heard(id, heard(R"({"type":"final","seq":3,"text":"Dạ vâng anh","lang":"vi","start":3,"end":4})"), sender);
  w.meetings->on_heard(id, heard(R"({"type":"final","seq":4,"text":"はい。","lang":"ja","start":4,"end":5})"), sender);
  EXPECT_EQ(w.meetings->awaited_count(), 2u);
  w.clock->advance(5900ms);
  w.meetings->on_heard(id, heard(R"({"type":"translation","seq":2,"text":"Đúng","done":false})"), sender);
  w.clock->advance(200ms);
  w.meetings->on_heard(id, heard(R"({"type":"translation","seq":1,"text":"late","done":true})"), sender);
  w.meetings->on_heard(id, heard(R"({"type":"translation","seq":2,"text":"Đúng vậy","done":true})"), sender);
  w.clock->advance(6s);  // the last wait lets go of the queue

  // Context-only sentences go at once; the late one after the wait, with its language.
  std::vector<Pending> got;
  sender.reset();
  while (auto p = queue->pop()) got.push_back(*p);
  auto rows = w.history->meeting_sentences(id);
  ASSERT_TRUE(rows && *rows);
  ASSERT_EQ((*rows)->size(), 4u);
  const auto& r = **rows;
  EXPECT_EQ(r[0]->start_ms, 1234);
  EXPECT_EQ(got, (std::vector<Pending>{{r[2]->id, "Dạ vâng anh", ""}, {r[3]->id, "はい。", ""}, {r[0]->id, "今日は会議です", "ja"}}));
  EXPECT_EQ(r[1]->translation, "Đúng vậy");
  EXPECT_FALSE(r[0]->translation);
  EXPECT_EQ(w.meetings->awaited_count(), 0u);
  std::lock_guard lock(w.mutex);
  int deltas = 0, finals = 0;
  for (auto& e : w.events) {
    if (e["type"] == "sentence" && e["id"] == r[3]->id) {
      EXPECT_FALSE(e["translate"].get<bool>());
    }
    if (e["type"] == "translationDelta") ++deltas;
    if (e["type"] == "translation") {
      ++finals;
      EXPECT_EQ(e["provider"], "soniox");
    }
  }
  EXPECT_EQ(deltas, 1);
  EXPECT_EQ(finals, 1);
}

TEST(MeetingHeard, AServiceTranslationThatStopsPartWayGoesToTheAIAfterSixQuietSeconds) {
  World w;
  const auto id = fake_start(w);
  auto queue = std::make_shared<PendingQueue>();
  auto sender = std::make_shared<const Sender>(queue);
  w.meetings->on_heard(id, heard(R"({"type":"final","seq":1,"text":"今日は会議です","lang":"ja","start":1,"end":2})"), sender);
  // Fragments at 1 s and 5 s, then nothing: each fragment gives the service 6 s more.
  w.clock->advance(1s);
  w.meetings->on_heard(id, heard(R"({"type":"translation","seq":1,"text":"Hôm","done":false})"), sender);
  w.clock->advance(4s);
  w.meetings->on_heard(id, heard(R"({"type":"translation","seq":1,"text":"Hôm nay","done":false})"), sender);
  w.clock->advance(5900ms);
  EXPECT_EQ(w.meetings->awaited_count(), 1u);
  w.clock->advance(100ms);
  EXPECT_EQ(w.meetings->awaited_count(), 0u);
  // What the service finishes after that is not shown nor stored: the AI's translation is.
  const auto shown = w.types().size();
  w.meetings->on_heard(id, heard(R"({"type":"translation","seq":1,"text":"Hôm nay họp","done":true})"), sender);
  EXPECT_EQ(w.types().size(), shown);
  sender.reset();
  queue->close();
  auto rows = w.history->meeting_sentences(id);
  ASSERT_TRUE(rows && *rows && (*rows)->size() == 1u);
  EXPECT_EQ(queue->pop(), (Pending{(**rows)[0]->id, "今日は会議です", "ja"}));
  EXPECT_FALSE((**rows)[0]->translation);
}

TEST(MeetingHeard, RetryingWithACode) {
  {  // the user's own key refused: the listener is asked to stop (no listener here: nothing to write)
    World w;
    const auto id = fake_start(w, false);
    auto sender = std::make_shared<const Sender>(std::make_shared<PendingQueue>());
    w.meetings->on_heard(id, heard(R"({"type":"retrying","code":401,"message":"bad key"})"), sender);
    EXPECT_EQ(w.last_state().error_code, 401);
    EXPECT_TRUE(w.posts.empty());
  }
  {  // a cloud key: reported with the session, counted, the meeting goes on
    World w;
    w.secrets["cloud-api-key"] = "t";
    w.answers = {json{{"key", "ck"}, {"session", "s1"}}};
    const auto id = fake_start(w, true);
    ASSERT_TRUE(w.meetings->cloud_key(id).has_value());
    auto sender = std::make_shared<const Sender>(std::make_shared<PendingQueue>());
    w.meetings->on_heard(id, heard(R"({"type":"retrying","code":503,"message":"busy"})"), sender);
    EXPECT_EQ(w.last_state().cloud_problem, "unavailable");
    EXPECT_FALSE(w.last_state().error);
    ASSERT_EQ(w.posts.size(), 2u);
    EXPECT_EQ(w.posts[1].path, "/v1/listen/problem");
    EXPECT_EQ(w.posts[1].body.dump(), R"({"code":503,"message":"busy","session":"s1"})");
    EXPECT_EQ(w.telemetry, (std::vector<TelemetryError>{{"refused", "busy", "soniox"}}));
  }
}

// ---------------------------------------------------------------- keys and beats

TEST(MeetingKeys, RefusalsMapToReasons) {
  using K = NoKey::Kind;
  struct Case {
    cloud::CloudError error;
    NoKey reason;
  };
  const Case cases[] = {
      {{0, std::nullopt, "down"}, {K::Unavailable, {}, "down", true}},
      {{503, std::nullopt, "busy"}, {K::Unavailable, {}, "busy", false}},
      {{401, std::nullopt, "x"}, {K::Missing, {}, {}, false}},
      {{429, "daily_limit", "x"}, {K::UsedUp, cloud::UsedUp::Day, {}, false}},
      {{429, "monthly_limit", "x"}, {K::UsedUp, cloud::UsedUp::Month, {}, false}},
      {{429, std::nullopt, "slow"}, {K::Failed, {}, "slow", false}},
      {{402, "plan", "pay"}, {K::Failed, {}, "pay", false}},
  };
  for (const auto& c : cases) EXPECT_EQ(refused(c.error), c.reason) << c.error.status;
}

TEST(MeetingKeys, GiveKeyTable) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> secrets;
    std::vector<std::expected<json, cloud::CloudError>> answers;
    std::vector<std::string> paths;
    std::function<bool(const MeetingState&)> check;
    std::vector<TelemetryError> telemetry;
  };
  const auto err = [](std::uint16_t status, std::optional<std::string> kind, std::string message) {
    return std::unexpected(cloud::CloudError{status, std::move(kind), std::move(message)});
  };
  const Case cases[] = {
      {"own key", {{"soniox-api-key", "own"}}, {}, {}, [](auto& s) { return !s.cloud && !s.needs_key; }, {}},
      {"nothing stored", {}, {}, {}, [](auto& s) { return s.needs_key; }, {}},
      {"empty key", {{"cloud-api-key", "t"}}, {json{{"key", ""}, {"session", "s"}}}, {"/v1/listen/start"},
       [](auto& s) { return s.cloud_problem == "unavailable"; }, {{"failed", "Sorvane gave no key", "cloud"}}},
      {"offline", {{"cloud-api-key", "t"}}, {err(0, std::nullopt, "down")}, {"/v1/listen/start"},
       [](auto& s) { return s.cloud_problem == "offline"; }, {{"network", "down", "cloud"}}},
      {"month used up", {{"cloud-api-key", "t"}}, {err(429, "monthly_limit", "x")}, {"/v1/listen/start"},
       [](auto& s) { return s.minutes_used_up && s.month_used_up; }, {}},
      {"cloud key", {{"cloud-api-key", "t"}}, {json{{"key", "sx-cloud-given-5e1d"}, {"session", "s1"}}},
       {"/v1/listen/start"}, [](auto& s) { return s.cloud && !s.cloud_problem; }, {}},
  };
  for (const auto& c : cases) {
    World w;
    w.secrets = c.secrets;
    w.answers = c.answers;
    const auto id = fake_start(w);
    w.meetings->give_key(id);
    EXPECT_EQ(w.paths(), c.paths) << c.name;
    EXPECT_TRUE(c.check(w.last_state())) << c.name << " " << w.last_state().to_json().dump();
    EXPECT_EQ(w.telemetry, c.telemetry) << c.name;
  }
  // The key the cloud gave is hidden in the log, should the listener quote it.
  EXPECT_EQ(framework::logging::hide_secrets("sx-cloud-given-5e1d"), framework::logging::kSecretMark);
}

TEST(MeetingKeys, StoredSessionFallsBackToStartOn404AndEndedMeetingClosesTheSession) {
  World w;
  w.secrets["cloud-api-key"] = "t";
  w.answers = {json{{"key", "a"}, {"session", "s1"}}, std::unexpected(cloud::CloudError{404, std::nullopt, "gone"}),
               json{{"key", "b"}, {"session", "s2"}}};
  const auto id = fake_start(w);
  ASSERT_EQ(w.meetings->cloud_key(id).value_or(""), "a");
  ASSERT_EQ(w.meetings->cloud_key(id).value_or(""), "b");
  EXPECT_EQ(w.paths(), (std::vector<std::string>{"/v1/listen/start", "/v1/listen/key", "/v1/listen/start"}));
  EXPECT_EQ(w.posts[1].body, (json{{"session", "s1"}}));
  EXPECT_EQ(w.meetings->session(), "s2");

  // The listener ended while the request ran: the new session is closed at once.
  w.meetings->update([](MeetingState& s) { s.running = false; });
  w.answers = {json{{"key", "c"}, {"session", "s3"}}};
  auto late = w.meetings->cloud_key(id);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "the meeting has ended");
  EXPECT_EQ(w.posts.back().path, "/v1/listen/end");
  EXPECT_EQ(w.posts.back().body.dump(), R"({"seconds":0,"session":"s3"})");
}

TEST(MeetingKeys, BeatsReportWholeSecondsOfReadyListening) {
  World w;
  w.secrets["cloud-api-key"] = "t";
  w.answers = {json{{"key", "a"}, {"session", "s1"}}};
  const auto id = fake_start(w);
  auto sender = std::make_shared<const Sender>(std::make_shared<PendingQueue>());
  ASSERT_TRUE(w.meetings->cloud_key(id));
  w.meetings->on_heard(id, heard(R"({"type":"ready","loadMs":1})"), sender);
  w.clock->advance(30s);  // first beat: 30 s of listening
  w.meetings->on_heard(id, heard(R"({"type":"paused"})"), sender);
  w.clock->advance(30s);  // paused the whole time: nothing posted
  w.meetings->on_heard(id, heard(R"({"type":"resumed"})"), sender);
  w.clock->advance(600ms);
  w.answers = {std::unexpected(cloud::CloudError{500, std::nullopt, "oops"})};
  w.clock->advance(30s);  // the third beat (30 s since "resumed") fails: its seconds are kept
  w.clock->advance(1s);
  std::vector<json> bodies;
  for (auto& p : w.posts) {
    if (p.path == "/v1/listen/beat") bodies.push_back(p.body);
  }
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].dump(), R"({"seconds":30,"session":"s1"})");
  EXPECT_EQ(bodies[1].dump(), R"({"seconds":30,"session":"s1"})");

  // The listener ends 2.1 s after the failed beat: 30 + 2 whole seconds go out with "/v1/listen/end".
  w.clock->advance(500ms);
  w.meetings->ended(id);
  EXPECT_EQ(w.posts.back().path, "/v1/listen/end");
  EXPECT_EQ(w.posts.back().body.dump(), R"({"seconds":32,"session":"s1"})");
  // The session is gone: the next beat ends silently.
  const auto before = w.posts.size();
  w.clock->advance(60s);
  EXPECT_EQ(w.posts.size(), before);
}

TEST(MeetingKeys, UsedUpBeatStopsTheMeeting) {
  World w;
  w.secrets["cloud-api-key"] = "t";
  w.answers = {json{{"key", "a"}, {"session", "s1"}}};
  const auto id = fake_start(w);
  auto sender = std::make_shared<const Sender>(std::make_shared<PendingQueue>());
  ASSERT_TRUE(w.meetings->cloud_key(id));
  w.meetings->on_heard(id, heard(R"({"type":"ready","loadMs":1})"), sender);
  w.answers = {std::unexpected(cloud::CloudError{429, "daily_limit", "used"})};
  w.clock->advance(30s);
  EXPECT_TRUE(w.last_state().minutes_used_up);
  EXPECT_FALSE(w.last_state().month_used_up);
  const auto before = w.posts.size();
  w.clock->advance(90s);
  EXPECT_EQ(w.posts.size(), before);
}

TEST(MeetingKeys, StaleTasksLeaveANewerMeetingAlone) {
  World w;
  const auto first = fake_start(w);
  const auto second = fake_start(w);
  ASSERT_NE(first, second);
  w.meetings->give_key(first);  // no key at all: would set needsKey
  auto sender = std::make_shared<const Sender>(std::make_shared<PendingQueue>());
  w.meetings->on_heard(first, heard(R"({"type":"ready","loadMs":1})"), sender);
  w.meetings->ended(first);
  const auto s = w.last_state();
  EXPECT_TRUE(s.running);
  EXPECT_FALSE(s.needs_key);
  EXPECT_FALSE(s.ready);
  EXPECT_EQ(s.meeting_id, second);
}

// ---------------------------------------------------------------- stored meetings

TEST(MeetingDelete, TheRunningMeetingIsRefusedInTheInterfaceLanguageAnEndedOneGoes) {
  const std::pair<lang::Lang, std::string> cases[] = {
      {lang::Lang::Vi, "cuộc họp này vẫn đang diễn ra; hãy tắt phụ đề cuộc họp trước"},
      {lang::Lang::Ja, "この会議はまだ進行中です。先に会議字幕をオフにしてください"},
  };
  for (const auto& [language, refusal] : cases) {
    World w;
    w.language = language;
    // A meeting that ends without a sentence leaves the store: this one has one.
    const auto earlier = fake_start(w);
    ASSERT_TRUE(w.history->sentence_add(earlier, 0, 900, "ja", "はい"));
    w.meetings->ended(earlier);
    const auto running = fake_start(w);
    ASSERT_TRUE(w.history->sentence_add(running, 0, 900, "ja", "はい"));

    auto refused = w.meetings->delete_stored(running);
    ASSERT_FALSE(refused) << refusal;
    EXPECT_EQ(refused.error(), refusal);
    auto rows = *w.history->meeting_sentences(running);
    ASSERT_TRUE(rows) << refusal;
    EXPECT_EQ(rows->size(), 1u) << refusal;

    // Another meeting, ended, goes while one runs; the running one once it has ended.
    EXPECT_TRUE(w.meetings->delete_stored(earlier)) << refusal;
    w.meetings->ended(running);
    EXPECT_TRUE(w.meetings->delete_stored(running)) << refusal;
    EXPECT_TRUE(w.history->meetings()->empty()) << refusal;
  }
}

// ---------------------------------------------------------------- sentence translation

TEST(MeetingTranslate, Backchannels) {
  const std::pair<const char*, bool> cases[] = {
      {"はい。", true}, {"うん", true}, {"そうですね", false}, {"Yes.", true}, {"OK!", true},
      {"Dạ vâng", false}, {"...!?", true}, {"", true}, {"OK 了解", false}, {"了。", true}, {"ok 了", false},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(backchannel(text), expected) << text;
  EXPECT_TRUE(translate_rule("ja", lang::Lang::Vi, "そうですね"));
  EXPECT_FALSE(translate_rule("ja", lang::Lang::Ja, "そうですね"));
  EXPECT_TRUE(translate_rule("vi", lang::Lang::Ja, "Dạ vâng"));
  EXPECT_FALSE(translate_rule("en", lang::Lang::Vi, "Hello there"));
  EXPECT_FALSE(translate_rule(std::nullopt, lang::Lang::Vi, "そうですね"));
}

TEST(MeetingTranslate, RoutesRewriteGeminiAndDropRepeats) {
  using provider::ApiRoute;
  using provider::http_api::Api;
  const std::vector<provider::Route> in = {
      provider::ClaudeRoute{"sonnet"},
      ApiRoute{"gemini-3-pro", "k", true, Api::Gemini},
      ApiRoute{"gemini-3.6-flash", "k", false, Api::Gemini},
      ApiRoute{"gpt-5", "k", true, Api::OpenAI},
      provider::ClaudeRoute{"sonnet"},
  };
  const std::vector<provider::Route> want = {
      provider::ClaudeRoute{"sonnet"},
      ApiRoute{"gemini-3.5-flash-lite", "k", false, Api::Gemini},
      ApiRoute{"gpt-5", "k", true, Api::OpenAI},
  };
  EXPECT_EQ(routes(in), want);
  EXPECT_TRUE(routes({}).empty());
}

TEST(MeetingTranslate, ContextOrderThreeAtATimeAndEvents) {
  TempDir dir;
  auto history = *history::History::open(dir / "history.db");
  const auto meeting = *history->meeting_start("soniox");
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(*history->sentence_add(meeting, i, i + 1, "ja", "s" + std::to_string(i)));

  std::mutex m;
  std::condition_variable cv;
  int running = 0, most = 0, released = 0;
  std::vector<prompt::TranslateRequest> requests;
  std::vector<Json> events;
  std::vector<std::thread> threads;
  TranslatorServices s;
  s.emit = [&](const Json& j) {
    std::lock_guard lock(m);
    events.push_back(j);
  };
  s.language = [] { return lang::Lang::Vi; };
  s.session = [] { return std::optional<std::string>("sess"); };
  s.glossary_for = [](std::string_view, std::span<const prompt::ThreadMessage>) { return history::GlossaryChoice{}; };
  s.routes_for = [] { return std::vector<provider::Route>{provider::ClaudeRoute{}}; };
  std::atomic<std::uint64_t> next{100};
  s.next_request_id = [&] { return next++; };
  s.translate = [&](const prompt::TranslateRequest& r, const std::vector<provider::Route>&, std::uint64_t,
                    const provider::EventSink& sink) {
    {
      std::unique_lock lock(m);
      requests.push_back(r);
      most = std::max(most, ++running);
      cv.notify_all();
      cv.wait(lock, [&] { return released > 0; });
      --released;
      --running;
    }
    namespace cc = provider::claude_cli;
    provider::stream_parser::Sections sec;
    sec.translation = "t:" + r.text;
    sink(cc::Delta{sec});
    if (r.text == "s4") {
      sink(cc::Error{cc::ErrorKind::MissingKey, "No API key saved for openai", "openai"});
    } else {
      cc::Timing timing;
      timing.provider = "claude";
      timing.model = "sonnet";
      sink(cc::Done{sec, timing, std::nullopt});
    }
  };
  s.spawn_blocking = [&](std::function<void()> fn) {
    std::lock_guard lock(m);
    threads.emplace_back(std::move(fn));
  };
  s.history = history;

  auto queue = std::make_shared<PendingQueue>();
  std::thread loop([&] { translate_all(s, queue); });
  queue->push({ids[0], "s0", ""});  // context only
  for (int i = 1; i < 6; ++i) queue->push({ids[i], "s" + std::to_string(i), "ja"});
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return requests.size() == 3; });
  }
  // Three run; the fourth waits for a permit.
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard lock(m);
    EXPECT_EQ(requests.size(), 3u);
    released = 5;
    cv.notify_all();
  }
  queue->close();
  loop.join();
  for (;;) {
    std::thread t;
    {
      std::lock_guard lock(m);
      if (threads.empty()) break;
      t = std::move(threads.back());
      threads.pop_back();
    }
    t.join();
  }
  EXPECT_EQ(most, 3);
  ASSERT_EQ(requests.size(), 5u);
  const auto first = *std::find_if(requests.begin(), requests.end(), [](auto& r) { return r.text == "s1"; });
  EXPECT_EQ(first.text, "s1");
  EXPECT_EQ(first.direction, prompt::Direction::JaVi);
  EXPECT_EQ(first.keigo, prompt::Keigo::Formal);
  EXPECT_TRUE(first.subtitle);
  EXPECT_EQ(first.listen, "sess");
  EXPECT_EQ(first.thread, (std::vector<prompt::ThreadMessage>{{"s0", true}}));
  for (const auto& r : requests) {
    if (r.text == "s5") {
      EXPECT_EQ(r.thread, (std::vector<prompt::ThreadMessage>{{"s2", true}, {"s3", true}, {"s4", true}}));
    }
  }
  auto rows = history->meeting_sentences(meeting);
  ASSERT_TRUE(rows && *rows && (*rows)->size() == 6u);
  const auto& stored = **rows;
  EXPECT_EQ(stored[1]->translation, "t:s1");
  EXPECT_FALSE(stored[4]->translation);
  int errors = 0, done = 0;
  for (auto& e : events) {
    if (e["type"] == "translationError") {
      ++errors;
      EXPECT_EQ(e["message"], "No API key saved for openai");
    }
    if (e["type"] == "translation") {
      ++done;
      EXPECT_EQ(e["provider"], "claude:sonnet");
    }
  }
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(done, 4);
}

TEST(MeetingTranslate, AStopCancelsTheRunningSentencesDropsTheRestAndWaitsForThem) {
  TempDir dir;
  auto history = *history::History::open(dir / "history.db");
  const auto meeting = *history->meeting_start("soniox");
  std::mutex m;
  std::condition_variable cv;
  std::set<std::uint64_t> started, cancelled;
  std::size_t ended = 0;
  std::vector<std::thread> threads;
  TranslatorServices s;
  s.emit = [](const Json&) {};
  s.language = [] { return lang::Lang::Vi; };
  s.session = [] { return std::optional<std::string>(); };
  s.glossary_for = [](std::string_view, std::span<const prompt::ThreadMessage>) { return history::GlossaryChoice{}; };
  s.routes_for = [] { return std::vector<provider::Route>{provider::ClaudeRoute{}}; };
  std::atomic<std::uint64_t> next{7};
  s.next_request_id = [&] { return next++; };
  // Each request runs until it is cancelled, as a slow AI would; the first
  // one ends at once, the others take a while to wind down.
  s.translate = [&](const prompt::TranslateRequest&, const std::vector<provider::Route>&, std::uint64_t id,
                    const provider::EventSink& sink) {
    {
      std::unique_lock lock(m);
      started.insert(id);
      cv.notify_all();
      cv.wait(lock, [&] { return cancelled.contains(id); });
    }
    namespace cc = provider::claude_cli;
    sink(cc::Error{cc::ErrorKind::Cancelled, "cancelled", "claude"});
    if (id != 7) std::this_thread::sleep_for(100ms);
    std::lock_guard lock(m);
    ++ended;
  };
  s.cancel = [&](std::uint64_t id) {
    std::lock_guard lock(m);
    cancelled.insert(id);
    cv.notify_all();
  };
  s.spawn_blocking = [&](std::function<void()> fn) {
    std::lock_guard lock(m);
    threads.emplace_back(std::move(fn));
  };
  s.history = history;

  auto queue = std::make_shared<PendingQueue>();
  for (int i = 0; i < 5; ++i) {
    const auto row = *history->sentence_add(meeting, i, i + 1, "ja", "s" + std::to_string(i));
    queue->push({row, "s" + std::to_string(i), "ja"});
  }
  std::stop_source stop;
  std::thread loop([&] { translate_all(s, queue, stop.get_token()); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return started.size() == kParallelTranslations; });
  }
  stop.request_stop();
  loop.join();
  {
    // Returned only once the three running sentences had ended; the two queued ones never started.
    std::lock_guard lock(m);
    EXPECT_EQ(ended, kParallelTranslations);
    EXPECT_EQ(cancelled, started);
    EXPECT_EQ(started.size(), kParallelTranslations);
  }
  for (auto& t : threads) t.join();
}

// ---------------------------------------------------------------- whole meetings

std::filesystem::path listener_fixture() { return std::filesystem::path(SORVANE_FIXTURES) / "listener" / "sorvane-listener"; }

// The listener's threads work on their own: their effects are waited for.
using sorvane::testing::eventually;

void scenario(World& w, const std::vector<std::string>& steps) {
  w.wav = (w.dir / "scenario.jsonl").string();
  std::ofstream f(*w.wav);
  for (auto& s : steps) f << s << "\n";
}

// The stand-in listener, playing `steps`, with the user's own key stored.
void listening(World& w, const std::vector<std::string>& steps) {
  w.exe = listener_fixture();
  w.secrets["soniox-api-key"] = "own";
  scenario(w, steps);
}

std::vector<json> listener_log(World& w) {
  std::vector<json> out;
  std::ifstream f(*w.wav + ".log");
  for (std::string line; std::getline(f, line);) out.push_back(json::parse(line));
  return out;
}

TEST(MeetingSession, StartExplanations) {
  struct Case {
    std::string name;
    std::function<void(World&)> arrange;
    std::string explanation;
    bool needs_key;
  };
  const Case cases[] = {
      {"off", [](World& w) { w.settings = json{{"meetingSubtitles", "yes"}}; }, "meeting subtitles are off", false},
      {"no listener", [](World& w) { w.exe.reset(); }, "this build of Sorvane does not include the meeting listener", false},
      {"no key", [](World& w) { w.secrets.clear(); }, "no Soniox key", true},
      {"cannot start", [](World& w) { w.exe = w.dir / "missing"; }, "could not start the listener: No such file or directory", false},
  };
  for (const auto& c : cases) {
    World w;
    w.exe = listener_fixture();
    w.secrets["soniox-api-key"] = "own";
    c.arrange(w);
    auto started = w.meetings->start_or_explain(std::nullopt);
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error(), c.explanation) << c.name;
    EXPECT_EQ(w.last_state().needs_key, c.needs_key) << c.name;
    EXPECT_EQ(w.last_state().error.has_value(), !c.needs_key) << c.name;
    // The subtitles say that an error stopped them, and why; a missing key has its own words.
    EXPECT_EQ(w.last_state().stopped_by_error, !c.needs_key) << c.name;
    EXPECT_EQ(w.shows, 1) << c.name;
  }
}

TEST(MeetingSession, RunsTheListenerEndToEnd) {
  World w;
  w.exe = listener_fixture();
  w.secrets["soniox-api-key"] = "own-key";
  w.language = lang::Lang::Ja;
  scenario(w, {R"({"out":{"type":"needKey"}})", R"({"wait":"key"})", R"({"out":{"type":"ready","loadMs":7}})",
               R"({"raw":"\u00ff\u00fe not utf-8\n"})", R"({"raw":"{\"type\":\"nope\"}\r\n"})",
               R"({"err":"diagnostic line","n":250})",
               R"({"out":{"type":"final","seq":1,"text":"Xin chào","lang":"vi","start":0.5,"end":1}})",
               R"({"out":{"type":"paused"}})"});
  // A page's start and a hotkey's at the same moment start one listener. (The
  // hotkey's toggle starts the same way; as a toggle it would stop a meeting
  // that the page's start had already begun, whenever it came second.)
  std::thread other([&] { (void)w.meetings->start_or_explain(std::nullopt); });
  auto started = w.meetings->start_or_explain("zoom");
  other.join();
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->running);
  EXPECT_FALSE(started->cloud);
  ASSERT_TRUE(eventually([&] { return w.last_state().paused; }));
  EXPECT_TRUE(w.last_state().ready);
  ASSERT_TRUE(w.meetings->send("stop"));
  ASSERT_TRUE(eventually([&] { return !w.last_state().running; }));
  EXPECT_EQ(w.last_state().meeting_id, started->meeting_id);
  auto paused = w.meetings->send("pause");
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error(), "not listening");

  auto log = listener_log(w);
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0]["argv"], (json{"--wav", *w.wav, "--translate-to", "ja"}));
  EXPECT_EQ(log[1]["stdin"], R"({"key":"own-key","type":"key"})");
  EXPECT_EQ(log[2]["stdin"], R"({"type":"stop"})");
  for (auto& l : log) EXPECT_NE(l["argv"], (json{"--app", "zoom"}));
  auto list = *w.history->meetings();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].ended_at);
  EXPECT_EQ(list[0].sentences, 1);
}

// "Open the record" opens the meeting that ended last while the history
// holds it. Once a wipe or a restore has replaced the history, its id names
// no meeting there, or another one (the restored backup's): the meetings tab
// opens with none chosen, until the next meeting.
TEST(MeetingSession, OpenTheRecordOpensNoMeetingOfAReplacedHistory) {
  World w;
  auto& app = framework::App::instance();
  app.states().manage(w.meetings);
  // What the command asks of the main window: the tab, then the meeting.
  struct Seen {
    std::mutex mutex;
    std::vector<std::pair<std::string, json>> events;
  };
  auto seen = std::make_shared<Seen>();
  app.observe_events([seen](std::string_view event, const Json& payload) {
    std::lock_guard lock(seen->mutex);
    seen->events.emplace_back(std::string(event), json::parse(payload.dump()));
  });
  auto open_record = [&] {
    {
      std::lock_guard lock(seen->mutex);
      seen->events.clear();
    }
    meeting_open_record(app);
    std::lock_guard lock(seen->mutex);
    return seen->events;
  };
  using Opened = std::vector<std::pair<std::string, json>>;
  // A meeting in which one sentence was heard, ended by the user.
  auto meeting = [&]() -> std::int64_t {
    listening(w, {R"({"out":{"type":"ready","loadMs":1}})",
                  R"({"out":{"type":"final","seq":1,"text":"見積もりを送ります","lang":"ja","start":1,"end":2}})"});
    auto started = w.meetings->start_or_explain(std::nullopt);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    if (!started) return 0;
    const auto id = *started->meeting_id;
    EXPECT_TRUE(eventually([&] {
      auto rows = w.history->meeting_sentences(id);
      return rows && *rows && !(*rows)->empty();
    }));
    EXPECT_TRUE(w.meetings->send("stop"));
    EXPECT_TRUE(eventually([&] { return !w.meetings->running(); }));
    return id;
  };

  struct Case {
    const char* name;
    std::function<void(std::int64_t ended)> replace;
  };
  const Case cases[] = {
      {"a wipe", [&](std::int64_t) { ASSERT_TRUE(w.history->wipe()); }},
      {"a restore of a backup with another meeting of that id",
       [&](std::int64_t ended) {
         const auto backup = w.dir / "other" / "history.db";
         history::testing::open_store(backup)->with_connection([&](history::db::Connection& conn) {
           const auto insert = "INSERT INTO meetings (id, app, started_at, ended_at, listen) VALUES (" +
                               std::to_string(ended) + ", 'another team', 1, 2, 'soniox');";
           ASSERT_TRUE(conn.exec(insert.c_str()));
         });
         auto restored = w.history->restore_from(backup, lang::Lang::Vi);
         ASSERT_TRUE(restored) << restored.error();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ended = meeting();
    ASSERT_NE(ended, 0);
    EXPECT_EQ(open_record(), (Opened{{"ui:open-tab", "meetings"}, {"ui:open-meeting", ended}}));
    c.replace(ended);
    EXPECT_EQ(open_record(), (Opened{{"ui:open-tab", "meetings"}}));
  }
}

TEST(MeetingSession, AtTheMeetingsEndEverySentenceStillWaitingForTheServiceGoesToTheAI) {
  World w;
  // Stopped just after the last words: one translation came in part, the other not at all.
  listening(w, {R"({"out":{"type":"ready","loadMs":1}})",
                R"({"out":{"type":"final","seq":1,"text":"見積もりを送ります","lang":"ja","start":1,"end":2}})",
                R"({"out":{"type":"translation","seq":1,"text":"Tôi sẽ gửi","done":false}})",
                R"({"out":{"type":"final","seq":2,"text":"よろしくお願いします","lang":"ja","start":3,"end":4}})",
                R"({"out":{"type":"paused"}})"});
  ASSERT_TRUE(w.meetings->start_or_explain(std::nullopt));
  ASSERT_TRUE(eventually([&] { return w.last_state().paused; }));
  ASSERT_TRUE(w.meetings->send("stop"));
  // Handed over as the meeting ends, not after the waits (this clock never gets there).
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(w.mutex);
    return w.queued.size() == 2;
  }));
  EXPECT_EQ(w.meetings->awaited_count(), 0u);
  const auto id = *w.last_state().meeting_id;
  auto rows = w.history->meeting_sentences(id);
  ASSERT_TRUE(rows && *rows && (*rows)->size() == 2u);
  const auto& r = **rows;
  std::lock_guard lock(w.mutex);
  EXPECT_EQ(w.queued, (std::vector<Pending>{{r[0]->id, "見積もりを送ります", "ja"}, {r[1]->id, "よろしくお願いします", "ja"}}));
}

// How the meeting ended is said in the state (and a stop nobody asked for in
// the log): the error stays after the end, but only an end by an error says so.
TEST(MeetingSession, AListenerThatEndsByItselfSaysWhyAStopStaysQuiet) {
  enum class Stop { None, User, JustAfterItDied };
  struct Case {
    std::string name;
    std::vector<std::string> steps;
    Stop stop;
    std::optional<std::string> error;
    bool by_error;
    std::optional<std::string> warning;  // the log's line on the end
  };
  const std::string ready = R"({"out":{"type":"ready","loadMs":1}})";
  const std::string exit3 = "the listener stopped by itself: exit status 3";
  const Case cases[] = {
      {"exits", {ready, R"({"exit":3})"}, Stop::None, exit3, true, exit3},
      {"exits after its own error", {ready, R"({"out":{"type":"error","message":"audio device lost"}})", R"({"exit":0})"},
       Stop::None, "audio device lost", true, "the listener stopped by itself: exit status 0"},
      {"is stopped", {ready}, Stop::User, std::nullopt, false, std::nullopt},
      {"is stopped after a passing error", {ready, R"({"out":{"type":"error","message":"kết nối chập chờn"}})"},
       Stop::User, "kết nối chập chờn", false, std::nullopt},
      {"is refused by the speech service", {ready, R"({"out":{"type":"retrying","code":402,"message":"no balance"}})"},
       Stop::None, "no balance", true, std::nullopt},
      {"dies just before the user's stop", {ready, R"({"exit":3,"output_held_until":"gate"})"}, Stop::JustAfterItDied,
       exit3, true, exit3},
  };
  for (const auto& c : cases) {
    shell_test::LogCapture capture;
    World w;
    listening(w, c.steps);
    ASSERT_TRUE(w.meetings->start_or_explain(std::nullopt)) << c.name;
    const auto folder = std::filesystem::path(*w.wav).parent_path();
    if (c.stop == Stop::User) {
      if (c.error) {
        ASSERT_TRUE(eventually([&] { return w.last_state().error.has_value(); })) << c.name;
      }
      ASSERT_TRUE(w.meetings->send("stop")) << c.name;
    } else if (c.stop == Stop::JustAfterItDied) {
      ASSERT_TRUE(eventually([&] { return std::filesystem::exists(folder / "listener-gone"); })) << c.name;
      // The line cannot be written: that asks for nothing.
      EXPECT_EQ(w.meetings->send("stop").error(), "the listener is gone: Broken pipe") << c.name;
      std::ofstream(folder / "gate");
    }
    ASSERT_TRUE(eventually([&] { return !w.last_state().running; })) << c.name;
    EXPECT_EQ(w.last_state().error, c.error) << c.name;
    EXPECT_EQ(w.last_state().stopped_by_error, c.by_error) << c.name;
    std::vector<std::string> said;
    for (const auto& l : capture.warnings("sorvane_lib::meeting")) {
      if (l.starts_with("the listener stopped")) said.push_back(l);
    }
    EXPECT_EQ(said, c.warning ? std::vector<std::string>{*c.warning} : std::vector<std::string>{}) << c.name;
  }
}

TEST(MeetingSession, WhatWasSaidNeverReachesTheLog) {
  shell_test::LogCapture capture;
  World w;
  // Speech on the error output, in a line that is not JSON, in JSON that does
  // not decode and as a type name; the decoded sentence is counted only.
  listening(w, {R"({"err":"heard: anh oi gui bao gia","n":3})", R"({"raw":"partial anh oi gui\n"})",
                R"({"raw":"{\"type\":\"final\",\"text\":\"anh oi gui\"}\n"})",
                R"({"raw":"{\"type\":\"anh oi gui\"}\n"})",
                R"({"out":{"type":"final","seq":1,"text":"anh oi gui bao gia","lang":"vi","start":0.5,"end":1}})",
                R"({"out":{"type":"paused"}})"});
  ASSERT_TRUE(w.meetings->start_or_explain(std::nullopt));
  ASSERT_TRUE(eventually([&] { return w.last_state().paused; }));
  ASSERT_TRUE(w.meetings->send("stop"));
  const auto joined = [&] {
    std::string all;
    for (const auto& l : capture.lines()) all += l.text + "\n";
    return all;
  };
  ASSERT_TRUE(eventually([&] { return joined().find("on its error output") != std::string::npos; })) << joined();
  const std::string log = joined();
  EXPECT_EQ(log.find("anh oi"), std::string::npos) << log;
  EXPECT_NE(log.find("listener: 3 lines (75 bytes) on its error output"), std::string::npos) << log;
  EXPECT_NE(log.find("does not decode: not JSON"), std::string::npos) << log;
  EXPECT_NE(log.find("does not decode: an unknown message type"), std::string::npos) << log;
  EXPECT_NE(log.find("does not decode: missing field `start`"), std::string::npos) << log;
}

TEST(MeetingSession, FinishReturnsOnceTheMeetingHasEnded) {
  struct Case {
    std::string name;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"stops", {R"({"err":"diagnostic","n":2})", R"({"out":{"type":"ready","loadMs":1}})"}},
      {"ignores stop", {R"({"ignore_stop":true})", R"({"err":"diagnostic","n":2})", R"({"out":{"type":"ready","loadMs":1}})"}},
  };
  for (const auto& c : cases) {
    shell_test::LogCapture capture;
    World w;
    listening(w, c.steps);
    ASSERT_TRUE(w.meetings->start_or_explain(std::nullopt)) << c.name;
    ASSERT_TRUE(eventually([&] { return w.last_state().ready; })) << c.name;
    w.meetings->finish(300ms, 60s);
    // Both readers are done: the end is filed, shown and logged already.
    EXPECT_FALSE(w.last_state().running) << c.name;
    EXPECT_FALSE(w.types().empty());
    std::string log;
    for (const auto& l : capture.lines()) log += l.text + "\n";
    EXPECT_NE(log.find("listener ended"), std::string::npos) << c.name << log;
    EXPECT_NE(log.find("2 lines (20 bytes) on its error output"), std::string::npos) << c.name << log;
  }
}

TEST(MeetingSession, AQuitCutsShortWhatStillWaitsAndAwaitsEveryThread) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> secrets;
    std::vector<std::string> steps;
    std::string hang;  // the call that never answers
    enum { Before, AfterStart, AtQuit } when;  // it hangs from the start, after the start's own reads, or at the quit
    std::string logged;
  };
  const std::string ready = R"({"out":{"type":"ready","loadMs":1}})";
  const Case cases[] = {
      {"the session's end", {{"cloud-api-key", "token-1234"}},
       {R"({"out":{"type":"needKey"}})", R"({"wait":"key"})", ready}, "/v1/listen/end", Case::AtQuit,
       "the end of the listening session on Sorvane was cut short"},
      {"a cloud key", {{"cloud-api-key", "token-1234"}}, {R"({"out":{"type":"needKey"}})", R"({"wait":"key"})"},
       "/v1/listen/start", Case::Before, "cutting short what they wait for"},
      {"the keyring", {{"soniox-api-key", "own-key-1234"}},
       {R"({"wait":"go"})", R"({"out":{"type":"needKey"}})", R"({"wait":"key"})"}, "soniox-api-key", Case::AfterStart,
       "cutting short what they wait for"},
  };
  for (const auto& c : cases) {
    shell_test::LogCapture capture;
    World w;
    w.exe = listener_fixture();
    w.secrets = c.secrets;
    w.answers = {json{{"key", "sx-temporary-key"}, {"session", "sess-1"}}};
    if (c.when != Case::AfterStart) w.hang.insert(c.hang);
    scenario(w, c.steps);
    ASSERT_TRUE(w.meetings->start_or_explain(std::nullopt)) << c.name;
    if (c.when == Case::AfterStart) {
      {
        std::lock_guard lock(w.mutex);
        w.hang.insert(c.hang);
      }
      ASSERT_TRUE(w.meetings->send_line(json{{"type", "go"}})) << c.name;
    }
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(w.mutex);
      return c.when == Case::AtQuit ? w.meetings->state().ready : w.hung == 1;
    })) << c.name;
    w.meetings->finish(100ms, 60s);
    std::string log;
    for (const auto& l : capture.lines()) log += l.text + "\n";
    {
      // The waiting call has returned, the readers and the translator have ended.
      std::lock_guard lock(w.mutex);
      EXPECT_EQ(w.hung, 1) << c.name;
      EXPECT_EQ(w.unhung, 1) << c.name;
      EXPECT_TRUE(w.translator_done) << c.name;
    }
    EXPECT_FALSE(w.last_state().running) << c.name;
    EXPECT_NE(log.find("listener ended"), std::string::npos) << c.name << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << log;
    EXPECT_EQ(log.find("did not end"), std::string::npos) << c.name << log;
    EXPECT_EQ(log.find("no key to listen with"), std::string::npos) << c.name << log;
    // The timers went with the quit (the cloud session's beat), and nothing new starts.
    w.clock->advance(90s);
    for (const auto& path : w.paths()) EXPECT_NE(path, "/v1/listen/beat") << c.name;
    auto again = w.meetings->start_or_explain(std::nullopt);
    ASSERT_FALSE(again) << c.name;
    EXPECT_EQ(again.error(), "the program is quitting") << c.name;
  }
}

// A meeting task that outlives the quit would run on past the objects it
// uses while the exit handlers destroy them: the process ends instead,
// through the services' hard end (in the program, the quit's; in a test
// world, a failure of the test program).
TEST(MeetingSessionDeathTest, AQuitEndsTheProcessWhenAMeetingTaskOutlivesIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto* w = new World;  // the process ends inside finish, with its reader still in it
        w->exe = listener_fixture();
        w->secrets["soniox-api-key"] = "own-key-1234";
        scenario(*w, {R"({"wait":"go"})", R"({"out":{"type":"needKey"}})", R"({"wait":"key"})"});
        if (!w->meetings->start_or_explain(std::nullopt)) std::exit(2);
        {
          std::lock_guard lock(w->mutex);
          w->stuck.insert("soniox-api-key");
        }
        if (!w->meetings->send_line(json{{"type", "go"}})) std::exit(2);
        if (!eventually([&] {
              std::lock_guard lock(w->mutex);
              return w->hung == 1;
            })) {
          std::exit(2);
        }
        w->meetings->finish(100ms, 100ms);
        std::fprintf(stderr, "finish returned\n");
        std::exit(1);
      },
      ::testing::ExitedWithCode(kHardEndStatus), "the hard end was reached");
}

TEST(MeetingSession, AListenerThatIgnoresStopStillEnds) {
  World w;
  listening(w, {R"({"ignore_stop":true})", R"({"out":{"type":"ready","loadMs":1}})"});
  ASSERT_TRUE(w.meetings->start_or_explain(std::nullopt));
  ASSERT_TRUE(eventually([&] { return w.last_state().ready; }));
  ASSERT_TRUE(w.meetings->send("stop"));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(w.last_state().running);
  w.clock->advance(10s);  // the grace time is over: the listener is ended
  ASSERT_TRUE(eventually([&] { return !w.last_state().running; }));
  auto list = *w.history->meetings();
  EXPECT_TRUE(list.empty());  // no sentences: the meeting row goes
}

}  // namespace
}  // namespace sorvane::meeting

namespace sorvane::subtitles {
namespace {

TEST(SubtitlesGeometry, ClampsPlacementAndRefit) {
  EXPECT_EQ(clamp_wanted(100, 10), (Size{420, 60}));
  EXPECT_EQ(clamp_wanted(3000.4, 1300), (Size{2400, 1200}));
  EXPECT_EQ(clamp_fitted(500.5, 80), (Size{500.5, 80}));
  framework::Monitor m;
  m.work_area = {0, 0, 1920, 1040};
  m.scale = 2;
  EXPECT_EQ(wanted_physical(std::nullopt, std::nullopt, m), (std::pair<std::uint32_t, std::uint32_t>{1520, 300}));
  EXPECT_EQ(wanted_physical(Size{2400, 1200}, std::nullopt, m), (std::pair<std::uint32_t, std::uint32_t>{1920, 1040}));
  EXPECT_EQ(wanted_physical(Size{420, 60}, Size{500, 100}, m), (std::pair<std::uint32_t, std::uint32_t>{1000, 200}));
  const auto r = placed({1520, 300}, m);
  EXPECT_EQ(r, (SubtitlesRect{200, 1040 - 192, 1520, 300}));
  EXPECT_EQ(refitted(r, {1000, 400}), (SubtitlesRect{460, 848, 1000, 400}));
}

}  // namespace
}  // namespace sorvane::subtitles


namespace sorvane::meeting {
namespace {

TEST(MeetingKeyCheck, SpeechServiceAnswers) {
  testing::AiServer server;
  const std::string url = server.origin() + "/v1/auth/temporary-api-key";
  struct Case {
    int status;
    std::string want;  // empty: good
  };
  const Case cases[] = {{200, ""}, {201, ""}, {401, "invalid_key"}, {403, "invalid_key"}, {500, "Soniox answered 500"}};
  for (const auto& c : cases) {
    server.reset();
    server.queue(nlohmann::json::array({{{"status", c.status}, {"body", "{}"}}}));
    auto checked = check_key(url, "sx-key");
    EXPECT_EQ(checked ? std::string() : checked.error(), c.want) << c.status;
  }
  auto sent = server.requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(testing::AiServer::header(sent.back(), "authorization"), "Bearer sx-key");
  EXPECT_EQ(nlohmann::json::parse(sent.back()["body"].get<std::string>()),
            (nlohmann::json{{"expires_in_seconds", 60}, {"usage_type", "transcribe_websocket"}}));

  auto unreachable = check_key("http://127.0.0.1:1/v1/auth/temporary-api-key", "k");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().rfind("could not reach Soniox: ", 0), 0u) << unreachable.error();
}

TEST(MeetingKeyCheck, BlankKeysDeleteAndRefusedKeysAreNotStored) {
  int checks = 0;
  const std::string key = "sx-refused-9f3a1c";
  auto refuse = [&](const std::string& given) -> std::expected<void, std::string> {
    ++checks;
    EXPECT_EQ(given, key);  // trimmed before the check
    // Already a secret while it is checked: a line that quotes it hides it.
    EXPECT_EQ(framework::logging::hide_secrets("Soniox said: bad key " + given),
              "Soniox said: bad key " + std::string(framework::logging::kSecretMark));
    return std::unexpected(std::string("invalid_key"));
  };
  auto refused_key = meeting_key_set("  " + key + " \n", refuse);
  ASSERT_FALSE(refused_key);
  EXPECT_EQ(refused_key.error(), "invalid_key");
  EXPECT_EQ(checks, 1);
}

}  // namespace
}  // namespace sorvane::meeting
