// Cloud sign-in and the account commands against the stand-in server.
#include <gtest/gtest.h>

#include <future>

#include "ai_server.hpp"
#include "cloud/account.hpp"
#include "provider/http_api/api.hpp"
#include "provider_tools.hpp"
#include "scoped_env.hpp"

namespace sorvane {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

json answer(int status, const std::string& body) { return {{"status", status}, {"body", body}}; }

class CloudAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("SORVANE_CLOUD_URL", server_.origin());
    limits_.pass = 10ms;
    limits_.exchange = 2s;
    hooks_.device_id = [] { return std::expected<std::string, std::string>("device-0123456789abcdef"); };
    hooks_.machine_id = [] { return std::optional<std::string>(); };
    hooks_.open = [this](const std::string& url) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      opened_.push_back(url);
      return {};
    };
    hooks_.store_token = [this](const std::string& token) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      token_ = token;
      return {};
    };
    hooks_.signed_in = [this] { ++signed_in_; };
  }
  json started(const std::string& url) {
    return answer(200, json{{"id", "L1"}, {"secret", "s3cret"}, {"url", url}, {"extra", 1}}.dump());
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

  testing::AiServer server_;
  testing::ScopedEnv env_;
  cloud::CloudLogin login_;
  cloud::Limits limits_;
  cloud::LoginHooks hooks_;
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> token_;
  std::atomic<int> signed_in_{0};
};

TEST_F(CloudAccount, SignInPollsUntilDoneAndStoresTheToken) {
  server_.queue(json::array({started(server_.origin() + "/login?a=1&next=/login?b"), answer(500, "oops"),
                             answer(200, "not json"), answer(200, R"({"status":"pending"})"),
                             answer(200, R"({"status":"done"})"), answer(200, R"({"status":"done","token":"tok-1"})")}));
  auto r = cloud::cloud_login(login_, lang::Lang::Ja, "google", hooks_, limits_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(token_, "tok-1");
  EXPECT_EQ(signed_in_, 1);
  EXPECT_EQ(opened(), (std::vector<std::string>{server_.origin() + "/auth/google?a=1&next=/login?b"}));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[0]["path"], "/v1/login/start");
  EXPECT_EQ(requests[0]["body"], R"({"device":"device-0123456789abcdef","lang":"ja","machine":null})");
  EXPECT_EQ(testing::AiServer::header(requests[0], "authorization"), "");
  EXPECT_EQ(testing::AiServer::header(requests[0], "x-time-zone"), provider::http_api::time_zone().value_or(""));
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i]["path"], "/v1/login/poll");
    EXPECT_EQ(requests[i]["body"], R"({"id":"L1","secret":"s3cret"})");
  }
}

TEST_F(CloudAccount, SignInEndings) {
  // The address opened: "google" only, exactly, and only the first "/login?".
  EXPECT_EQ(cloud::sign_in_address("https://x/login?a", "Google"), "https://x/login?a");
  EXPECT_EQ(cloud::sign_in_address("https://x/login?a", std::nullopt), "https://x/login?a");
  EXPECT_EQ(cloud::sign_in_address("https://x/signin", "google"), "https://x/signin");

  server_.queue(json::array({started(server_.origin() + "/login?x"), answer(200, "{}"), answer(404, "")}));
  EXPECT_EQ(cloud::cloud_login(login_, lang::Lang::Vi, std::nullopt, hooks_, limits_),
            std::unexpected(std::string("The sign-in expired")));
  server_.reset();

  // Cancelled before the first poll: no poll is made.
  auto hooks = hooks_;
  hooks.open = [this](const std::string&) -> std::expected<void, std::string> {
    cloud::cloud_login_cancel(login_);
    return {};
  };
  server_.queue(json::array({started(server_.origin() + "/login?x")}));
  EXPECT_EQ(cloud::cloud_login(login_, lang::Lang::Vi, std::nullopt, hooks, limits_),
            std::unexpected(std::string("cancelled")));
  EXPECT_EQ(server_.requests().size(), 1u);
  server_.reset();

  // Past the time limit nothing more is asked.
  auto short_limits = limits_;
  short_limits.limit = 0ms;
  server_.queue(json::array({started(server_.origin() + "/login?x")}));
  EXPECT_EQ(cloud::cloud_login(login_, lang::Lang::Vi, std::nullopt, hooks_, short_limits),
            std::unexpected(std::string("The sign-in was not finished in 15 minutes")));
  EXPECT_EQ(server_.requests().size(), 1u);
  server_.reset();

  // The start refused or unreadable.
  server_.queue(json::array({answer(503, ""), answer(200, R"({"id":"a","secret":5,"url":"u"})"), answer(200, "[")}));
  EXPECT_EQ(cloud::cloud_login(login_, lang::Lang::Vi, std::nullopt, hooks_, limits_),
            std::unexpected(std::string("Could not reach Sorvane: HTTP status 503")));
  auto bad = cloud::cloud_login(login_, lang::Lang::Vi, std::nullopt, hooks_, limits_);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("secret"), std::string::npos);
  EXPECT_FALSE(cloud::cloud_login(login_, lang::Lang::Vi, std::nullopt, hooks_, limits_));
  server_.reset();

  // No device id: nothing is sent.
  const auto opened_before = opened().size();
  auto no_device = hooks_;
  no_device.device_id = [] { return std::expected<std::string, std::string>(std::unexpected("no data folder")); };
  EXPECT_EQ(cloud::cloud_login(login_, lang::Lang::Vi, std::nullopt, no_device, limits_),
            std::unexpected(std::string("no data folder")));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(opened().size(), opened_before);
  EXPECT_EQ(signed_in_, 0);
}

TEST_F(CloudAccount, ANewerSignInCancelsTheWaitingOne) {
  server_.queue(json::array({started(server_.origin() + "/login?x")}));  // polls then get the empty queue's 500
  auto first = std::async(std::launch::async,
                          [&] { return cloud::cloud_login(login_, lang::Lang::Vi, std::nullopt, hooks_, limits_); });
  ASSERT_TRUE(testing::eventually([&] { return !opened().empty(); }));
  auto failing = hooks_;
  failing.device_id = [] { return std::expected<std::string, std::string>(std::unexpected("later")); };
  EXPECT_FALSE(cloud::cloud_login(login_, lang::Lang::Vi, std::nullopt, failing, limits_));
  EXPECT_EQ(first.get(), std::unexpected(std::string("cancelled")));
  EXPECT_FALSE(token_);
}

TEST_F(CloudAccount, OnlyTheServicesOwnAddressesAreOpened) {
  const std::string cloud = server_.origin();
  const std::string port = cloud.substr(cloud.rfind(':'));
  const std::vector<std::pair<std::string, bool>> cases = {
      {cloud + "/login?x", true},
      {"https://sorvane.com/login?x", true},
      // Pages of the product site's subdomains.
      {"https://www.sorvane.com/login?x", true},
      {"https://auth.sorvane.com/login?x", true},
      {"https://AUTH.Sorvane.COM/login", true},
      {"https://eu.auth.sorvane.com:8443/login", true},
      {"http://auth.sorvane.com/login", false},
      {"https://evilsorvane.com/login", false},
      {"https://sorvane.com.evil.example/login", false},
      {"https://auth.sorvane.com.evil.example/login", false},
      {"https://.sorvane.com/login", false},
      {"https://auth.sorvane.com@evil.example/login", false},
      {"https://evil.example#.sorvane.com", false},
      {"https://evil.example/.sorvane.com", false},
      {"https://evil.example?.sorvane.com", false},
      {"https://evil.example\\.sorvane.com/login", false},
      {"https://evil.example%2f.sorvane.com/login", false},
      {"https://evil.example/login?x", false},
      {"http://sorvane.com/login", false},
      {"http://user@127.0.0.1" + port + "/login", false},
      {"https://a:b@sorvane.com/login", false},
      {"https://a@auth.sorvane.com/login", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/login?x", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(cloud::allowed_sign_in_address(url, cloud), ok) << url;

  server_.queue(json::array({started("https://evil.example/login?x")}));
  EXPECT_EQ(cloud::cloud_login(login_, lang::Lang::Vi, std::nullopt, hooks_, limits_),
            std::unexpected(std::string("The sign-in address is not one of Sorvane's")));
  EXPECT_TRUE(opened().empty());
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(CloudAccount, MePlanAndLogout) {
  std::optional<std::string> stored;
  int removed = 0, changed = 0;
  bool remove_fails = false;
  cloud::AccountHooks account{[&] { return stored; },
                              [&]() -> std::expected<void, std::string> {
                                if (remove_fails) return std::unexpected(std::string("keyring locked"));
                                ++removed;
                                stored.reset();
                                return {};
                              },
                              [&] { ++changed; }};
  // Signed out: no requests.
  EXPECT_EQ(cloud::cloud_me(account, limits_), json(nullptr));
  EXPECT_TRUE(cloud::cloud_logout(account, limits_));
  EXPECT_EQ(changed, 1);
  EXPECT_TRUE(server_.requests().empty());

  stored = "tok";
  server_.queue(json::array({answer(200, R"({"email":"a@b.c","plan":"pro"})"), answer(500, "{}"), answer(200, "x"),
                             answer(401, "{}")}));
  EXPECT_EQ(cloud::cloud_me(account, limits_), json({{"email", "a@b.c"}, {"plan", "pro"}}));
  EXPECT_EQ(cloud::cloud_me(account, limits_), std::unexpected(std::string("HTTP status 500")));
  EXPECT_FALSE(cloud::cloud_me(account, limits_));
  EXPECT_EQ(cloud::cloud_me(account, limits_), json(nullptr));
  EXPECT_EQ(removed, 2);  // the sign-out above deleted once too
  EXPECT_EQ(changed, 2);
  auto requests = server_.requests();
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/v1/me");
  EXPECT_EQ(testing::AiServer::header(requests[0], "authorization"), "Bearer tok");
  server_.reset();

  server_.queue(json::array({answer(200, R"({"plans":[]})"), answer(500, "{}"), answer(200, "nope")}));
  EXPECT_EQ(cloud::cloud_plan(limits_), json({{"plans", json::array()}}));
  EXPECT_EQ(cloud::cloud_plan(limits_), std::unexpected(std::string("Could not reach Sorvane: HTTP status 500")));
  auto not_json = cloud::cloud_plan(limits_);
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error().find("Could not reach"), std::string::npos);
  EXPECT_EQ(testing::AiServer::header(server_.requests()[0], "authorization"), "");
  EXPECT_EQ(testing::AiServer::header(server_.requests()[0], "x-time-zone"), "");
  server_.reset();

  stored = "tok";
  server_.queue(json::array({answer(500, "")}));  // the service's answer does not matter
  EXPECT_TRUE(cloud::cloud_logout(account, limits_));
  EXPECT_EQ(server_.requests()[0]["path"], "/v1/logout");
  EXPECT_EQ(testing::AiServer::header(server_.requests()[0], "authorization"), "Bearer tok");
  EXPECT_FALSE(stored);
  EXPECT_EQ(changed, 3);
  remove_fails = true;
  EXPECT_EQ(cloud::cloud_logout(account, limits_), std::unexpected(std::string("keyring locked")));
  EXPECT_EQ(changed, 3);

  // A service that does not answer in time.
  server_.reset();
  server_.queue(json::array({{{"status", 200}, {"body", "{}"}, {"hang_before_head", 3}}}));
  auto slow = limits_;
  slow.exchange = 300ms;
  auto plan = cloud::cloud_plan(slow);
  ASSERT_FALSE(plan);
  EXPECT_TRUE(plan.error().starts_with("Could not reach Sorvane: ")) << plan.error();
}

}  // namespace
}  // namespace sorvane
