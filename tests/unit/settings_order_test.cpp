// Saves from one page reach the file in the order the page sent them: the
// page sends its whole settings object each time and relies on the last save
// holding every earlier change.
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "framework/app.hpp"
#include "shell/settings.hpp"
#include "shell_support.hpp"
#include "slowdown.hpp"

using sorvane::settings::Json;
using sorvane::settings::SettingsStore;
using shell_test::read_file;
using shell_test::TempDir;

TEST(SettingsSaves, BackToBackSavesLandAndAnswerInTheOrderTheyArrived) {
  TempDir dir;
  auto& app = sorvane::framework::App::instance();
  auto store = SettingsStore::load(dir / "settings.json");
  app.states().manage(store);

  for (int round = 0; round < 300; ++round) {
    const Json first = {{"round", round}, {"theme", "dark"}};
    Json second = first;
    second["telemetry"] = false;

    std::mutex m;
    std::condition_variable cv;
    std::vector<int> answered;
    for (int i : {0, 1}) {
      sorvane::framework::Invocation inv;
      inv.command = "settings_set";
      inv.window = "main";
      inv.args = {{"value", i == 0 ? first : second}};
      inv.resolve = [&, i](const auto& result) {
        EXPECT_TRUE(result.has_value());
        std::lock_guard lock(m);
        answered.push_back(i);
        cv.notify_all();
      };
      ASSERT_TRUE(sorvane::app::dispatch(app, inv));
    }
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, sorvane::testing::scaled(std::chrono::seconds(10)), [&] { return answered.size() == 2; }));
    ASSERT_EQ(answered, (std::vector<int>{0, 1})) << "round " << round;
    ASSERT_EQ(Json::parse(read_file(dir / "settings.json")), second) << "round " << round;
    ASSERT_EQ(store->get(), second);
  }
}
