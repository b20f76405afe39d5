#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stop_token>
#include <thread>

#include "ai_server.hpp"
#include "cloud/cloud.hpp"
#include "scoped_env.hpp"

namespace sorvane::cloud {
namespace {

using nlohmann::json;

class CloudPost : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("SORVANE_CLOUD_URL", server_.origin()); }

  TokenStore store() {
    return {[this] { return token_; }, [this] { token_.reset(); }};
  }
  std::expected<json, CloudError> post(const json& body = {{"a", 1}}) {
    return cloud::post("/v1/listen/start", body, store());
  }

  testing::AiServer server_;
  testing::ScopedEnv env_;
  std::optional<std::string> token_ = "tok-123";
};

TEST_F(CloudPost, AnswersBecomeValuesOrErrors) {
  struct Row {
    int status;
    std::string body;
    std::expected<json, CloudError> want;
  };
  const Row rows[] = {
      {200, R"({"ok":true})", json{{"ok", true}}},
      {200, "", json(nullptr)},
      {201, "[1,2]", json::array({1, 2})},
      {200, "not json", json(nullptr)},
      {500, R"({"error":{"message":"broken","type":"server_error"}})",
       std::unexpected(CloudError{500, "server_error", "broken"})},
      {502, "<html>", std::unexpected(CloudError{502, std::nullopt, "Sorvane answered 502"})},
      {403, R"({"error":{"message":""}})", std::unexpected(CloudError{403, std::nullopt, ""})},
      {403, R"({"error":{"message":7}})", std::unexpected(CloudError{403, std::nullopt, "Sorvane answered 403"})},
      {429, R"({"error":{"message":"m","type":"monthly_limit"}})",
       std::unexpected(CloudError{429, "monthly_limit", "m"})},
  };
  for (const auto& row : rows) {
    server_.queue(json::array({{{"status", row.status}, {"body", row.body}}}));
    EXPECT_EQ(post(), row.want) << row.status << " " << row.body;
  }
  EXPECT_EQ(used_up(CloudError{429, "monthly_limit", "m"}), UsedUp::Month);
  EXPECT_EQ(used_up(CloudError{429, "daily_limit", "m"}), UsedUp::Day);
  EXPECT_EQ(used_up(CloudError{500, "daily_limit", "m"}), std::nullopt);

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), std::size(rows));
  const auto& first = requests[0];
  EXPECT_EQ(first["method"], "POST");
  EXPECT_EQ(first["path"], "/v1/listen/start");
  EXPECT_EQ(testing::AiServer::header(first, "Authorization"), "Bearer tok-123");
  EXPECT_EQ(testing::AiServer::header(first, "Content-Type"), "application/json");
  EXPECT_EQ(json::parse(first["body"].get<std::string>()), (json{{"a", 1}}));
}

TEST_F(CloudPost, NoTokenSendsNothingAnd401SignsOut) {
  server_.queue(json::array({{{"status", 401}, {"body", R"({"error":{"message":"expired","type":"auth"}})"}}}));
  EXPECT_EQ(post(), std::unexpected(CloudError{401, "auth", "expired"}));
  EXPECT_FALSE(token_.has_value());
  EXPECT_EQ(post(), std::unexpected(CloudError{401, std::nullopt, "not signed in to Sorvane"}));
  token_ = "";
  EXPECT_EQ(post(), std::unexpected(CloudError{401, std::nullopt, "not signed in to Sorvane"}));
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(CloudPost, UnreachableAndSlowServicesFailWithStatusZero) {
  // A service that answers too late.
  server_.queue(json::array({{{"status", 200}, {"body", "{}"}, {"hang_before_head", 3}}}));
  auto slow = cloud::post("/v1/x", json::object(), store(), {std::chrono::milliseconds(2000), std::chrono::milliseconds(300)});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().status, 0);
  EXPECT_TRUE(slow.error().message.starts_with("Could not reach Sorvane: ")) << slow.error().message;

  env_.set("SORVANE_CLOUD_URL", "http://127.0.0.1:1");
  auto refused = post();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 0);
  EXPECT_EQ(refused.error().kind, std::nullopt);
}

TEST_F(CloudPost, AStopEndsASilentExchangeAtOnce) {
  // Limits far beyond the test's own: only the stop can end this exchange.
  server_.queue(json::array({{{"status", 200}, {"body", "{}"}, {"hang_before_head", 3600}}}));
  std::stop_source stop;
  std::thread quit([&] {
    while (server_.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.request_stop();
  });
  auto stopped = cloud::post("/v1/x", json::object(), store(), {std::chrono::hours(1), std::chrono::hours(1)},
                             stop.get_token());
  quit.join();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().status, 0);
  EXPECT_TRUE(stopped.error().message.starts_with("Could not reach Sorvane: ")) << stopped.error().message;
}

TEST(CloudError, DebugFormNamesEveryField) {
  EXPECT_EQ(debug(CloudError{429, "daily_limit", "used \"up\""}),
            R"(CloudError { status: 429, kind: Some("daily_limit"), message: "used \"up\"" })");
  EXPECT_EQ(debug(CloudError{0, std::nullopt, "x"}), R"(CloudError { status: 0, kind: None, message: "x" })");
  EXPECT_EQ(name(UsedUp::Day), "Day");
}

TEST(CloudIds, MachineHashNormalisesTheId) {
  const auto dir = std::filesystem::temp_directory_path() / ("sorvane-machine-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream(dir / "upper") << "ABCDEF0123\n";
    std::ofstream(dir / "blank") << "  \n";
  }
  const auto lower = machine_hash("abcdef0123");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->size(), 64u);
  EXPECT_EQ(machine_id({dir / "missing", dir / "blank", dir / "upper"}), lower);
  EXPECT_EQ(machine_id({dir / "missing", dir / "blank"}), std::nullopt);
  EXPECT_EQ(machine_hash(" \n"), std::nullopt);
  // sha256("sorvane-machine:x")
  EXPECT_EQ(machine_hash("X"), "efdbaf1128992d2782230fb5d68d56663cf619e0e21ccd445d429b2a0a1f47d9");
  std::filesystem::remove_all(dir);
  const std::string id = new_device_id();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id[12], '4');
  EXPECT_NE(id, new_device_id());
}

}  // namespace
}  // namespace sorvane::cloud
