// The user's files are private whatever the umask, and the settings file is
// never lost to a save: an unreadable one is moved aside, a link is written
// through. Reads keep to their bounds and hold their file close-on-exec.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <limits>

#include "framework/files.hpp"
#include "shell/settings.hpp"
#include "shell_support.hpp"
#include "slowdown.hpp"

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

TEST(FileReads, HeadAndTailKeepToTheirBounds) {
  TempDir dir;
  // Longer than one read of the reader's buffer, every byte told from its neighbours.
  std::string content;
  for (int i = 0; i < 40'000; ++i) content += static_cast<char>('a' + i % 23);
  write_file(dir / "file", content);
  const std::size_t size = content.size();
  for (const std::size_t bound : {std::size_t{0}, std::size_t{1}, std::size_t{16'384}, std::size_t{16'385}, size - 1,
                                  size, size + 1, std::numeric_limits<std::size_t>::max()}) {
    SCOPED_TRACE(bound);
    EXPECT_EQ(files::read_head(dir / "file", bound), content.substr(0, bound));
    EXPECT_EQ(files::read_tail(dir / "file", bound), content.substr(size - std::min(bound, size)));
  }
  EXPECT_EQ(files::read_all(dir / "file"), content);

  write_file(dir / "empty", "");
  std::filesystem::create_directories(dir / "folder");
  using Read = std::function<std::expected<std::string, std::string>(const std::filesystem::path&)>;
  const std::vector<std::pair<const char*, Read>> reads = {
      {"all", [](const auto& p) { return files::read_all(p); }},
      {"head", [](const auto& p) { return files::read_head(p, 10); }},
      {"tail", [](const auto& p) { return files::read_tail(p, 10); }},
  };
  const auto failure = [](const std::expected<std::string, std::string>& read) { return read ? "" : read.error(); };
  for (const auto& [name, read] : reads) {
    EXPECT_EQ(read(dir / "empty"), "") << name;
    EXPECT_EQ(failure(read(dir / "missing")), std::strerror(ENOENT)) << name;
    EXPECT_EQ(failure(read(dir / "folder")), std::strerror(EISDIR)) << name;
  }
}

// A program another thread starts while a read is under way does not get the
// file: its descriptor is close-on-exec from the open on. A FIFO holds the
// read open until the test writes.
TEST(FileReads, TheFileIsClosedOnExecWhileItIsRead) {
  TempDir dir;
  const auto fifo = std::filesystem::canonical(dir.path()) / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  using Read = std::function<std::expected<std::string, std::string>()>;
  const std::vector<std::pair<const char*, Read>> reads = {
      {"all", [&] { return files::read_all(fifo); }},
      {"head", [&] { return files::read_head(fifo, 100); }},
      {"tail", [&] { return files::read_tail(fifo, 100); }},
  };
  for (const auto& [name, read] : reads) {
    SCOPED_TRACE(name);
    auto reading = std::async(std::launch::async, read);
    // Opens once the read has opened its end.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // The read's descriptor: the other one open on the FIFO.
    int marks = -1;
    EXPECT_TRUE(sorvane::testing::eventually([&] {
      for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const int n = std::stoi(fd.path().filename().string());
        if (n != writer && std::filesystem::read_symlink(fd.path(), ec) == fifo) marks = ::fcntl(n, F_GETFD);
      }
      return marks >= 0;
    }));
    EXPECT_EQ(::write(writer, "data", 4), 4);
    ::close(writer);
    EXPECT_EQ(reading.get(), "data");
    EXPECT_EQ(marks & FD_CLOEXEC, FD_CLOEXEC);
  }
}
