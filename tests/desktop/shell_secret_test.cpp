#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <stop_token>
#include <thread>
#include <vector>

#include "ai/choices.hpp"
#include "cloud/cloud.hpp"
#include "platform/linux/credentials.hpp"
#include "platform/linux/host.hpp"
#include "shell_support.hpp"

namespace credentials = sorvane::platform::linux::credentials;
namespace desktop = sorvane::platform::linux::desktop;

namespace {
std::string secret_tool_lookup(const std::string& name) {
  auto ran = desktop::HostCommand("secret-tool").arg("lookup").arg("service").arg("Sorvane").arg("username").arg(name).output();
  return ran ? ran->out : "<secret-tool did not start>";
}
}  // namespace

TEST(SecretStore, RoundTripsThroughTheKeyring) {
  const std::string name = "anthropic-api-key";
  ASSERT_TRUE(credentials::set(name, "sk-test-1"));
  EXPECT_EQ(credentials::get(name), "sk-test-1");
  EXPECT_EQ(secret_tool_lookup(name), "sk-test-1");

  ASSERT_TRUE(credentials::set(name, "sk-test-2"));
  EXPECT_EQ(credentials::get(name), "sk-test-2");
  EXPECT_EQ(credentials::get("openai-api-key"), std::nullopt);

  ASSERT_TRUE(credentials::remove(name));
  EXPECT_EQ(credentials::get(name), std::nullopt);
  EXPECT_EQ(secret_tool_lookup(name), "");
  EXPECT_TRUE(credentials::remove(name)) << "removing a missing entry succeeds";
}

TEST(SecretStore, AnEmptyValueReadsAsAbsent) {
  ASSERT_TRUE(credentials::set("device-id", ""));
  EXPECT_EQ(credentials::get("device-id"), std::nullopt);
  EXPECT_TRUE(credentials::remove("device-id"));
  EXPECT_EQ(credentials::entry("cloud-api-key")->service, "Sorvane");
}

// A device id an older build kept in a file is taken into the secret store
// and the file removed; a file longer than 64 KiB holds no id, and a new one
// is made, as it is without a file.
TEST(SecretStore, TheDeviceIdOfTheOldFileIsTakenOver) {
  namespace cloud = sorvane::cloud;
  const std::string id = "0123456789abcdef0123456789abcdef";
  const std::string padded = id + std::string(64 * 1024 - id.size(), ' ');
  struct Case {
    const char* what;
    std::optional<std::string> file;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"a line", "  " + id + "\n", true},
      {"64 KiB with its padding", padded, true},
      {"a byte longer", padded + " ", false},
      {"too short for an id", id.substr(0, 15), false},
      {"no file", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(credentials::remove(cloud::kDeviceIdEntry));
    shell_test::TempDir dir;
    if (c.file) shell_test::write_file(dir / "device-id", *c.file);
    const auto got = cloud::device_id(dir.path());
    ASSERT_TRUE(got) << got.error();
    if (c.taken) {
      EXPECT_EQ(*got, id);
    } else {
      EXPECT_NE(*got, id);
      EXPECT_EQ(got->size(), 32u);
    }
    EXPECT_EQ(credentials::get(cloud::kDeviceIdEntry), *got);
    EXPECT_FALSE(std::filesystem::exists(dir / "device-id"));
  }
  EXPECT_TRUE(credentials::remove(cloud::kDeviceIdEntry));
}

// Runs in a child process of the test below, which points it at a bus that does not exist.
TEST(SecretStore, WithoutASecretServiceChild) {
  if (!std::getenv("SORVANE_SECRET_CHILD")) GTEST_SKIP() << "runs inside SecretStore.WithoutASecretService";
  EXPECT_EQ(credentials::get("anthropic-api-key"), std::nullopt);
  auto stored = credentials::set("anthropic-api-key", "sk-x");
  ASSERT_FALSE(stored);
  EXPECT_FALSE(stored.error().empty());
  EXPECT_FALSE(credentials::remove("anthropic-api-key"));
}

TEST(SecretStore, WithoutASecretService) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  auto ran = desktop::HostCommand(self)
                 .arg("--gtest_filter=SecretStore.WithoutASecretServiceChild")
                 .env({"SORVANE_SECRET_CHILD", "1"})
                 .env({"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"})
                 .output();
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->status, 0) << ran->out;
  EXPECT_NE(ran->out.find("[  PASSED  ] 1 test"), std::string::npos) << ran->out;
}

// Runs in a child process of the test below, on a bus whose secret store never answers.
TEST(SecretStore, AStoreThatNeverAnswersChild) {
  if (!std::getenv("SORVANE_SILENT_STORE_CHILD")) GTEST_SKIP() << "runs inside SecretStore.AStoreThatNeverAnswers";
  using namespace std::chrono_literals;
  // Every call gives up at its limit.
  EXPECT_EQ(credentials::get("anthropic-api-key", 300ms), std::nullopt);
  EXPECT_EQ(credentials::set("anthropic-api-key", "sk-x", 300ms),
            std::unexpected(std::string("the secret store did not answer")));
  EXPECT_EQ(credentials::remove("anthropic-api-key", 300ms),
            std::unexpected(std::string("the secret store did not answer")));
  EXPECT_EQ(credentials::known("anthropic-api-key"), std::nullopt) << "an unanswered call teaches nothing";

  // A read and a removal also give up when their stop is requested, whatever their limit.
  std::stop_source stop;
  std::thread quit([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  EXPECT_EQ(credentials::get("anthropic-api-key", std::chrono::hours(1), stop.get_token()), std::nullopt);
  quit.join();
  EXPECT_EQ(credentials::remove("anthropic-api-key", std::chrono::hours(1), stop.get_token()),
            std::unexpected(std::string("the secret store did not answer")));

  // The key status of many popups at once: each answers from what is known
  // (nothing), while one read of the store waits in the background.
  std::atomic<int> answered = 0;
  std::vector<std::thread> popups;
  for (int i = 0; i < 24; ++i) {
    popups.emplace_back([&] {
      const auto status = sorvane::ai::known_key_status([] { return false; }, nullptr, 50ms);
      if (status == sorvane::ai::KeyStatus{}) ++answered;
    });
  }
  for (auto& t : popups) t.join();
  EXPECT_EQ(answered, 24);
}

TEST(SecretStore, AStoreThatNeverAnswers) {
  // A bus of its own with the silent store on it.
  auto daemon = desktop::HostCommand("dbus-daemon").arg("--session").arg("--fork").arg("--print-address=1").arg("--print-pid=1").output();
  ASSERT_TRUE(daemon && daemon->status == 0);
  std::istringstream words(daemon->out);
  std::string address;
  pid_t bus_pid = 0;
  words >> address >> bus_pid;
  ASSERT_FALSE(address.empty());
  shell_test::TempDir dir;
  const auto calls = dir / "calls";
  auto store = desktop::HostCommand(std::filesystem::path(SORVANE_FIXTURES) / "keyring" / "silent-secret-service")
                   .arg(calls.string())
                   .env({"DBUS_SESSION_BUS_ADDRESS", address})
                   .spawn();
  ASSERT_TRUE(store);
  const auto read_calls = [&] { return shell_test::read_file(calls); };
  for (int i = 0; i < 600 && !read_calls().starts_with("ready"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(read_calls().starts_with("ready")) << "the silent store did not start";

  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  auto ran = desktop::HostCommand(self)
                 .arg("--gtest_filter=SecretStore.AStoreThatNeverAnswersChild")
                 .env({"SORVANE_SILENT_STORE_CHILD", "1"})
                 .env({"DBUS_SESSION_BUS_ADDRESS", address})
                 .output();
  ::kill(*store, SIGTERM);
  ::kill(bus_pid, SIGTERM);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->status, 0) << ran->out;
  EXPECT_NE(ran->out.find("[  PASSED  ] 1 test"), std::string::npos) << ran->out;
  EXPECT_GT(read_calls().size(), std::string("ready\n").size()) << "the calls reached the store";
}
