#include <gtest/gtest.h>

#include "shell/settings.hpp"
#include "shell/settings_commands.hpp"
#include "shell_support.hpp"

namespace sc = sorvane::settings_commands;
using sorvane::autostart::Outcome;
using sorvane::settings::Json;
using sorvane::settings::SettingsStore;
using shell_test::TempDir;
using shell_test::write_file;

namespace {

// A store and reactions that record what they are asked to do, in order.
struct Fixture {
  TempDir dir;
  std::shared_ptr<SettingsStore> store;
  std::vector<std::string> calls;
  std::vector<std::pair<Json, std::string>> broadcasts;
  std::vector<std::string> failed_hotkeys;
  bool meeting_running = false;
  Outcome autostart = Outcome::On;
  sc::Reactions reactions;

  explicit Fixture(const Json& stored) {
    write_file(dir / "settings.json", stored.dump());
    store = SettingsStore::load(dir / "settings.json");
    auto record = [this](std::string name) { return [this, name] { calls.push_back(name); }; };
    reactions.apply_hotkeys = [this] {
      calls.push_back("hotkeys");
      return failed_hotkeys;
    };
    reactions.tray_sync = record("tray_sync");
    reactions.tray_relabel = record("tray_relabel");
    reactions.tray_sync_ai = record("tray_sync_ai");
    reactions.tray_sync_meeting = record("tray_sync_meeting");
    reactions.meeting_running = [this] { return meeting_running; };
    reactions.meeting_stop = record("meeting_stop");
    reactions.subtitles_hide = record("subtitles_hide");
    reactions.claude_set_model = [this](const std::string& m) { calls.push_back("claude_model " + m); };
    reactions.apply_autostart = [this](const Json& s) {
      calls.push_back("autostart " + (s.is_object() && s.contains("autostart") ? s["autostart"].dump() : "absent"));
      return autostart;
    };
    reactions.apply_retention = record("retention");
    reactions.broadcast = [this](const Json& s, std::string_view from) {
      calls.push_back("broadcast " + std::string(from));
      broadcasts.emplace_back(s, std::string(from));
    };
    reactions.hide_main = record("hide_main");
    reactions.notice_setup_done = record("notice_setup_done");
  }

  sc::SettingsSaved set(const Json& value) {
    auto saved = sc::settings_set(*store, reactions, "main", value);
    EXPECT_TRUE(saved) << (saved ? "" : saved.error());
    return saved.value_or(sc::SettingsSaved{});
  }
};

const Json kBase = Json::parse(R"({
  "language": "vi", "onboarded": true, "hotkeys": {"main": "Ctrl+Alt+M"}, "hotkeysPaused": false,
  "meetingSubtitles": true, "model": "sonnet", "autostart": true, "retentionMonths": 3, "theme": "dark",
  "cloudModel": "sorvane"})");

Json with(Json base, const std::string& key, const Json& value) {
  base[key] = value;
  return base;
}
Json without(Json base, const std::string& key) {
  base.erase(key);
  return base;
}

}  // namespace

TEST(SettingsSet, SameObjectOrUnreadKeysOnlyBroadcast) {
  for (const Json& value : {kBase, with(kBase, "theme", "light"), with(kBase, "cloudModel", "other"),
                            with(kBase, "unknownKey", Json::array({1}))}) {
    Fixture f(kBase);
    const auto saved = f.set(value);
    EXPECT_EQ(f.calls, std::vector<std::string>{"broadcast main"}) << value.dump();
    EXPECT_EQ(f.broadcasts.at(0).first, value);
    EXPECT_EQ(saved.to_json().dump(), R"({"failedHotkeys":[],"autostartBlocked":false})");
    EXPECT_EQ(f.store->get(), value);
  }
}

TEST(SettingsSet, ReactionsRunInTheirFixedOrder) {
  Fixture f(with(kBase, "onboarded", false));
  f.meeting_running = true;
  f.failed_hotkeys = {"Ctrl+Alt+P"};
  Json value = kBase;
  value["hotkeys"] = {{"main", "Super+M"}};
  value["language"] = "ja";
  value["aiProvider"] = "openai";
  value["meetingSubtitles"] = false;
  value["model"] = "opus";
  value["autostart"] = false;
  value["retentionMonths"] = 6;
  value["onboarded"] = true;
  const auto saved = f.set(value);
  const std::vector<std::string> want = {
      "hotkeys",        "tray_sync",      "tray_relabel",      "tray_sync_ai",    "tray_sync_meeting",
      "meeting_stop",   "subtitles_hide", "claude_model opus", "autostart false", "retention",
      "broadcast main", "hide_main",      "notice_setup_done"};
  EXPECT_EQ(f.calls, want);
  EXPECT_EQ(saved.to_json().dump(), R"({"failedHotkeys":["Ctrl+Alt+P"],"autostartBlocked":false})");
}

TEST(SettingsSet, MeetingSubtitles) {
  struct Case {
    const char* name;
    Json value;
    bool running;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"off while running", with(kBase, "meetingSubtitles", false), true,
       {"hotkeys", "tray_sync", "tray_sync_meeting", "meeting_stop", "subtitles_hide", "broadcast main"}},
      {"removed while running", without(kBase, "meetingSubtitles"), true,
       {"hotkeys", "tray_sync", "tray_sync_meeting", "meeting_stop", "subtitles_hide", "broadcast main"}},
      {"not a boolean, idle", with(kBase, "meetingSubtitles", "yes"), false,
       {"hotkeys", "tray_sync", "tray_sync_meeting", "subtitles_hide", "broadcast main"}},
  };
  for (const auto& c : cases) {
    Fixture f(kBase);
    f.meeting_running = c.running;
    f.set(c.value);
    EXPECT_EQ(f.calls, c.want) << c.name;
  }
  Fixture on(with(kBase, "meetingSubtitles", false));
  on.set(kBase);
  EXPECT_EQ(on.calls, (std::vector<std::string>{"hotkeys", "tray_sync", "tray_sync_meeting", "broadcast main"}));
}

TEST(SettingsSet, ModelOnlySwitchesTheClaudeToolForAText) {
  Fixture number(kBase);
  number.set(with(kBase, "model", 4));
  EXPECT_EQ(number.calls, (std::vector<std::string>{"tray_sync_ai", "broadcast main"}));
  Fixture removed(kBase);
  removed.set(without(kBase, "model"));
  EXPECT_EQ(removed.calls, (std::vector<std::string>{"tray_sync_ai", "broadcast main"}));
}

TEST(SettingsSet, NumbersOfAnotherKindCountAsChanged) {
  Fixture f(kBase);
  f.set(with(kBase, "retentionMonths", 3.0));
  EXPECT_EQ(f.calls, (std::vector<std::string>{"retention", "broadcast main"}));

  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"1", "1.0", false},      {"1", "1", true},          {"-1", "-1", true},
      {"1.5", "1.5", true},     {"[1,[2]]", "[1,[2.0]]", false}, {R"({"a":1})", R"({"a":1})", true},
      {R"({"a":1})", R"({"a":1,"b":null})", false},        {"null", "false", false},
      {"\"1\"", "1", false},    {"[]", "{}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sc::same_json(Json::parse(c.a), Json::parse(c.b)), c.same) << c.a << " " << c.b;
  // An integer made in code and one read from text are the same number.
  EXPECT_TRUE(sc::same_json(Json(3), Json::parse("3")));
}

TEST(SettingsSet, OnboardingEndsAfterTheBroadcast) {
  Fixture f(with(kBase, "onboarded", false));
  f.set(kBase);
  EXPECT_EQ(f.calls, (std::vector<std::string>{"broadcast main", "hide_main", "notice_setup_done"}));
  Fixture back(kBase);
  back.set(without(kBase, "onboarded"));
  EXPECT_EQ(back.calls, std::vector<std::string>{"broadcast main"});
}

TEST(SettingsSet, Autostart) {
  Fixture off(kBase);
  off.autostart = Outcome::Off;
  EXPECT_FALSE(off.set(with(kBase, "autostart", false)).autostart_blocked);
  EXPECT_EQ(off.calls, (std::vector<std::string>{"autostart false", "broadcast main"}));

  Fixture left(kBase);
  left.autostart = Outcome::None;
  EXPECT_FALSE(left.set(without(kBase, "autostart")).autostart_blocked);
  EXPECT_EQ(left.calls, (std::vector<std::string>{"autostart absent", "broadcast main"}));

  // A refusal (the entry stays off although it was wanted on) forces the key off.
  Fixture refused(with(kBase, "autostart", false));
  refused.autostart = Outcome::Off;
  const auto saved = refused.set(kBase);
  EXPECT_TRUE(saved.autostart_blocked);
  EXPECT_EQ(refused.calls, (std::vector<std::string>{"autostart true", "broadcast ", "broadcast main"}));
  EXPECT_EQ(refused.broadcasts.at(0).first["autostart"], false);
  EXPECT_EQ(refused.store->field_bool("autostart"), false);
}

TEST(SettingsSet, FailedWriteChangesNothing) {
  Fixture f(kBase);
  std::filesystem::create_directories(f.dir / "settings.json.tmp");
  auto saved = sc::settings_set(*f.store, f.reactions, "main", with(kBase, "language", "ja"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Is a directory");
  EXPECT_TRUE(f.calls.empty());
  EXPECT_EQ(f.store->get(), kBase);
}

TEST(SettingsSet, ForcedAutostartWriteFailureFailsTheCall) {
  Fixture f(with(kBase, "autostart", false));
  f.autostart = Outcome::Off;
  f.reactions.apply_autostart = [&f](const Json&) {
    std::filesystem::create_directories(f.dir / "settings.json.tmp");
    return Outcome::Off;
  };
  auto saved = sc::settings_set(*f.store, f.reactions, "main", with(kBase, "retentionMonths", 1));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Is a directory");
  EXPECT_EQ(f.calls, std::vector<std::string>{}) << "neither retention nor the broadcast ran";
}

TEST(SettingsSet, AValueThatIsNotAnObjectIsStoredAsSent) {
  Fixture f(kBase);
  f.meeting_running = true;
  const Json list = Json::array({1, 2});
  f.set(list);
  EXPECT_EQ(f.store->get(), list);
  const std::vector<std::string> want = {"hotkeys",         "tray_sync",      "tray_relabel",    "tray_sync_ai",
                                         "tray_sync_meeting", "meeting_stop", "subtitles_hide", "autostart absent",
                                         "retention",       "broadcast main"};
  EXPECT_EQ(f.calls, want);
  EXPECT_EQ(f.broadcasts.at(0).first, list);
}

TEST(SettingsSet, MissingHooksAreSkipped) {
  TempDir dir;
  auto store = SettingsStore::load(dir / "settings.json");
  auto saved = sc::settings_set(*store, sc::Reactions{}, "main", kBase);
  ASSERT_TRUE(saved);
  EXPECT_EQ(store->get(), kBase);
  EXPECT_EQ(sc::settings_get(*store)["language"], "vi");
  EXPECT_FALSE(sc::app_packaged());
}
