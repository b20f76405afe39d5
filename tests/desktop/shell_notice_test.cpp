#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "platform/linux/notice.hpp"
#include "shell_support.hpp"
#include "shell/tray.hpp"

namespace notice = sorvane::platform::linux::notice;
using nlohmann::json;
using sorvane::framework::App;
using namespace shell_test;

namespace {

class Notices : public ::testing::Test {
 protected:
  void SetUp() override { app_store(); }

  void start_service() {
    service_ = std::make_unique<Child>(std::vector<std::string>{
        "/usr/bin/python3", SORVANE_FIXTURES "/shell/fake_notifications.py", record_.string()});
    ASSERT_TRUE(service_->started());
    ASSERT_TRUE(pump_until([] { return name_has_owner("org.freedesktop.Notifications"); }));
  }
  void TearDown() override {
    if (service_) service_->stop();
    pump_until([] { return !name_has_owner("org.freedesktop.Notifications"); });
  }

  std::vector<json> received() const {
    std::vector<json> out;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

  TempDir dir_;
  std::filesystem::path record_ = dir_ / "notices.jsonl";
  std::unique_ptr<Child> service_;
};

}  // namespace

TEST_F(Notices, SendsTheNotifyCallWithExactlyItsArguments) {
  start_service();
  notice::show(App::instance(), "Tiêu đề", "Nội dung {}");
  ASSERT_TRUE(pump_until([&] { return received().size() == 1; }));
  EXPECT_EQ(received()[0], json::parse(R"({
    "signature": "susssasa{sv}i", "app_name": "Sorvane", "replaces_id": 0, "app_icon": "",
    "summary": "Tiêu đề", "body": "Nội dung {}", "actions": [],
    "hints": {"desktop-entry": ["String", 1, "com.sorvane.desktop"]}, "timeout": -1})"));

  // Two notices are two separate notifications.
  notice::show(App::instance(), "a", "1");
  notice::show(App::instance(), "b", "2");
  ASSERT_TRUE(pump_until([&] { return received().size() == 3; }));
  std::set<std::string> summaries;
  for (const auto& r : received()) summaries.insert(r["summary"]);
  EXPECT_EQ(summaries, (std::set<std::string>{"Tiêu đề", "a", "b"}));
}

TEST_F(Notices, StillRunningNoticeIsShownOnceEver) {
  auto& store = app_store();
  ASSERT_TRUE(store.set(json{{"language", "vi"}, {"hotkeys", {{"main", "Super+M"}}}}));
  start_service();
  auto& app = App::instance();

  sorvane::tray::notice_still_running(app);
  ASSERT_TRUE(pump_until([&] { return received().size() == 1; }));
  EXPECT_EQ(received()[0]["summary"], "Sorvane vẫn đang chạy ở khay hệ thống");
  EXPECT_EQ(received()[0]["body"],
            "Bôi đen tin nhắn trong Teams hoặc Slack để dịch. Nhấn Super+M hoặc bấm biểu tượng ở khay để mở lại.");
  EXPECT_EQ(store.field_bool("trayNoticeShown"), true);

  sorvane::tray::notice_still_running(app);
  pump_for(std::chrono::milliseconds(500));
  EXPECT_EQ(received().size(), 1u);

  // The set-up notice is always shown, in the current language.
  ASSERT_TRUE(store.set_field("language", "ja"));
  sorvane::tray::notice_setup_done(app);
  ASSERT_TRUE(pump_until([&] { return received().size() == 2; }));
  EXPECT_EQ(received()[1]["summary"], "設定が完了しました。Sorvane はタスクトレイで動作中です");
}

TEST_F(Notices, SetUpNoticeMeansNoStillRunningNoticeLater) {
  auto& store = app_store();
  ASSERT_TRUE(store.set(json::object()));
  start_service();
  sorvane::tray::notice_setup_done(App::instance());
  ASSERT_TRUE(pump_until([&] { return received().size() == 1; }));
  sorvane::tray::notice_still_running(App::instance());
  pump_for(std::chrono::milliseconds(500));
  EXPECT_EQ(received().size(), 1u);
}

TEST_F(Notices, WithoutAServiceOrABusOnlyAWarningIsLogged) {
  LogCapture logs;
  const std::string target = "sorvane_lib::platform::linux::notice";
  notice::show(App::instance(), "t", "b");
  ASSERT_TRUE(pump_until([&] { return logs.warnings(target).size() == 1; }));
  EXPECT_TRUE(logs.warnings(target)[0].starts_with("could not show a notification: ")) << logs.warnings(target)[0];

  ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  EXPECT_FALSE(notice::send("Sorvane", "com.sorvane.desktop", "t", "b"));
}
