#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>

#include "shell_support.hpp"
#include "framework/icon.hpp"
#include "shell/tray.hpp"

namespace tray = sorvane::tray;
using nlohmann::json;
using sorvane::framework::App;
using namespace shell_test;
using Lines = std::vector<std::string>;

namespace {

// What the tray asked of the other subsystems.
struct Calls {
  std::mutex m;
  std::vector<tray::QuickChoice> choices;
  std::vector<std::pair<std::string, std::string>> defaults;
  int hotkeys = 0, meeting = 0, quit = 0;
};
Calls& calls() {
  static Calls c;
  return c;
}

// One line per visible menu item: indent per submenu level, "[x] "/"[ ] " for
// check items, "---" for separators, " (disabled)" for insensitive items.
void render(GVariant* item, int depth, Lines& out, std::map<std::string, int>* ids) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(item, "(i@a{sv}@av)", &id, &props, &children);
  if (depth >= 0) {
    gboolean visible = TRUE, enabled = TRUE;
    g_variant_lookup(props, "visible", "b", &visible);
    g_variant_lookup(props, "enabled", "b", &enabled);
    const gchar* type = nullptr;
    const gchar* label = "";
    const gchar* toggle = nullptr;
    gint32 state = 0;
    g_variant_lookup(props, "type", "&s", &type);
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "toggle-type", "&s", &toggle);
    g_variant_lookup(props, "toggle-state", "i", &state);
    if (!visible) {
      g_variant_unref(props);
      g_variant_unref(children);
      return;
    }
    std::string line(2 * depth, ' ');
    if (type && std::string(type) == "separator") {
      line += "---";
    } else {
      if (toggle && *toggle) line += state == 1 ? "[x] " : "[ ] ";
      line += label;
      if (!enabled) line += " (disabled)";
      if (ids) (*ids)[label] = id;
    }
    out.push_back(line);
  }
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  while (GVariant* child = g_variant_iter_next_value(&iter)) {
    GVariant* inner = g_variant_get_variant(child);
    render(inner, depth + 1, out, ids);
    g_variant_unref(inner);
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
}

std::string joined(const Lines& lines) {
  std::string s;
  for (const auto& l : lines) s += "\n  " + l;
  return s;
}

class Tray : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    static bool created = false;
    if (created) return;
    created = true;
    static TempDir dir;
    record() = dir / "items.jsonl";
    static Child watcher({"/usr/bin/python3", SORVANE_FIXTURES "/shell/fake_watcher.py", record().string()});
    ASSERT_TRUE(pump_until([] { return name_has_owner("org.kde.StatusNotifierWatcher"); }));

    ASSERT_TRUE(app_store().set(json{{"language", "ja"}, {"meetingSubtitles", true}}));
    calls().choices = {{"claude", "sonnet", "Claude Sonnet", true, true}, {"openai", "gpt-4o", "GPT-4o", false, false}};
    tray::Hooks hooks;
    hooks.quick_choices = [] {
      std::lock_guard lock(calls().m);
      return calls().choices;
    };
    hooks.set_default = [](const std::string& p, const std::string& m) {
      std::lock_guard lock(calls().m);
      calls().defaults.emplace_back(p, m);
    };
    hooks.apply_hotkeys = [] {
      std::lock_guard lock(calls().m);
      ++calls().hotkeys;
    };
    hooks.meeting_toggle = [] {
      std::lock_guard lock(calls().m);
      ++calls().meeting;
    };
    hooks.quit = [] { ++calls().quit; };
    hooks.update_install = []() -> std::expected<void, std::string> { return std::unexpected(std::string("boom")); };
    sorvane::framework::set_default_icon();
    ASSERT_TRUE(tray::create(App::instance(), std::move(hooks)));

    ASSERT_TRUE(pump_until([] { return std::ifstream(record()).peek() != EOF; }));
    std::ifstream in(record());
    std::string line;
    std::getline(in, line);
    const json item = json::parse(line);
    // Registered by its well-known name; the item lives at the protocol's path.
    sender() = item["service"];
    path() = "/StatusNotifierItem";
    ASSERT_TRUE(sender().starts_with("org.kde.StatusNotifierItem-")) << sender();
    initial() = menu();
  }

  static std::filesystem::path& record() {
    static std::filesystem::path p;
    return p;
  }
  static std::string& sender() {
    static std::string s;
    return s;
  }
  static std::string& path() {
    static std::string s;
    return s;
  }
  static Lines& initial() {
    static Lines l;
    return l;
  }

  static GVariant* property(const char* name) {
    GVariant* reply = call_pumping(sender(), path(), "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    g_variant_unref(reply);
    return boxed;
  }

  static std::string menu_path() {
    GVariant* v = property("Menu");
    if (!v) return "";
    std::string p = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return p;
  }

  static Lines menu(std::map<std::string, int>* ids = nullptr) {
    Lines lines;
    GVariant* reply = call_pumping(sender(), menu_path(), "com.canonical.dbusmenu", "GetLayout",
                                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return {"<no layout>"};
    guint32 revision = 0;
    GVariant* layout = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
    render(layout, -1, lines, ids);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return lines;
  }

  static std::string string_property(const char* name) {
    GVariant* v = property(name);
    if (!v) return std::string("<no ") + name + ">";
    std::string t = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return t;
  }

  static std::string title() { return string_property("Title"); }

  // The text of the tooltip ("ToolTip" is icon name, pixmaps, text, description).
  static std::string tooltip() {
    GVariant* v = property("ToolTip");
    if (!v) return "<no tooltip>";
    const gchar* text = nullptr;
    g_variant_get(v, "(&s@a(iiay)&s&s)", nullptr, nullptr, &text, nullptr);
    std::string t = text;
    g_variant_unref(v);
    return t;
  }

  static void click(const std::string& label) {
    std::map<std::string, int> ids;
    menu(&ids);
    ASSERT_TRUE(ids.contains(label)) << label;
    GVariant* reply = call_pumping(sender(), menu_path(), "com.canonical.dbusmenu", "Event",
                                   g_variant_new("(isvu)", ids[label], "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  }

  // Waits until the menu reads `want`.
  static void expect_menu(const Lines& want) {
    Lines last;
    const bool ok = pump_until([&] { return (last = menu()) == want; }, std::chrono::seconds(5));
    EXPECT_TRUE(ok) << "menu is" << joined(last) << "\nwanted" << joined(want);
  }

  // Puts the settings and the tray into a known state.
  static void reset(const json& settings) {
    ASSERT_TRUE(app_store().set(settings));
    tray::set_update(App::instance(), std::nullopt);
    tray::sync_meeting(App::instance());
    tray::relabel(App::instance());
  }
};

const Lines kVietnamese = {"Mở Sorvane\tCtrl+Alt+M",
                           "AI dịch",
                           "  [x] Claude Sonnet",
                           "  [ ] GPT-4o (chưa có API key) (disabled)",
                           "  ---",
                           "  Thêm AI hoặc model…",
                           "[ ] Tạm dừng phím tắt (đến khi tắt app)",
                           "---",
                           "Thoát"};

}  // namespace

TEST_F(Tray, CreatedInTheInterfaceLanguageWithTheMeetingItem) {
  EXPECT_EQ(initial(), (Lines{"Sorvane を開く\tCtrl+Alt+M", "翻訳AI", "  [x] Claude Sonnet",
                              "  [ ] GPT-4o （APIキー未設定） (disabled)", "  ---", "  AI・モデルを追加…",
                              "会議字幕のオン/オフ（試験中）\tCtrl+Alt+P",
                              "[ ] ショートカットを一時停止（アプリ終了まで）", "---", "終了"}))
      << joined(initial());
  EXPECT_EQ(title(), "Sorvane");
  EXPECT_EQ(tooltip(), "Sorvane");
  EXPECT_EQ(string_property("Id"), "main");
  EXPECT_EQ(string_property("Status"), "Active");
  GVariant* is_menu = property("ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  EXPECT_FALSE(g_variant_get_boolean(is_menu)) << "a left click must reach the item, not open the menu";
  g_variant_unref(is_menu);
  // The default window icon as pixel data: width, height and four bytes a pixel.
  GVariant* pixmaps = property("IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_GE(g_variant_n_children(pixmaps), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
  EXPECT_GT(w, 0);
  EXPECT_EQ(g_variant_n_children(bytes), static_cast<gsize>(w) * static_cast<gsize>(h) * 4);
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);
}

TEST_F(Tray, RelabelsEveryTextOnALanguageChange) {
  reset(json{{"language", "ja"}, {"hotkeysPaused", true}});
  EXPECT_TRUE(pump_until([] { return tooltip() == "Sorvane（ショートカット一時停止中）"; })) << tooltip();
  ASSERT_TRUE(app_store().set_field("language", "vi"));
  tray::relabel(App::instance());
  Lines want = kVietnamese;
  want[6] = "[x] Tạm dừng phím tắt (đến khi tắt app)";
  expect_menu(want);
  EXPECT_TRUE(pump_until([] { return tooltip() == "Sorvane (đang tạm dừng phím tắt)"; })) << tooltip();
  EXPECT_EQ(title(), "Sorvane") << "the title stays the name";
}

TEST_F(Tray, MeetingAndUpdateItemsKeepTheirPlaces) {
  reset(json{{"language", "vi"}, {"hotkeys", {{"subtitles", "Super+P"}}}});
  expect_menu(kVietnamese);

  ASSERT_TRUE(app_store().set_field("meetingSubtitles", true));
  tray::sync_meeting(App::instance());
  tray::sync_meeting(App::instance());
  Lines with_meeting = kVietnamese;
  with_meeting.insert(with_meeting.begin() + 6, "Bật / tắt phụ đề cuộc họp (thử nghiệm)\tSuper+P");
  expect_menu(with_meeting);

  tray::set_update(App::instance(), "2.0.0");
  tray::set_update(App::instance(), "2.0.1");
  Lines with_update = with_meeting;
  with_update.insert(with_update.begin(), "Cập nhật lên phiên bản 2.0.1");
  expect_menu(with_update);

  tray::set_update(App::instance(), std::nullopt);
  tray::set_update(App::instance(), std::nullopt);
  ASSERT_TRUE(app_store().set_field("meetingSubtitles", "yes"));
  tray::sync_meeting(App::instance());
  expect_menu(kVietnamese);
}

TEST_F(Tray, PauseToggledFromTheMenu) {
  reset(json{{"language", "vi"}});
  expect_menu(kVietnamese);
  const int before = calls().hotkeys;

  click("Tạm dừng phím tắt (đến khi tắt app)");
  ASSERT_TRUE(pump_until([] { return app_store().field_bool("hotkeysPaused") == true; }));
  ASSERT_TRUE(pump_until([] { return tooltip() == "Sorvane (đang tạm dừng phím tắt)"; }));
  pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(app_store().field_bool("hotkeysPaused"), true) << "the tick set by the program is not a click";
  EXPECT_EQ(calls().hotkeys, before + 1);
  Lines paused = kVietnamese;
  paused[6] = "[x] Tạm dừng phím tắt (đến khi tắt app)";
  expect_menu(paused);

  tray::handle_menu(App::instance(), "pause");
  ASSERT_TRUE(pump_until([] { return tooltip() == "Sorvane"; }));
  EXPECT_EQ(app_store().field_bool("hotkeysPaused"), false);
  expect_menu(kVietnamese);
  EXPECT_TRUE(pump_until([&] { return calls().hotkeys == before + 2; }));
}

TEST_F(Tray, AiSubmenuAndChoices) {
  reset(json{{"language", "vi"}});
  {
    std::lock_guard lock(calls().m);
    calls().choices = {{"openrouter", "vendor/model|x", "Router model", true, false},
                       {"claude", "opus", "Claude Opus", true, true}};
  }
  tray::sync_ai(App::instance());
  expect_menu({"Mở Sorvane\tCtrl+Alt+M", "AI dịch", "  [ ] Router model", "  [x] Claude Opus", "  ---",
               "  Thêm AI hoặc model…", "[ ] Tạm dừng phím tắt (đến khi tắt app)", "---", "Thoát"});

  click("Router model");
  tray::handle_menu(App::instance(), "ai|claude");
  tray::handle_menu(App::instance(), "something-else");
  std::lock_guard lock(calls().m);
  EXPECT_EQ(calls().defaults, (std::vector<std::pair<std::string, std::string>>{{"openrouter", "vendor/model|x"}}));
  calls().choices = {{"claude", "sonnet", "Claude Sonnet", true, true}, {"openai", "gpt-4o", "GPT-4o", false, false}};
}

TEST_F(Tray, OtherMenuItems) {
  reset(json{{"language", "vi"}});
  LogCapture logs;
  tray::handle_menu(App::instance(), "update");
  ASSERT_TRUE(pump_until([&] { return !logs.warnings("sorvane_lib::tray").empty(); }));
  EXPECT_EQ(logs.warnings("sorvane_lib::tray"), Lines{"update from the tray failed: boom"});

  const int meetings = calls().meeting;
  tray::handle_menu(App::instance(), "meeting");
  EXPECT_TRUE(pump_until([&] { return calls().meeting == meetings + 1; }));

  const int quits = calls().quit;
  click("Thoát");
  EXPECT_TRUE(pump_until([&] { return calls().quit == quits + 1; }));

  // Without a main window these only must not fail.
  tray::handle_menu(App::instance(), "open");
  tray::handle_menu(App::instance(), "ai-settings");
}
