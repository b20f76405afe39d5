#include <gtest/gtest.h>
#include <unistd.h>

#include "shell/claude_model.hpp"
#include "shell/dates.hpp"
#include "shell/leftovers.hpp"
#include "shell/package.hpp"
#include "shell/settings.hpp"
#include "shell_support.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using shell_test::LogCapture;
using shell_test::TempDir;
using shell_test::write_file;

TEST(Dates, FixedOffsetOfSevenHours) {
  struct Case {
    std::int64_t ms;
    const char* want;
  };
  const std::vector<Case> cases = {
      {0, "1970-01-01 07:00"},
      {-1, "1970-01-01 06:59"},
      {1'704'042'000'000, "2024-01-01 00:00"},
      {1'709'164'799'999, "2024-02-29 06:59"},  // leap day
      {951'782'400'000, "2000-02-29 07:00"},
      {-62'135'596'800'000, "0001-01-01 07:00"},
      {253'402'300'799'000, "10000-01-01 06:59"},
      {-25'200'001, "1969-12-31 23:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(sorvane::dates::date(c.ms), c.want) << c.ms;
}

TEST(Package, NeverPackagedOnLinux) {
  EXPECT_FALSE(sorvane::package::is_packaged());
  EXPECT_EQ(sorvane::package::tool_folder("claude-workdir", "/data/claude-workdir"), fs::path("/data/claude-workdir"));
  EXPECT_EQ(sorvane::package::startup_state().error(), "not packaged");
  EXPECT_EQ(sorvane::package::set_startup(true).error(), "not packaged");
}

TEST(ClaudeModel, TextOrSonnet) {
  for (const auto& [content, want] : std::vector<std::pair<std::string, std::string>>{
           {R"({"model":"opus"})", "opus"}, {R"({"model":3})", "sonnet"}, {R"({})", "sonnet"}, {"[]", "sonnet"}}) {
    TempDir dir;
    write_file(dir / "settings.json", content);
    EXPECT_EQ(sorvane::claude_model(*sorvane::settings::SettingsStore::load(dir / "settings.json")), want) << content;
  }
}

namespace {

const std::string kE2B = "gemma-4-E2B-it-Q4_K_M.gguf";
const std::string kE4B = "gemma-4-E4B-it-Q4_K_M.gguf";

std::uint64_t remove_with(const TempDir& data, json settings = json::object()) {
  return sorvane::leftovers::remove_old_models(data.path(), settings);
}

}  // namespace

TEST(Leftovers, RemovesTheOldModelsAndCountsTheirBytes) {
  TempDir data;
  write_file(data / ("models/" + kE2B), std::string(100, 'x'));
  write_file(data / ("models/" + kE4B + ".part"), std::string(50, 'x'));
  write_file(data / "models/meeting/whisper-base/a.bin", std::string(10, 'x'));
  write_file(data / "models/meeting/whisper-base/sub/b.bin", std::string(5, 'x'));
  write_file(data / "models/keep.txt", "mine");
  write_file(data / ("models/" + kE2B + ".old"), "not one of the names");

  EXPECT_EQ(remove_with(data, {{"localFolder", "  "}}), 165u);
  EXPECT_FALSE(fs::exists(data / ("models/" + kE2B)));
  EXPECT_FALSE(fs::exists(data / ("models/" + kE4B + ".part")));
  EXPECT_FALSE(fs::exists(data / "models/meeting")) << "the emptied meeting folder goes too";
  EXPECT_TRUE(fs::exists(data / "models/keep.txt"));
  EXPECT_TRUE(fs::exists(data / ("models/" + kE2B + ".old")));
  EXPECT_EQ(remove_with(data), 0u) << "a second run frees nothing";

  fs::remove(data / "models/keep.txt");
  fs::remove(data / ("models/" + kE2B + ".old"));
  EXPECT_EQ(remove_with(data), 0u);
  EXPECT_FALSE(fs::exists(data / "models")) << "the empty models folder is removed";
}

TEST(Leftovers, SearchesTheLocalFolderOnceAndNeverDeletesIt) {
  TempDir data, local;
  write_file(local / (kE4B + ".moving"), std::string(7, 'x'));
  write_file(local / "meeting/whisper-base/m", std::string(3, 'x'));
  EXPECT_EQ(remove_with(data, {{"localFolder", local.path().string()}}), 10u);
  EXPECT_TRUE(fs::is_directory(local.path()));
  EXPECT_TRUE(fs::is_empty(local.path()));

  // The models folder named again (written differently) is searched once.
  write_file(data / ("models/" + kE2B), std::string(9, 'x'));
  EXPECT_EQ(remove_with(data, {{"localFolder", (data.path() / "models//.").string() + "/"}}), 9u);
}

TEST(Leftovers, NeverFollowsLinksOutOfTheFolder) {
  TempDir data, outside;
  write_file(outside / "big.bin", std::string(4096, 'x'));
  write_file(outside / "whisper-base/model.bin", std::string(1000, 'x'));
  fs::create_directories(data / "models");
  fs::create_symlink(outside / "big.bin", data / ("models/" + kE2B));
  fs::create_symlink(outside.path(), data / "models/meeting");

  const std::uint64_t link_length = (outside / "big.bin").string().size();
  EXPECT_EQ(sorvane::leftovers::size(data / "models"), link_length + outside.path().string().size());
  EXPECT_EQ(remove_with(data), link_length);
  EXPECT_FALSE(fs::exists(fs::symlink_status(data / ("models/" + kE2B))));
  EXPECT_TRUE(fs::exists(outside / "big.bin"));
  EXPECT_TRUE(fs::exists(outside / "whisper-base/model.bin")) << "a linked meeting folder is not entered";

  // A models folder that is itself a link is not searched.
  TempDir data2;
  fs::create_symlink(outside.path(), data2 / "models");
  write_file(outside / kE4B, "x");
  EXPECT_EQ(remove_with(data2), 0u);
  EXPECT_TRUE(fs::exists(outside / kE4B));
}

TEST(Leftovers, AFailureWarnsAndTheOtherFilesAreStillTried) {
  TempDir data;
  // A folder in place of a model file cannot be removed as a file.
  write_file(data / ("models/" + kE2B + "/inside"), std::string(20, 'x'));
  write_file(data / ("models/" + kE4B), std::string(30, 'x'));
  LogCapture logs;
  EXPECT_EQ(remove_with(data), 30u);
  EXPECT_EQ(logs.warnings("sorvane_lib::leftovers"),
            std::vector<std::string>{"could not remove the old model " + (data.path() / "models" / kE2B).string() +
                                     ": Is a directory"});
  EXPECT_TRUE(fs::exists(data / "models")) << "the folder is not empty";
}

TEST(Leftovers, SizeOfMissingAndUnreadablePaths) {
  TempDir dir;
  EXPECT_EQ(sorvane::leftovers::size(dir / "missing"), 0u);
  write_file(dir / "a/b/c", std::string(12, 'x'));
  write_file(dir / "a/d", std::string(3, 'x'));
  EXPECT_EQ(sorvane::leftovers::size(dir / "a"), 15u);
}
