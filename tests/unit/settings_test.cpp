#include "shell/settings.hpp"

#include <gtest/gtest.h>

#include "shell_support.hpp"

using sorvane::settings::Hotkeys;
using sorvane::settings::Json;
using sorvane::settings::SettingsStore;
using sorvane::settings::written_form;
using shell_test::LogCapture;
using shell_test::read_file;
using shell_test::ScopedEnv;
using shell_test::TempDir;
using shell_test::write_file;

namespace {

std::shared_ptr<SettingsStore> load_with(const TempDir& dir, const std::string& content) {
  write_file(dir / "settings.json", content);
  return SettingsStore::load(dir / "settings.json");
}

// Makes every write of the store fail: its temporary file cannot be created.
void block_writes(const TempDir& dir) { std::filesystem::create_directories(dir / "settings.json.tmp"); }

}  // namespace

TEST(SettingsWrittenForm, Table) {
  struct Case {
    Json value;
    std::string want;
  };
  const std::vector<Case> cases = {
      {Json::object(), "{}"},
      {Json{{"b", 1}, {"a", Json::object()}}, "{\n  \"a\": {},\n  \"b\": 1\n}"},
      {Json{{"x", Json::array({1, "y"})}, {"e", Json::array()}}, "{\n  \"e\": [],\n  \"x\": [\n    1,\n    \"y\"\n  ]\n}"},
      {Json{{"k", "日本 tiếng"}, {"f", 1.0}}, "{\n  \"f\": 1.0,\n  \"k\": \"日本 tiếng\"\n}"},
      {Json::parse(R"({"B":1,"a":2,"_":3})"), "{\n  \"B\": 1,\n  \"_\": 3,\n  \"a\": 2\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(written_form(c.value), c.want) << c.value.dump();
}

TEST(SettingsStore, WritesTheFileWholeInItsWrittenForm) {
  TempDir dir;
  auto store = SettingsStore::load(dir / "nested" / "config" / "settings.json");
  EXPECT_TRUE(store->get().is_null());

  ASSERT_TRUE(store->set_field("theme", "dark"));
  EXPECT_EQ(read_file(dir / "nested/config/settings.json"), "{\n  \"theme\": \"dark\"\n}");
  EXPECT_FALSE(std::filesystem::exists(dir / "nested/config/settings.json.tmp"));

  ASSERT_TRUE(store->set(Json{{"z", true}, {"a", Json::array({"x"})}}));
  EXPECT_EQ(read_file(dir / "nested/config/settings.json"), "{\n  \"a\": [\n    \"x\"\n  ],\n  \"z\": true\n}");
}

TEST(SettingsStore, NonObjectValuesAreKeptAndReplacedByTheFirstMember) {
  for (const std::string content : {"[]", "5", "\"text\""}) {
    TempDir dir;
    auto store = load_with(dir, content);
    EXPECT_EQ(store->get(), Json::parse(content));
    EXPECT_EQ(store->field_bool("onboarded"), std::nullopt);
    ASSERT_TRUE(store->set_field("onboarded", true));
    EXPECT_EQ(store->get(), Json::parse(R"({"onboarded":true})"));
  }
}

TEST(SettingsStore, MigratesOldHotkeyMembersAtLoad) {
  TempDir dir;
  auto store = load_with(
      dir, R"({"hotkeys":{"auto":"Ctrl+Shift+T","jaVi":"Ctrl+Alt+V","viJa":"Ctrl+Alt+B","review":"Ctrl+Alt+L"},"hotkeysPaused":true})");
  const std::string want =
      "{\n  \"hotkeys\": {\n    \"auto\": \"Ctrl+Shift+T\",\n    \"review\": \"Ctrl+Alt+C\"\n  },\n  \"hotkeysPaused\": true\n}";
  EXPECT_EQ(read_file(dir / "settings.json"), want);
  EXPECT_EQ(written_form(store->get()), want);
}

TEST(SettingsStore, LeavesAFileWithoutOldMembersUntouched) {
  TempDir dir;
  const std::string content = R"({"hotkeys":{"auto":"Ctrl+Alt+L","review":"Ctrl+Alt+K"}, "x": 1})";
  auto store = load_with(dir, content);
  EXPECT_EQ(read_file(dir / "settings.json"), content);
  EXPECT_EQ(store->field_hotkeys()->review, "Ctrl+Alt+K");
}

TEST(SettingsStore, FailedMigrationWarnsAndKeepsTheValueAsRead) {
  TempDir dir;
  block_writes(dir);
  LogCapture logs;
  const std::string content = R"({"hotkeys":{"jaVi":"Ctrl+Alt+V"}})";
  auto store = load_with(dir, content);
  EXPECT_EQ(store->get(), Json::parse(content));
  EXPECT_EQ(read_file(dir / "settings.json"), content);
  EXPECT_EQ(logs.warnings("sorvane_lib::settings"),
            std::vector<std::string>{"could not save the new hotkeys: Is a directory"});
}

TEST(SettingsStore, FailedWriteReturnsTheSystemTextAndKeepsTheOldValue) {
  TempDir dir;
  auto store = load_with(dir, R"({"language":"ja"})");
  block_writes(dir);
  auto set = store->set(Json{{"language", "vi"}});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "Is a directory");
  auto field = store->set_field("language", "vi");
  ASSERT_FALSE(field);
  EXPECT_EQ(field.error(), "Is a directory");
  EXPECT_EQ(store->get(), Json::parse(R"({"language":"ja"})"));
  EXPECT_EQ(read_file(dir / "settings.json"), R"({"language":"ja"})");

  // A directory in place of the folder: the directory creation fails.
  TempDir other;
  write_file(other / "config", "a file");
  auto blocked = SettingsStore::load(other / "config" / "settings.json");
  EXPECT_FALSE(blocked->set_field("a", 1));
  EXPECT_TRUE(blocked->get().is_null());
}

TEST(SettingsStore, KeepsAnUnreadableFileAsideBeforeTheFirstWrite) {
  // Cut short, not UTF-8, or valid JSON nested deeper than any settings need
  // (which would otherwise end every start in a stack overflow).
  std::string deep = "{\"a\":";
  for (int i = 0; i < 80'000; ++i) deep += "[";
  for (int i = 0; i < 80'000; ++i) deep += "]";
  deep += "}";
  const std::vector<std::string> unreadable = {"{\"language\": \"ja\",", std::string("{\"a\":\"\xff\"}"), deep};
  for (const auto& content : unreadable) {
    TempDir dir;
    LogCapture logs;
    auto store = load_with(dir, content);
    EXPECT_TRUE(store->get().is_null());
    EXPECT_EQ(read_file(dir / "settings.json.bad"), content);
    EXPECT_EQ(logs.warnings("sorvane_lib::settings").size(), 1u);
    ASSERT_TRUE(store->set_field("onboarded", true));
    EXPECT_EQ(read_file(dir / "settings.json"), "{\n  \"onboarded\": true\n}");
    EXPECT_EQ(read_file(dir / "settings.json.bad"), content);
  }
  TempDir empty;
  load_with(empty, "");
  EXPECT_FALSE(std::filesystem::exists(empty / "settings.json.bad"));
}

TEST(SettingsStore, TypedReadsOfTheWrongTypeAreAbsent) {
  TempDir dir;
  auto store = load_with(dir, R"({"onboarded":"yes","model":5,"hotkeysPaused":1,"trayNoticeShown":null,
                                  "language":"ja","autostart":false})");
  EXPECT_EQ(store->field_bool("onboarded"), std::nullopt);
  EXPECT_EQ(store->field_bool("hotkeysPaused"), std::nullopt);
  EXPECT_EQ(store->field_bool("trayNoticeShown"), std::nullopt);
  EXPECT_EQ(store->field_bool("missing"), std::nullopt);
  EXPECT_EQ(store->field_bool("autostart"), false);
  EXPECT_EQ(store->field_text("model"), std::nullopt);
  EXPECT_EQ(store->field_text("language"), "ja");
  EXPECT_EQ(store->field_hotkeys(), std::nullopt);
}

TEST(SettingsHotkeys, ReadForms) {
  Hotkeys main_only;
  main_only.main = "Super+M";
  Hotkeys two;
  two.auto_ = "A";
  two.review = "B";
  struct Case {
    const char* json;
    std::optional<Hotkeys> want;
  };
  const std::vector<Case> cases = {
      {R"({})", Hotkeys{}},
      {R"({"main":"Super+M","other":5})", main_only},
      {R"({"main":5})", std::nullopt},
      {R"(["A","B"])", two},
      {R"(["A","B","C","D","E","F"])", std::nullopt},
      {R"(["A",1])", std::nullopt},
      {R"("Ctrl+Alt+J")", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Hotkeys::read(Json::parse(c.json)), c.want) << c.json;
}

TEST(SettingsStore, SettingsForAPage) {
  ScopedEnv env;
  env.set("LC_ALL", std::nullopt).set("LC_MESSAGES", std::nullopt).set("LANG", "ja_JP.UTF-8");
  const Json defaults = Json::parse(Hotkeys::defaults().to_json().dump());
  struct Case {
    const char* stored;
    const char* language;
    Json hotkeys;
  };
  const std::vector<Case> cases = {
      {"null", "ja", defaults},
      {R"({"language":"en","onboarded":true})", "vi", defaults},
      {R"({"language":"vi"})", "vi", defaults},
      {R"({"onboarded":false})", "ja", defaults},
      {R"({"hotkeys":{"main":5}})", "ja", defaults},
      {R"({"hotkeys":{"main":"Super+M"}})", "ja", Json{{"main", "Super+M"}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto store = load_with(dir, c.stored);
    const Json page = store->get_for_page();
    EXPECT_EQ(page["language"], c.language) << c.stored;
    EXPECT_EQ(page["hotkeys"], c.hotkeys) << c.stored;
    EXPECT_EQ(store->get(), Json::parse(c.stored)) << "the stored value is not changed";
  }
  TempDir none;
  EXPECT_EQ(SettingsStore::load(none / "settings.json")->get_for_page().size(), 2u);
  EXPECT_EQ(SettingsStore::load(none / "settings.json")->language(), sorvane::lang::Lang::Ja);
}

TEST(SettingsStore, BlockedApplications) {
  struct Case {
    const char* blocked;
    const char* name;
    bool want;
  };
  const std::vector<Case> cases = {
      {R"([" Slack\t"])", "slack", true},
      {R"([" Slack\t"])", "SLACK", true},
      {R"([" Slack\t"])", " Slack", false},
      {R"(["Slack", 5])", "Slack", false},
      {R"([5])", "5", false},
      {R"("Slack")", "Slack", false},
      {R"(["Ärzte"])", "ärzte", false},
      {R"(["teams"])", "teams.exe", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto store = load_with(dir, std::string(R"({"blockedApps":)") + c.blocked + "}");
    EXPECT_EQ(store->is_blocked(c.name), c.want) << c.blocked << " / " << c.name;
  }
}
