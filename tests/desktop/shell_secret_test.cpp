#include <gtest/gtest.h>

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
