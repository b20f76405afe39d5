#include <gtest/gtest.h>

#include "shell/autostart.hpp"
#include "shell_support.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace sorvane::autostart;

TEST(AutostartEntry, AppearsAndDisappearsWithTheSetting) {
  const Launcher launcher = Launcher::for_current_process("Sorvane", {"--background"});
  const fs::path entry = fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart/Sorvane.desktop";
  ASSERT_EQ(launcher.entry_file(), entry);
  const fs::path installed = "/usr/bin/sorvane";

  EXPECT_EQ(apply_autostart(launcher, json::object(), installed), Outcome::On);
  ASSERT_TRUE(fs::exists(entry));
  const std::string text = shell_test::read_file(entry);
  EXPECT_NE(text.find("--background\n"), std::string::npos) << text;
  EXPECT_EQ(launcher.is_enabled(), true);

  EXPECT_EQ(apply_autostart(launcher, json{{"autostart", false}}, installed), Outcome::Off);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(launcher.is_enabled(), false);

  // This test program runs from the build folder: through the application the entry is left alone.
  EXPECT_EQ(apply_autostart(sorvane::framework::App::instance(), json::object()), Outcome::None);
  EXPECT_FALSE(fs::exists(entry));
}
