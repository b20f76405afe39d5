// The user's files are private whatever the umask, and the settings file is
// never lost to a save: an unreadable one is moved aside, a link is written
// through.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "framework/files.hpp"
#include "shell/settings.hpp"
#include "shell_support.hpp"

namespace files = sorvane::framework::files;
using sorvane::settings::SettingsStore;
using shell_test::LogCapture;
using shell_test::mode_of;
using shell_test::read_file;
using shell_test::ScopedUmask;
using shell_test::TempDir;
using shell_test::write_file;

namespace {

// Root reads every file whatever its mode: `check` then runs in a child
// process as the unprivileged user "nobody", which is given `dir`. Answers
// the child's exit status (0: every check held).
template <class F>
int as_unprivileged(const std::filesystem::path& dir, F check) {
  if (::geteuid() != 0) return check();
  constexpr uid_t kNobody = 65534;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    (void)::lchown(entry.path().c_str(), kNobody, kNobody);
  }
  (void)::chown(dir.c_str(), kNobody, kNobody);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
    ::_exit(check());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  (void)::chown(dir.c_str(), 0, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

}  // namespace

TEST(PrivateFiles, FoldersAndFilesAreOwnerOnlyWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}}) {
    SCOPED_TRACE(mask);
    ScopedUmask umask(mask);
    TempDir dir;

    ASSERT_TRUE(files::private_dir(dir / "a/b/c"));
    for (const char* p : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(dir / p), 0700u) << p;
    ASSERT_TRUE(files::write_whole(dir / "a/file", "x"));
    EXPECT_EQ(mode_of(dir / "a/file"), 0600u);
    auto fd = files::open_private(dir / "a/db", O_RDWR);
    ASSERT_TRUE(fd);
    ::close(*fd);
    EXPECT_EQ(mode_of(dir / "a/db"), 0600u);

    // The settings: its folder, the file, and the copy of an unparsable file.
    write_file(dir / "config/settings.json", "{not json");
    auto store = SettingsStore::load(dir / "config" / "settings.json");
    ASSERT_TRUE(store->set_field("onboarded", true));
    EXPECT_EQ(mode_of(dir / "config"), 0700u);
    EXPECT_EQ(mode_of(dir / "config/settings.json"), 0600u);
    EXPECT_EQ(mode_of(dir / "config/settings.json.bad"), 0600u);
  }
}

TEST(PrivateFiles, OnlyTheOwnFolderIsTightened) {
  TempDir dir;
  std::filesystem::create_directories(dir / "share/com.sorvane.desktop");
  ::chmod((dir / "share").c_str(), 0755);
  ::chmod((dir / "share/com.sorvane.desktop").c_str(), 0755);
  ASSERT_TRUE(files::private_dir(dir / "share/com.sorvane.desktop"));
  EXPECT_EQ(mode_of(dir / "share/com.sorvane.desktop"), 0700u);
  EXPECT_EQ(mode_of(dir / "share"), 0755u) << "a folder above the app's own is the user's";

  // A link the user made to a folder elsewhere is used as it is.
  std::filesystem::create_directories(dir / "elsewhere");
  ::chmod((dir / "elsewhere").c_str(), 0755);
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "share/linked");
  ASSERT_TRUE(files::private_dir(dir / "share/linked"));
  EXPECT_EQ(mode_of(dir / "elsewhere"), 0755u);

  write_file(dir / "share/plain", "x");
  EXPECT_FALSE(files::private_dir(dir / "share/plain"));
  EXPECT_FALSE(files::private_dir(dir / "share/plain/below"));
}

TEST(SettingsFile, AnUnreadableFileIsMovedAsideBeforeTheFirstWrite) {
  // No permission to read it.
  {
    TempDir dir;
    write_file(dir / "settings.json", R"({"language":"ja"})");
    ::chmod((dir / "settings.json").c_str(), 0);
    const int failed = as_unprivileged(dir.path(), [&]() -> int {
      auto store = SettingsStore::load(dir / "settings.json");
      if (!store->get().is_null()) return 1;
      if (std::filesystem::exists(dir / "settings.json")) return 2;
      if (!store->set_field("onboarded", true)) return 3;
      if (read_file(dir / "settings.json") != "{\n  \"onboarded\": true\n}") return 4;
      struct stat st {};
      if (::stat((dir / "settings.json.bad").c_str(), &st) != 0 || st.st_size != 17) return 5;
      return 0;
    });
    EXPECT_EQ(failed, 0);
  }
  // A folder in its place.
  {
    TempDir dir;
    write_file(dir / "settings.json/inside", "kept");
    LogCapture logs;
    auto store = SettingsStore::load(dir / "settings.json");
    EXPECT_TRUE(store->get().is_null());
    ASSERT_EQ(logs.warnings("sorvane_lib::settings").size(), 1u);
    EXPECT_EQ(logs.warnings("sorvane_lib::settings")[0],
              "settings.json could not be read (Is a directory); moved it to settings.json.bad");
    ASSERT_TRUE(store->set_field("onboarded", true));
    EXPECT_EQ(read_file(dir / "settings.json.bad/inside"), "kept");
  }
}

TEST(SettingsFile, ALinkIsWrittenThroughToItsTarget) {
  TempDir dir;
  write_file(dir / "dotfiles/sorvane/settings.json", R"({"theme":"dark"})");
  std::filesystem::create_directories(dir / "config");
  std::filesystem::create_symlink("../dotfiles/sorvane/settings.json", dir / "config/settings.json");

  auto store = SettingsStore::load(dir / "config" / "settings.json");
  EXPECT_EQ(store->field_text("theme"), "dark");
  ASSERT_TRUE(store->set_field("onboarded", true));

  EXPECT_TRUE(std::filesystem::is_symlink(dir / "config/settings.json"));
  EXPECT_EQ(read_file(dir / "dotfiles/sorvane/settings.json"), "{\n  \"onboarded\": true,\n  \"theme\": \"dark\"\n}");
  EXPECT_EQ(mode_of(dir / "dotfiles/sorvane/settings.json"), 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "config/settings.json.tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir / "dotfiles/sorvane/settings.json.tmp"));
  // The next start reads the same file.
  EXPECT_EQ(SettingsStore::load(dir / "config" / "settings.json")->field_bool("onboarded"), true);
}
