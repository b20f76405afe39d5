// The remote-desktop permission token file: what counts as a stored token,
// and how a new one is written (owner-only, through a temporary file and a
// rename that replaces a link rather than following it).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "framework/app.hpp"
#include "platform/linux/portal.hpp"

namespace fs = std::filesystem;
namespace portal = sorvane::platform::linux::portal;

namespace {

void write(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(PortalToken, FileKeptSafeAndReadStrictly) {
  char tmpl[] = "/tmp/sorvane-token-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  const fs::path config = root / "config";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  portal::init(sorvane::framework::App::instance());
  const auto path = portal::token_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(portal::token(), std::nullopt);
  EXPECT_FALSE(portal::paste_allowed());

  // The first save creates the folders owner-only and the file 0600.
  ::umask(0);
  ASSERT_TRUE(portal::save_token("tok-1"));
  EXPECT_EQ(read(*path), "tok-1");
  EXPECT_EQ(fs::status(*path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(path->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(portal::token(), "tok-1");
  EXPECT_TRUE(portal::paste_allowed());

  struct Row {
    const char* name;
    std::string content;
    std::optional<std::string> want;
  };
  const std::vector<Row> rows = {
      {"trimmed", "  tok-2 \n", "tok-2"},
      {"blank", " \n\t", std::nullopt},
      {"empty", "", std::nullopt},
      {"binary", std::string("\xff\xfe\x00tok", 6), std::nullopt},
      {"huge", std::string(70 * 1024, 'a'), std::nullopt},
      {"quote and newline inside", "to'k\"\nen", "to'k\"\nen"},
  };
  for (const auto& r : rows) {
    write(*path, r.content);
    EXPECT_EQ(portal::token(), r.want) << r.name;
  }

  // A folder or a link in its place is no token; a save replaces the link, never its target.
  fs::remove(*path);
  fs::create_directory(*path);
  EXPECT_EQ(portal::token(), std::nullopt);
  fs::remove(*path);
  const fs::path elsewhere = root / "elsewhere";
  write(elsewhere, "someone else's file");
  fs::create_symlink(elsewhere, *path);
  EXPECT_EQ(portal::token(), std::nullopt);
  ASSERT_TRUE(portal::save_token("tok-3"));
  EXPECT_FALSE(fs::is_symlink(*path));
  EXPECT_EQ(read(*path), "tok-3");
  EXPECT_EQ(read(elsewhere), "someone else's file");

  // A save that cannot be made leaves the old token and says so.
  fs::create_directory(path->string() + ".tmp");
  EXPECT_FALSE(portal::save_token("tok-4"));
  EXPECT_EQ(portal::token(), "tok-3");

  // Forgetting twice is fine.
  portal::paste_forget();
  portal::paste_forget();
  EXPECT_EQ(portal::token(), std::nullopt);
  fs::remove_all(root);
}
