#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "pipeline/chat_apps.hpp"
#include "scoped_env.hpp"
#include "telemetry/rating.hpp"

namespace sorvane::rating {
namespace {

using nlohmann::json;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kNow = 1'800'000'000'000;

TEST(Rating, AskedRecordTable) {
  struct Row {
    json value;
    std::optional<Asked> out;
  };
  const Row rows[] = {
      {json::object(), Asked{}},
      {{{"times", 1}}, Asked{1, 0, false}},
      {{{"times", 1}, {"lastMs", 5}, {"done", true}, {"extra", "x"}}, Asked{1, 5, true}},
      {json::array({2, 7}), Asked{2, 7, false}},
      {json::array({1, 2, true, 4}), std::nullopt},
      {{{"times", -1}}, std::nullopt},
      {{{"times", 4294967296}}, std::nullopt},
      {{{"lastMs", "5"}}, std::nullopt},
      {{{"done", 1}}, std::nullopt},
      {"text", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(read_asked(r.value), r.out) << r.value.dump();
}

TEST(Rating, DueRuleTable) {
  const history::Usage ready{kNow - 7 * kDay, 15};
  struct Row {
    bool packaged;
    json rating;
    history::Usage usage;
    bool due;
  };
  const Row rows[] = {
      {false, nullptr, ready, false},
      {true, nullptr, ready, true},
      {true, nullptr, {kNow - 7 * kDay, 14}, false},
      {true, nullptr, {kNow - 7 * kDay + 1, 15}, false},
      {true, nullptr, {std::nullopt, 0}, false},
      {true, {{"times", 1}, {"lastMs", kNow - 29 * kDay}}, ready, false},
      {true, {{"times", 1}, {"lastMs", kNow - 30 * kDay}}, ready, true},
      {true, {{"times", 2}, {"lastMs", 0}}, ready, false},
      {true, {{"done", true}}, ready, false},
      {true, {{"times", 1}}, ready, true},
      {true, {{"times", -1}}, ready, true},
  };
  for (const auto& r : rows) {
    json settings = json::object();
    if (!r.rating.is_null()) settings["storeRating"] = r.rating;
    EXPECT_EQ(due(r.packaged, settings, r.usage, kNow), r.due) << r.rating.dump();
  }
  EXPECT_FALSE(due(true, json::object(), std::unexpected(std::string("disk I/O error")), kNow));
}

TEST(Rating, OpenReachesTheDesktopOpener) {
  namespace fs = std::filesystem;
  const fs::path bin = fs::temp_directory_path() / ("sorvane-rating-" + std::to_string(::getpid()));
  fs::create_directories(bin);
  const fs::path record = bin / "opened";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > \"" + record.string() + "\"\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  {
    sorvane::testing::ScopedEnv env{{"PATH", bin.c_str()}};
    ASSERT_TRUE(rating_open(lang::Lang::Vi, [](std::string_view uri, lang::Lang l) { return chat_apps::open_uri(uri, l); }));
  }
  std::string opened;
  for (int i = 0; i < 500 && opened.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record);
    opened.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(opened, "appstream://com.sorvane.desktop");
  {
    sorvane::testing::ScopedEnv env{{"PATH", (bin / "empty").c_str()}};
    auto failed = rating_open(lang::Lang::Ja, [](std::string_view uri, lang::Lang l) { return chat_apps::open_uri(uri, l); });
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("開けません (")) << failed.error();
  }
  fs::remove_all(bin);
}

}  // namespace
}  // namespace sorvane::rating
