#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ai_server.hpp"
#include "scoped_env.hpp"
#include "telemetry/report.hpp"
#include "text/utf8.hpp"

namespace sorvane::telemetry {
namespace {

namespace fs = std::filesystem;
using sorvane::testing::AiServer;

struct LogDir {
  fs::path dir = fs::temp_directory_path() / ("sorvane-logs-" + std::to_string(::getpid()));
  LogDir() {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~LogDir() { fs::remove_all(dir); }
  // Files get increasing modification times in the order they are written.
  void write(const std::string& name, const std::string& content, int age_s) {
    std::ofstream(dir / name, std::ios::binary) << content;
    fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
  }
};

TEST(LogTail, NewestBytesAcrossFiles) {
  LogDir logs;
  const std::string a(100'000, 'a'), b(100'000, 'b'), c(100'000, 'c');
  logs.write("Sorvane.2.log", a, 30);
  logs.write("Sorvane.1.log", b, 20);
  logs.write("Sorvane.log", c, 10);
  logs.write("other.txt", "ignored", 1);
  logs.write("Sorvane.log.1", "ignored", 1);
  logs.write("UPPER.LOG", "ignored", 1);
  EXPECT_EQ(log_tail(logs.dir, kLogBudget), std::string(96'608, 'b') + c);
  EXPECT_EQ(log_tail(logs.dir, 5), "ccccc");
  EXPECT_EQ(log_tail(logs.dir, 0), "");

  LogDir one;
  one.write("big.log", std::string(100'000, 'x') + std::string(200'000, 'y'), 1);
  EXPECT_EQ(log_tail(one.dir, kLogBudget), std::string(196'608, 'y'));

  // A character cut at the start becomes U+FFFD.
  LogDir cut;
  cut.write("a.log", "\xe3\x81\x82z", 1);
  EXPECT_EQ(log_tail(cut.dir, 2), "\xef\xbf\xbdz");

  EXPECT_EQ(log_tail(logs.dir / "missing", kLogBudget), "");
}

TEST(ReportSend, AnswersAndFailuresInBothLanguages) {
  AiServer server;
  LogDir logs;
  logs.write("Sorvane.log", "opened /home/ann/notes with key sk-abc\n", 1);
  testing::ScopedEnv env{{"SORVANE_TELEMETRY_URL", server.origin().c_str()}};
  Services services;
  services.app_version = "0.9.0";
  services.display_name = "Sorvane";
  services.token = [](std::stop_token) { return std::optional<std::string>(); };
  ReportContext context{lang::Lang::Vi, logs.dir};

  server.queue(nlohmann::json::array({{{"status", 201}, {"body", R"({"id":"r-1","other":2})"}}}));
  auto sent = report_send(services, context, Stage::Meeting, "cli", "failed for me@example.com " + std::string(3000, 'm'));
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, "r-1");
  auto request = server.requests().back();
  EXPECT_EQ(request["path"], "/reports");
  EXPECT_EQ(AiServer::header(request, "authorization"), "");
  const auto body = nlohmann::json::parse(request["body"].get<std::string>());
  EXPECT_EQ(body["stage"], "meeting");
  EXPECT_EQ(body["kind"], "cli");
  EXPECT_EQ(body["installId"], "");
  EXPECT_EQ(body["log"], "opened /home/<user>/notes with key <secret>\n");
  EXPECT_TRUE(body["message"].get<std::string>().starts_with("failed for <email> mmm"));
  EXPECT_EQ(text::char_count(body["message"].get<std::string>()), 2000u);
  EXPECT_EQ(body["toolVersions"].dump(), R"({"claude":null,"codex":null})");

  const std::string vi = "Không gửi được báo cáo. Kiểm tra mạng rồi thử lại.";
  const std::string ja = "レポートを送信できませんでした。ネットワークを確認してから、もう一度お試しください。";
  const nlohmann::json answers[] = {
      {{"status", 200}, {"body", R"({"id":7})"}},
      {{"status", 200}, {"body", "not json"}},
      {{"status", 200}, {"body", "{}"}},
      {{"status", 500}, {"body", R"({"id":"x"})"}},
      {{"status", 302}, {"headers", {{"Location", "https://elsewhere.test/"}}}, {"body", ""}},
  };
  for (auto language : {lang::Lang::Vi, lang::Lang::Ja}) {
    context.language = language;
    for (const auto& answer : answers) {
      server.queue(nlohmann::json::array({answer}));
      auto failed = report_send(services, context, Stage::Other, "k", "m");
      ASSERT_FALSE(failed) << answer.dump();
      EXPECT_EQ(failed.error(), language == lang::Lang::Vi ? vi : ja);
    }
  }
  // Unreachable service.
  testing::ScopedEnv gone{{"SORVANE_TELEMETRY_URL", "http://127.0.0.1:1"}};
  EXPECT_EQ(report_send(services, context, Stage::Other, "k", "m").error(), ja);
  // A log folder that cannot be resolved fails with its own text before anything is sent.
  context.log_dir = std::unexpected(std::string("no home"));
  EXPECT_EQ(report_send(services, context, Stage::Other, "k", "m").error(), "no home");
}

}  // namespace
}  // namespace sorvane::telemetry
