#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ai_server.hpp"
#include "framework/files.hpp"
#include "scoped_env.hpp"
#include "telemetry/counting.hpp"
#include "telemetry_testing.hpp"
#include "telemetry/sender.hpp"
#include "slowdown.hpp"

namespace sorvane::telemetry {
namespace {

namespace fs = std::filesystem;
using sorvane::testing::event;
using namespace std::chrono_literals;
using sorvane::testing::AiServer;

struct SenderFixture : ::testing::Test {
  AiServer server;
  fs::path dir = fs::temp_directory_path() / ("sorvane-sender-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::shared_ptr<bool> allowed = std::make_shared<bool>(true);
  Services services;
  std::shared_ptr<Telemetry> t;

  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
    services.app_version = "0.9.0";
    services.display_name = "Sorvane";
    services.env.enabled = [a = allowed] { return *a; };
    services.token = [](std::stop_token) { return std::optional<std::string>("tok"); };
    services.os_release = {dir / "missing"};
    t = *load(dir, services, server.origin());
  }
  void TearDown() override {
    t->shut_down();
    fs::remove_all(dir);
  }
  void accept(int n = 1) {
    for (int i = 0; i < n; ++i) server.queue(nlohmann::json::array({{{"status", 200}, {"body", "{}"}}}));
  }
  nlohmann::json last_events() {
    auto r = server.requests();
    return nlohmann::json::parse(r.back()["body"].get<std::string>())["events"];
  }
  void queue_events(std::size_t n) {
    std::lock_guard lock(t->mutex);
    for (std::size_t i = 0; i < n; ++i) t->saved.queue.push_back({{"type", "error"}, {"n", i}});
  }
};

TEST_F(SenderFixture, FirstBatchIsTheInstallEventAndThenNothing) {
  accept();
  send(*t, services);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/events");
  EXPECT_EQ(AiServer::header(requests[0], "authorization"), "Bearer tok");
  EXPECT_EQ(AiServer::header(requests[0], "content-type"), "application/json");
  const auto envelope = nlohmann::json::parse(requests[0]["body"].get<std::string>());
  EXPECT_EQ(envelope["app"], "0.9.0");
  EXPECT_EQ(envelope["channel"], "stable");
  EXPECT_EQ(envelope["installId"], t->saved.install_id);
  ASSERT_EQ(envelope["events"].size(), 1u);
  EXPECT_EQ(envelope["events"][0]["type"], "install");
  EXPECT_TRUE(t->saved.install_sent);
  send(*t, services);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(SenderFixture, BatchesOf99AndRemovesOnlyWhatWasSent) {
  queue_events(150);
  accept(2);
  send(*t, services);
  auto events = last_events();
  ASSERT_EQ(events.size(), 99u);
  EXPECT_EQ(events[0]["type"], "install");
  EXPECT_EQ(events[98]["n"], 97);
  EXPECT_EQ(t->saved.queue.size(), 52u);
  EXPECT_EQ(t->saved.queue[0]["n"], 98);
  send(*t, services);
  EXPECT_EQ(last_events().size(), 52u);
  EXPECT_TRUE(t->saved.queue.empty());
  EXPECT_TRUE(read_saved(*framework::files::read_all(dir / "telemetry.json"))->queue.empty());
}

TEST_F(SenderFixture, Status400DropsTheBatchAnd500KeepsIt) {
  queue_events(3);
  server.queue(nlohmann::json::array({{{"status", 500}, {"body", "no"}}}));
  send(*t, services);
  EXPECT_EQ(t->saved.queue.size(), 3u);
  EXPECT_FALSE(t->saved.install_sent);
  server.queue(nlohmann::json::array({{{"status", 400}, {"body", "bad"}}}));
  send(*t, services);
  EXPECT_TRUE(t->saved.queue.empty());
  EXPECT_TRUE(t->saved.install_sent);
}

TEST_F(SenderFixture, DaySummaryGoesOnceUntilNewUse) {
  t->saved.install_sent = true;
  used(*t, UsageKind::Translation);
  accept(2);
  send(*t, services);
  auto events = last_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "active_day");
  EXPECT_EQ(events[0]["translations"], 1);
  EXPECT_FALSE(t->saved.day.unsent);
  send(*t, services);
  EXPECT_EQ(server.requests().size(), 1u);
  used(*t, UsageKind::Copy);
  send(*t, services);
  EXPECT_EQ(last_events()[0]["copies"], 1);
}

TEST_F(SenderFixture, UseCountedDuringTheSendGoesInTheNextOne) {
  t->saved.install_sent = true;
  used(*t, UsageKind::Translation);
  server.queue(nlohmann::json::array({{{"status", 200}, {"body", "{}"}, {"hang_before_head", 1}}}));
  std::thread sender([&] { send(*t, services); });
  while (server.requests().empty()) std::this_thread::sleep_for(5ms);
  used(*t, UsageKind::Copy);
  sender.join();
  EXPECT_EQ(last_events()[0]["copies"], 0);
  EXPECT_TRUE(t->saved.day.unsent);
  accept();
  send(*t, services);
  EXPECT_EQ(last_events()[0]["copies"], 1);
  EXPECT_FALSE(t->saved.day.unsent);
}

TEST_F(SenderFixture, TelemetryOffClearsQueueAndDayWithoutSending) {
  used(*t, UsageKind::Translation);
  queue_events(4);
  *allowed = false;
  send(*t, services);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(t->saved.queue.empty());
  EXPECT_EQ(t->saved.day, Day{});
  EXPECT_EQ(read_saved(*framework::files::read_all(dir / "telemetry.json"))->day, Day{});
  // Nothing to clear: the file is not written again.
  fs::remove(dir / "telemetry.json");
  send(*t, services);
  EXPECT_FALSE(fs::exists(dir / "telemetry.json"));
  EXPECT_FALSE(t->saved.install_id.empty());
}

TEST_F(SenderFixture, NothingQueuedMeanwhileIsLostWhenTheQueueOverflows) {
  t->saved.install_sent = true;
  queue_events(kQueueCap);
  server.queue(nlohmann::json::array({{{"status", 200}, {"body", "{}"}, {"hang_before_head", 1}}}));
  std::thread sender([&] { send(*t, services); });
  while (server.requests().empty()) std::this_thread::sleep_for(5ms);
  for (int i = 0; i < 10; ++i) error(*t, Stage::Other, event("late", std::to_string(i)));
  sender.join();
  // 99 were sent; 10 of them had already left the front, so 89 more go.
  ASSERT_EQ(t->saved.queue.size(), kQueueCap - 89);
  EXPECT_EQ(t->saved.queue.front()["n"], 99);
  EXPECT_EQ(t->saved.queue.back()["kind"], "late");
  std::size_t late = 0;
  for (const auto& e : t->saved.queue) late += e.value("kind", "") == "late";
  EXPECT_EQ(late, 10u);
}

TEST_F(SenderFixture, AnErrorWakesTheSenderEarly) {
  services.first_wait = 0ms;
  services.period = 60s;
  services.after_wake = 20ms;
  accept(3);
  std::thread loop([&] { run_sender(*t, services); });
  while (server.requests().size() < 1) std::this_thread::sleep_for(5ms);
  error(*t, Stage::Translate, event("network", "down"));
  const auto deadline = std::chrono::steady_clock::now() + sorvane::testing::scaled(10s);
  while (server.requests().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  t->shut_down();
  loop.join();
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(last_events()[0]["type"], "error");
}

TEST_F(SenderFixture, AStopEndsTheSenderAtOnceWhereverItWaits) {
  // At quit the sender may be in its tools' probe, in its first wait (half an
  // hour) or in a request the server does not answer (up to 20 s).
  std::atomic<bool> probed = false;
  auto probe_until_stopped = [&](std::stop_token stop) {
    probed = true;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
    return ToolVersions{};
  };
  auto quick_probe = [&](std::stop_token) {
    probed = true;
    return ToolVersions{};
  };
  struct Case {
    const char* name;
    std::function<ToolVersions(std::stop_token)> probe;
    std::chrono::milliseconds first_wait;
    std::function<bool()> reached;
  };
  const Case cases[] = {
      {"probe", probe_until_stopped, 30min, [&] { return probed.load(); }},
      {"first wait", quick_probe, 30min, [&] { return probed.load(); }},
      {"request", quick_probe, 0ms, [&] { return server.requests().size() == 1; }},
  };
  server.queue(nlohmann::json::array({{{"status", 200}, {"body", "{}"}, {"hang_before_head", 60}}}));
  for (const auto& c : cases) {
    probed = false;
    t = *load(dir, services, server.origin());  // a stop ends the store's waits for good
    services.tool_versions = c.probe;
    services.first_wait = c.first_wait;
    std::jthread loop([&](std::stop_token stop) { run_sender(*t, services, stop); });
    ASSERT_TRUE(sorvane::testing::eventually(c.reached)) << c.name;
    const auto asked = std::chrono::steady_clock::now();
    loop.request_stop();
    loop.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, sorvane::testing::scaled(2s)) << c.name;
  }
  // The request was cut short: the install event is still to be sent.
  std::lock_guard lock(t->mutex);
  EXPECT_FALSE(t->saved.install_sent);
}

TEST(TelemetryToken, OnlyOverHttpsOrToThisComputer) {
  struct Row {
    std::string url;
    bool token;
  };
  const Row rows[] = {{"https://telemetry.example.com/v1/events", true}, {"http://127.0.0.1:9/events", true},
                      {"http://127.8.0.1/events", true},                  {"http://[::1]:9/events", true},
                      {"http://localhost:9/events", true},               {"http://telemetry.example.com/events", false},
                      {"http://127.0.0.1.example.com/events", false},    {"ftp://127.0.0.1/x", false}};
  for (const auto& r : rows) {
    net::Request request;
    request.url = r.url;
    with_account(request, "tok");
    EXPECT_EQ(request.headers.size(), r.token ? 1u : 0u) << r.url;
  }
  net::Request request;
  request.url = "https://x.test/";
  with_account(request, std::nullopt);
  EXPECT_TRUE(request.headers.empty());
}

TEST(TelemetryUrl, EnvironmentOrCloud) {
  {
    testing::ScopedEnv env{{"SORVANE_TELEMETRY_URL", "  "}, {"SORVANE_CLOUD_URL", "http://127.0.0.1:5/"}};
    EXPECT_EQ(base_url(), "http://127.0.0.1:5/v1/telemetry");
  }
  testing::ScopedEnv env{{"SORVANE_TELEMETRY_URL", " http://127.0.0.1:6/"}};
  EXPECT_EQ(base_url(), " http://127.0.0.1:6/");
  EXPECT_EQ(channel("Sorvane Staging"), "staging");
  EXPECT_EQ(channel("Sorvane staging"), "stable");
}

TEST(OsVersion, DescriptionTable) {
  const fs::path file = fs::temp_directory_path() / ("sorvane-os-release-" + std::to_string(::getpid()));
  struct Row {
    std::string release;
    std::optional<std::string> session;
    std::string out;
  };
  const Row rows[] = {
      {"NAME=\"Fedora Linux\"\nVERSION_ID=40\n", "wayland", "Fedora Linux 40 (wayland)"},
      {"NAME='Debian GNU/Linux'\r\nVERSION_ID=\"12\"\r\n", "x11", "Debian GNU Linux 12 (x11)"},
      {"NAME=\"\"\nNAME=Later\nVERSION_ID=1", "x11", "Linux (x11)"},
      {"VERSION_ID=1\n", std::nullopt, "Linux (unknown)"},
      {"NAME=Ubuntu\n", "tty/x", "Ubuntu (tty x)"},
      {"NAME=Überline ✓ OS\n", "a-very-long-session-type", "berline OS (a-very-long-)"},
      {"NAME=" + std::string(60, 'x') + "\n", "wayland", std::string(30, 'x') + " (wayland)"},
      {"NAME=Arch\n", "", "Arch (unknown)"},
  };
  for (const auto& r : rows) {
    std::ofstream(file, std::ios::trunc) << r.release;
    const auto out = os_version({file}, r.session);
    EXPECT_EQ(out, r.out) << r.release;
    EXPECT_LE(out.size(), 40u);
  }
  fs::remove(file);
  EXPECT_EQ(os_version({file, file}, "x11"), "Linux (x11)");
}

}  // namespace
}  // namespace sorvane::telemetry
