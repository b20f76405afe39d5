#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/linux/app_dirs.hpp"
#include "platform/linux/host.hpp"
#include "platform/linux/machine.hpp"
#include "platform/linux/status_item.hpp"
#include "shell_support.hpp"
#include "shell/tray.hpp"

namespace fs = std::filesystem;
namespace desktop = sorvane::platform::linux::desktop;
using desktop::EnvChange;
using shell_test::ScopedEnv;
using shell_test::TempDir;
using shell_test::write_file;

TEST(HostEnv, StripsTheImageFolders) {
  const std::string appdir = "/tmp/.mount_x";
  struct Case {
    std::string name, value;
    std::optional<std::optional<std::string>> want;  // outer empty: no change
  };
  const std::vector<Case> cases = {
      {"PATH", "/tmp/.mount_x/usr/bin:/usr/bin", std::optional<std::string>("/usr/bin")},
      {"LD_LIBRARY_PATH", "/tmp/.mount_x/usr/lib", std::optional<std::string>()},
      {"OTHER", "a::b", std::nullopt},
      {"MIDDLE", "a::/opt/tmp/.mount_x/y", std::optional<std::string>("a:/opt/tmp/.mount_x/y")},
      {"XDG_DATA_DIRS", "/tmp/.mount_x:/usr/share:", std::optional<std::string>("/usr/share")},
      // Whole path components only: another image folder with the same start stays.
      {"PATH2", "/tmp/.mount_xyz/bin:/tmp/.mount_x/bin", std::optional<std::string>("/tmp/.mount_xyz/bin")},
      {"APPDIR", appdir, std::optional<std::string>()},
      {"APPIMAGE", "/home/me/Sorvane.AppImage", std::optional<std::string>()},
      {"ARGV0", "x", std::optional<std::string>()},
      {"OWD", "/home/me", std::optional<std::string>()},
      {"GTK_THEME", "Adwaita", std::optional<std::string>()},
      {"PYTHONDONTWRITEBYTECODE", "1", std::optional<std::string>()},
      {"gtk_theme", "lower case is another variable", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto changes = desktop::host_env({{c.name, c.value}}, appdir);
    if (!c.want) {
      EXPECT_TRUE(changes.empty()) << c.name;
    } else {
      EXPECT_EQ(changes, (std::vector<EnvChange>{{c.name, *c.want}})) << c.name;
    }
  }
  // A trailing separator on APPDIR names the same folder.
  EXPECT_EQ(desktop::host_env({{"PATH", "/tmp/.mount_x/bin:/bin"}}, "/tmp/.mount_x/"),
            (std::vector<EnvChange>{{"PATH", "/bin"}}));
  // An empty APPDIR strips no folders; the image's own variables still go.
  EXPECT_EQ(desktop::host_env({{"PATH", "/usr/bin"}, {"OWD", "/x"}}, ""), (std::vector<EnvChange>{{"OWD", std::nullopt}}));
}

TEST(HostEnv, HostCommandCleansOnlyInsideAnImage) {
  ScopedEnv env;
  env.set("APPDIR", "/tmp/.mount_q").set("APPIMAGE", std::nullopt).set("GTK_THEME", "Adwaita");
  EXPECT_TRUE(desktop::host_command("xdg-open").env_changes().empty());
  env.set("APPIMAGE", "/x/Sorvane.AppImage").set("PATH", "/tmp/.mount_q/usr/bin:/usr/bin");
  const auto changes = desktop::host_command("xdg-open").env_changes();
  EXPECT_NE(std::find(changes.begin(), changes.end(), EnvChange{"PATH", "/usr/bin"}), changes.end());
  EXPECT_NE(std::find(changes.begin(), changes.end(), EnvChange{"GTK_THEME", std::nullopt}), changes.end());
}

// A started program holds its standard streams and nothing else of this
// process, not even a descriptor left without close-on-exec.
TEST(HostCommand, AStartedProgramHoldsOnlyItsStandardStreams) {
  int left_open[2];
  ASSERT_EQ(::pipe(left_open), 0);
  // The program's descriptors (the listing's own, closed once listed, is not open any more).
  const auto listed = desktop::HostCommand("/bin/sh")
                          .arg("-c")
                          .arg(R"(for fd in /proc/$$/fd/*; do [ -e "$fd" ] && echo "${fd##*/}"; done)")
                          .output();
  ::close(left_open[0]);
  ::close(left_open[1]);
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(listed->out, "0\n1\n2\n");
}

// A program whose standard stream cannot be given to it is not started: it
// would run on this process's stream instead.
TEST(HostCommand, AStreamThatCannotBeGivenFailsTheStart) {
  TempDir dir;
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  desktop::StartIo io;
  // Past the descriptors this process may have.
  io.out = static_cast<int>(std::min<rlim_t>(files.rlim_cur, std::numeric_limits<int>::max()));
  const auto started =
      desktop::start_command(desktop::HostCommand("/bin/sh").arg("-c").arg("echo ran > " + (dir / "ran").string()), io);
  if (started) ::waitpid(*started, nullptr, 0);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, EBADF);
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST(ApplicationDirs, Order) {
  ScopedEnv env;
  env.set("HOME", "/home/u").set("XDG_DATA_HOME", std::nullopt).set("XDG_DATA_DIRS", "/a::/b");
  EXPECT_EQ(desktop::application_dirs(),
            (std::vector<fs::path>{"/home/u/.local/share/applications", "/a/applications", "/b/applications",
                                   "/var/lib/snapd/desktop/applications",
                                   "/var/lib/flatpak/exports/share/applications",
                                   "/home/u/.local/share/flatpak/exports/share/applications"}));
  env.set("HOME", std::nullopt).set("XDG_DATA_HOME", "/data").set("XDG_DATA_DIRS", "");
  EXPECT_EQ(desktop::application_dirs(),
            (std::vector<fs::path>{"/data/applications", "/usr/local/share/applications", "/usr/share/applications",
                                   "/var/lib/snapd/desktop/applications",
                                   "/var/lib/flatpak/exports/share/applications"}));
  env.set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(desktop::application_dirs().front(), fs::path("/usr/local/share/applications"));
}

TEST(MachineId, FirstReadableNonBlankFile) {
  TempDir dir;
  write_file(dir / "blank", " \n\t");
  write_file(dir / "id", "  0123abcd\n");
  write_file(dir / "later", "other");
  fs::create_directories(dir / "folder");
  namespace machine = sorvane::platform::linux::machine;
  EXPECT_EQ(machine::first_id({dir / "missing", dir / "folder", dir / "blank", dir / "id", dir / "later"}), "0123abcd");
  EXPECT_EQ(machine::first_id({dir / "missing", dir / "blank"}), std::nullopt);
  EXPECT_EQ(machine::first_id({}), std::nullopt);
}

TEST(TrayTexts, NoticesPutTheCombinationsInOrder) {
  sorvane::settings::Hotkeys keys;
  keys.auto_ = "A+1";
  keys.main = "M+2";
  using sorvane::lang::Lang;
  namespace tray = sorvane::tray;
  EXPECT_EQ(tray::setup_done_notice(Lang::Vi, keys).second,
            "Bôi đen tin nhắn trong Teams hoặc Slack rồi bấm Dịch, hoặc nhấn A+1. Nhấn M+2 hoặc bấm biểu tượng ở góc "
            "phải thanh trên cùng màn hình để mở lại.");
  EXPECT_EQ(tray::setup_done_notice(Lang::Ja, keys),
            std::make_pair(std::string("設定が完了しました。Sorvane はタスクトレイで動作中です"),
                           std::string("Teams や Slack でメッセージを選択して「翻訳」をクリックするか、A+1 "
                                       "を押してください。M+2 または画面上部のバーの右側のアイコンで再び開けます。")));
  EXPECT_EQ(tray::still_running_notice(Lang::Vi, keys).second,
            "Bôi đen tin nhắn trong Teams hoặc Slack để dịch. Nhấn M+2 hoặc bấm biểu tượng ở khay để mở lại.");
  EXPECT_EQ(tray::update_text(Lang::Ja, "1.2.3"), "バージョン 1.2.3 にアップデート");
  EXPECT_EQ(tray::tooltip(Lang::Vi, true), "Sorvane (đang tạm dừng phím tắt)");
  EXPECT_EQ(tray::tooltip(Lang::Ja, true), "Sorvane（ショートカット一時停止中）");
  EXPECT_EQ(tray::tooltip(Lang::Ja, false), "Sorvane");
}

TEST(TrayIconPixels, BecomeArgbInNetworkOrder) {
  namespace si = sorvane::platform::linux::status_item;
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    std::string name;
    Bytes pixels;
    int width, height, rowstride, channels;
    Bytes want;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"rgba", {1, 2, 3, 4, 5, 6, 7, 8}, 2, 1, 8, 4, {4, 1, 2, 3, 8, 5, 6, 7}},
      {"rgb is opaque", {1, 2, 3}, 1, 1, 3, 3, {255, 1, 2, 3}},
      // Rows padded to the stride; the last row need not be.
      {"padded rows", {1, 2, 3, 0, 4, 5, 6}, 1, 2, 4, 3, {255, 1, 2, 3, 255, 4, 5, 6}},
      {"data too short", {1, 2, 3, 4, 5, 6, 7}, 2, 1, 8, 4, {}},
      {"stride below a row", {1, 2, 3, 4, 5, 6, 7, 8}, 2, 1, 4, 4, {}},
      {"two channels", {1, 2}, 1, 1, 2, 2, {}},
      {"no size", {}, 0, 0, 0, 4, {}},
  };
  for (const auto& c : cases) {
    const auto got = si::from_rgba(c.pixels, c.width, c.height, c.rowstride, c.channels);
    EXPECT_EQ(got.argb, c.want) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(std::pair(got.width, got.height), std::pair(c.width, c.height)) << c.name;
    }
  }
}
