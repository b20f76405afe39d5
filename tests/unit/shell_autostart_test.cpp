#include <gtest/gtest.h>

#include "shell/autostart.hpp"
#include "shell_support.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using sorvane::autostart::apply_autostart;
using sorvane::autostart::is_project_build;
using sorvane::autostart::Launcher;
using sorvane::autostart::Outcome;
using shell_test::LogCapture;
using shell_test::read_file;
using shell_test::TempDir;
using shell_test::write_file;

namespace {
const fs::path kInstalled = "/opt/Sorvane/sorvane";
Launcher launcher_in(const TempDir& dir) {
  return Launcher(dir / "autostart/Sorvane.desktop", "Sorvane", kInstalled, {"--background"});
}
}  // namespace

TEST(Autostart, EntryFollowsTheKey) {
  TempDir dir;
  const Launcher launcher = launcher_in(dir);
  const fs::path entry = dir / "autostart/Sorvane.desktop";

  EXPECT_EQ(apply_autostart(launcher, json{{"autostart", false}}, kInstalled), Outcome::Off);
  EXPECT_FALSE(fs::exists(dir / "autostart")) << "nothing is written when the entry is wanted off";

  for (const json& settings : {json::object(), json{{"autostart", "yes"}}, json::array(), json{{"autostart", true}}}) {
    EXPECT_EQ(apply_autostart(launcher, settings, kInstalled), Outcome::On) << settings.dump();
    EXPECT_TRUE(fs::exists(entry));
  }
  EXPECT_EQ(read_file(entry),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Sorvane\nComment=Sorvane startup script\n"
            "Exec=/opt/Sorvane/sorvane --background\nStartupNotify=false\nTerminal=false\n");

  EXPECT_EQ(apply_autostart(launcher, json{{"autostart", false}}, kInstalled), Outcome::Off);
  EXPECT_FALSE(fs::exists(entry));
}

TEST(Autostart, TheFolderIsNeverWritableByOthersWhateverTheUmask) {
  shell_test::ScopedUmask open(0);
  TempDir dir;
  const Launcher launcher(dir / "config/autostart/Sorvane.desktop", "Sorvane", kInstalled, {});
  auto mode_of = [](const fs::path& p) { return fs::status(p).permissions(); };
  EXPECT_TRUE(launcher.enable());
  EXPECT_EQ(mode_of(dir / "config/autostart"), fs::perms(0755)) << "the desktop's shared folder";
  EXPECT_EQ(mode_of(dir / "config"), fs::perms(0700)) << "a folder made on the way is private";
  // One left open (by an earlier run under this umask) loses only the write bits of others.
  fs::permissions(dir / "config/autostart", fs::perms(0777));
  EXPECT_TRUE(launcher.enable());
  EXPECT_EQ(mode_of(dir / "config/autostart"), fs::perms(0755));
}

TEST(Autostart, ExecLineQuotesAndEscapes) {
  EXPECT_EQ(sorvane::autostart::exec_line({"/home/me/My Apps/sorvane", "--background"}),
            "\"/home/me/My Apps/sorvane\" --background");
  EXPECT_EQ(sorvane::autostart::exec_line({"/opt/a$b\\c%d"}), "\"/opt/a\\\\$b\\\\\\\\c%%d\"");
}

TEST(Autostart, ProjectBuildsAreLeftAlone) {
  TempDir project;
  write_file(project / "CMakeLists.txt", "project(x)");
  fs::create_directories(project / "src");
  struct Case {
    fs::path path;
    bool want;
  };
  const std::vector<Case> cases = {
      {project / "build/sorvane", true},
      {project / "Build/tests/desktop_tests", true},
      {project / "build-release/bin/sorvane", true},
      {project / "BUILD_asan/sorvane", true},
      {project / "src/sorvane", false},
      {project / "target/sorvane", false},
      {project / "out/build/sorvane", false},
      {"/usr/bin/sorvane", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_project_build(c.path), c.want) << c.path;
  // The tests themselves run from this checkout's build folder.
  ASSERT_TRUE(sorvane::autostart::current_exe());
  EXPECT_TRUE(is_project_build(*sorvane::autostart::current_exe()));

  TempDir dir;
  write_file(dir / "autostart/Sorvane.desktop", "left over");
  EXPECT_EQ(apply_autostart(launcher_in(dir), json{{"autostart", false}}, project / "Build/sorvane"), Outcome::None);
  EXPECT_EQ(apply_autostart(launcher_in(dir), json::object(), project / "build/sorvane"), Outcome::None);
  EXPECT_EQ(read_file(dir / "autostart/Sorvane.desktop"), "left over");
  // No manifest beside the build folder: applied as usual.
  TempDir bare;
  EXPECT_EQ(apply_autostart(launcher_in(dir), json{{"autostart", false}}, bare / "build/sorvane"), Outcome::Off);
  EXPECT_FALSE(fs::exists(dir / "autostart/Sorvane.desktop"));
}

TEST(Autostart, AFailedChangeIsLoggedAndAnswersNone) {
  TempDir dir;
  write_file(dir / "autostart", "a file where the folder belongs");
  LogCapture logs;
  EXPECT_EQ(apply_autostart(launcher_in(dir), json::object(), kInstalled), Outcome::None);
  const auto warnings = logs.warnings("sorvane_lib");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("could not change autostart: ")) << warnings[0];
  // The is-enabled question cannot fail here; a missing entry is simply off.
  EXPECT_EQ(apply_autostart(launcher_in(dir), json{{"autostart", false}}, kInstalled), Outcome::Off);
}
