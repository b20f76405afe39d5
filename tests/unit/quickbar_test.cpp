#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "platform/linux/selection_watch.hpp"
#include "quickbar/app_names.hpp"
#include "quickbar/quickbar.hpp"
#include "scoped_env.hpp"

namespace sw = sorvane::platform::linux::selection_watch;
namespace quickbar = sorvane::quickbar;
namespace placement = sorvane::placement;
namespace popup = sorvane::popup;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// ------------------------------------------------------------------ gesture decider

namespace {

struct Step {
  int at_ms;
  sw::Event event;
};
struct Offered {
  int x, y, start_y;
  bool operator==(const Offered&) const = default;
};

struct Run {
  std::vector<Offered> offers;
  int hides = 0;
};

// Feeds the steps at their times; a pending offer lapses when the next
// step comes after its deadline, as the decider thread's timed wait does.
// `bar` is the shown bar's rectangle (x0, y0, x1, y1), or none.
Run decide(const std::vector<Step>& steps, std::optional<std::array<int, 4>> bar = std::nullopt) {
  Run run;
  const auto t0 = sw::Decider::Clock::now();
  sw::Decider d(
      [&](std::int32_t x, std::int32_t y, std::int32_t start_y) { run.offers.push_back({x, y, start_y}); },
      [&](std::int32_t x, std::int32_t y) {
        return bar && x >= (*bar)[0] && y >= (*bar)[1] && x <= (*bar)[2] && y <= (*bar)[3];
      },
      [&] { ++run.hides; });
  for (const auto& s : steps) {
    const auto now = t0 + std::chrono::milliseconds(s.at_ms);
    if (auto deadline = d.deadline(); deadline && *deadline <= now) d.expire(now);
    d.handle(s.event, now);
  }
  return run;
}

sw::Event press(int x, int y, bool ibeam = false) { return sw::Press{x, y, ibeam}; }
sw::Event release(int x, int y, bool ibeam = false) { return sw::Release{x, y, ibeam}; }
sw::Event other(int x, int y) { return sw::OtherPress{x, y}; }
sw::Event owner() { return sw::PrimaryOwner{}; }

}  // namespace

TEST(SelectionWatch, GestureTable) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Offered> offers;
  } cases[] = {
      {"drag of 8 px with an I-beam offers at the release with the press's y",
       {{0, press(100, 300, true)}, {50, release(108, 300)}},
       {{108, 300, 300}}},
      {"vertical drag of 8 px", {{0, press(100, 300, true)}, {50, release(100, 292)}}, {{100, 292, 300}}},
      {"drag of 7 px each way is a click", {{0, press(100, 300, true)}, {50, release(107, 307, true)}}, {}},
      {"double click 300 ms and 3 px apart offers; a third click offers again",
       {{0, press(100, 300, true)},
        {20, release(100, 300)},
        {320, press(103, 303, true)},
        {340, release(103, 303)},
        {600, press(104, 302, true)},
        {620, release(104, 302)}},
       {{103, 303, 303}, {104, 302, 302}}},
      {"clicks 401 ms apart are two single clicks",
       {{0, press(100, 300, true)}, {10, release(100, 300)}, {411, press(100, 300, true)}, {420, release(100, 300)}},
       {}},
      {"clicks 6 px apart are two single clicks",
       {{0, press(100, 300, true)}, {10, release(100, 300)}, {100, press(106, 300, true)}, {110, release(106, 300)}},
       {}},
      {"at exactly 400 ms and 5 px it is a double click",
       {{0, press(100, 300, true)}, {10, release(100, 300)}, {410, press(105, 295, true)}, {420, release(105, 295)}},
       {{105, 295, 295}}},
      {"no I-beam and no owner: nothing", {{0, press(10, 10)}, {50, release(60, 10)}, {300, press(500, 500)}}, {}},
      {"owner 100 ms after the release offers then, at the release position",
       {{0, press(10, 10)}, {50, release(60, 12)}, {150, owner()}},
       {{60, 12, 10}}},
      {"owner 150 ms after the release is too late",
       {{0, press(10, 10)}, {50, release(60, 12)}, {200, owner()}},
       {}},
      {"owner during the drag offers at once",
       {{0, press(10, 10)}, {20, owner()}, {50, release(60, 10)}},
       {{60, 10, 10}}},
      {"a new left press drops the pending offer",
       {{0, press(10, 10)}, {50, release(60, 10)}, {80, press(400, 400)}, {100, owner()}},
       {}},
      {"a right press drops the pending offer",
       {{0, press(10, 10)}, {50, release(60, 10)}, {80, other(400, 400)}, {100, owner()}},
       {}},
      {"a release without a press is ignored", {{0, release(60, 10, true)}, {10, owner()}}, {}},
      {"the owner set before the press does not count",
       {{0, owner()}, {10, press(10, 10)}, {50, release(60, 10)}},
       {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide(c.steps).offers, c.offers) << c.name;
  }
}

TEST(SelectionWatch, TheShownBar) {
  const std::array<int, 4> bar{100, 100, 400, 140};
  // A drag that ends on the bar offers nothing; a press inside keeps it.
  auto on_bar = decide({{0, press(90, 120, true)}, {50, release(150, 120)}}, bar);
  EXPECT_TRUE(on_bar.offers.empty());
  EXPECT_EQ(on_bar.hides, 1);  // the press at (90, 120) was outside
  auto inside = decide({{0, press(150, 120, true)}, {30, release(150, 120)}, {40, other(400, 140)}}, bar);
  EXPECT_EQ(inside.hides, 0);  // edges count as inside
  auto outside = decide({{0, press(401, 120)}, {30, other(10, 10)}}, bar);
  EXPECT_EQ(outside.hides, 2);
}

TEST(SelectionWatch, FloodOfClicksCountsUp) {
  std::vector<Step> steps;
  for (int i = 0; i < 2000; ++i) {
    steps.push_back({i * 10, press(50, 50, true)});
    steps.push_back({i * 10 + 5, release(50, 50)});
  }
  const auto run = decide(steps);
  EXPECT_EQ(run.offers.size(), 1999u);  // every click after the first is a multi-click
}

TEST(SelectionWatch, JapaneseAndCursorNames) {
  const std::string long_latin(400, 'a');
  struct Case {
    std::optional<std::string> text;
    std::optional<bool> japanese;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \n\t\u3000", std::nullopt},
      {"hello there", false},
      {"xin chào", false},
      {"これはテスト", true},
      {"会議", true},
      {"ｶﾀｶﾅ", false},  // half-width katakana lies outside the ranges
      {long_latin + "あ", false},
      {long_latin.substr(1) + "あ", true},
      {std::string("\xff\xfe broken \xe3\x81\x82"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(sw::japanese_in(c.text), c.japanese) << c.text.value_or("<none>");
  for (const char* name : {"text", "xterm", "ibeam", "vertical-text"}) EXPECT_TRUE(sw::is_ibeam(name)) << name;
  for (const char* name : {"", "left_ptr", "Text", "hand2"}) EXPECT_FALSE(sw::is_ibeam(name)) << name;
}

// ------------------------------------------------------------------ offer, contains, fit, action

TEST(Quickbar, PlacementTable) {
  const placement::Rect area{0, 0, 1920, 1080};
  struct Case {
    const char* name;
    double scale;
    int x, y, start_y;
    std::pair<double, double> size;
    placement::Rect frame;
  } cases[] = {
      {"no room above: below, 16 px under the pointer", 1, 500, 10, 10, {300, 40}, {488, 26, 300, 40}},
      {"downward drag with room below: below", 1, 500, 340, 300, {300, 40}, {488, 356, 300, 40}},
      {"upward drag: above", 1, 500, 300, 340, {300, 40}, {488, 244, 300, 40}},
      {"downward by exactly the gap: above", 1, 500, 316, 300, {300, 40}, {488, 260, 300, 40}},
      {"downward drag without room below: above", 1, 500, 1050, 900, {300, 40}, {488, 994, 300, 40}},
      {"scale 2 doubles the gap, size and offset", 2, 1000, 600, 500, {320, 44}, {976, 632, 640, 88}},
      {"near the right edge the frame is clamped", 1, 1900, 300, 340, {300, 40}, {1612, 244, 300, 40}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quickbar::place(area, c.scale, c.x, c.y, c.start_y, c.size), c.frame) << c.name;
  }
}

TEST(Quickbar, ContainsFitAndSingleUse) {
  quickbar::QuickbarState state;
  // A fit before any offer records the size and moves nothing.
  EXPECT_FALSE(quickbar::fit_frame(state, 320, 44, 1, std::nullopt));
  EXPECT_EQ(state.with([](quickbar::Inner& in) { return in.size; }), std::make_pair(320.0, 44.0));
  EXPECT_FALSE(quickbar::contains(state, 0, 0));

  state.with([](quickbar::Inner& in) {
    in.frame = placement::Rect{100, 200, 300, 40};
    in.shown = true;
    in.target = popup::Target{{}, "slack", 42};
    in.span = popup::Span{120, 200, 240};
  });
  struct Probe {
    int x, y;
    bool inside;
  } probes[] = {{100, 200, true}, {400, 240, true}, {401, 220, false}, {99, 220, false}, {250, 241, false}};
  for (const auto& p : probes) EXPECT_EQ(quickbar::contains(state, p.x, p.y), p.inside) << p.x << "," << p.y;
  state.with([](quickbar::Inner& in) { in.shown = false; });
  EXPECT_FALSE(quickbar::contains(state, 200, 220));

  // A fit keeps the corner, scales, and stays inside the work area.
  auto fitted = quickbar::fit_frame(state, 200, 30, 2, placement::Rect{0, 0, 1920, 1080});
  ASSERT_TRUE(fitted);
  EXPECT_EQ(*fitted, (placement::Rect{100, 200, 400, 60}));
  state.with([](quickbar::Inner& in) { in.frame = placement::Rect{1800, 1050, 10, 10}; });
  fitted = quickbar::fit_frame(state, 300, 40, 1, placement::Rect{0, 0, 1920, 1080});
  EXPECT_EQ(*fitted, (placement::Rect{1612, 1032, 300, 40}));
  // Above the selection the bar grows away from it, upwards; shrinking brings its top down again.
  state.with([](quickbar::Inner& in) { in.frame = placement::Rect{100, 150, 300, 40}; });
  fitted = quickbar::fit_frame(state, 300, 80, 1, placement::Rect{0, 0, 1920, 1080});
  EXPECT_EQ(*fitted, (placement::Rect{100, 110, 300, 80}));
  fitted = quickbar::fit_frame(state, 300, 40, 1, placement::Rect{0, 0, 1920, 1080});
  EXPECT_EQ(*fitted, (placement::Rect{100, 150, 300, 40}));

  auto taken = quickbar::take_target(state);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->first.program, "slack");
  EXPECT_EQ(taken->second, (popup::Span{120, 200, 240}));
  EXPECT_FALSE(quickbar::take_target(state));

  struct Name {
    const char* name;
    popup::Action action;
  } names[] = {{"review", popup::Action::Review},   {"reading", popup::Action::Reading},
               {"translate", popup::Action::Auto},  {"", popup::Action::Auto},
               {"Review", popup::Action::Auto},     {"anything", popup::Action::Auto}};
  for (const auto& n : names) EXPECT_EQ(quickbar::action_for(n.name), n.action) << n.name;
}

TEST(Quickbar, AnOfferWaitingForItsPage) {
  quickbar::QuickbarState state;
  const placement::Rect area{0, 0, 1920, 1080};
  // A gesture that ended at (500, 100), offer number 7.
  const quickbar::Offered offered{area, 1, 500, 100, 100};
  state.with([&](quickbar::Inner& in) {
    in.frame = placement::Rect{488, 44, 300, 40};
    in.shown = true;
    in.offered = offered;
    in.offers = 7;
  });
  // Not on the screen yet: a press there is no press on the bar.
  EXPECT_FALSE(quickbar::contains(state, 500, 60));
  // Its page's size places it for the selection anew: above while it fits there, else below.
  EXPECT_EQ(quickbar::fit_frame(state, 200, 40, 1, area), (placement::Rect{488, 44, 200, 40}));
  EXPECT_EQ(quickbar::fit_frame(state, 300, 90, 1, area), (placement::Rect{488, 116, 300, 90}));

  // It comes up once, for the newest offer only, and not once hidden.
  EXPECT_FALSE(quickbar::take_offer(state, 6));
  EXPECT_EQ(quickbar::take_offer(state, 7), (placement::Rect{488, 116, 300, 90}));
  EXPECT_FALSE(quickbar::take_offer(state, 7));
  EXPECT_TRUE(quickbar::contains(state, 500, 120));
  state.with([&](quickbar::Inner& in) {
    in.offered = offered;
    in.shown = false;
  });
  EXPECT_FALSE(quickbar::take_offer(state, 7));
}

TEST(Quickbar, EventsKeepTheirKeyOrder) {
  EXPECT_EQ(quickbar::ShownEvent({"slack", "Slack <b>", std::nullopt}).to_json().dump(),
            R"({"exe":"slack","name":"Slack <b>","japanese":null})");
  EXPECT_EQ(quickbar::ShownEvent({"slack", "Slack", true}).to_json().dump(),
            R"({"exe":"slack","name":"Slack","japanese":true})");
}

TEST(Quickbar, RunningAppsOrder) {
  const std::vector<quickbar::Shown> apps{
      {"g", "gamma"}, {"b1", "Beta"}, {"a", "alpha"}, {"b2", "beta"}, {"e", "Émile"}, {"z", "zeta"}};
  std::vector<std::string> exes;
  for (const auto& s : quickbar::sorted_by_name(apps)) exes.push_back(s.exe);
  // Lower-cased names compared byte-wise: "émile" sorts after every ASCII name.
  EXPECT_EQ(exes, (std::vector<std::string>{"a", "b1", "b2", "g", "z", "e"}));
}

// ------------------------------------------------------------------ the settings record

TEST(QuickActions, RecordTable) {
  auto never_blocked = [](std::string_view) { return false; };
  struct Case {
    const char* name;
    const char* settings;
    const char* program;
    bool offered;
  } cases[] = {
      {"no record", R"({})", "slack", false},
      {"record not an object", R"({"quickActions": true})", "slack", false},
      {"enabled missing", R"({"quickActions": {"appScope": "all"}})", "slack", false},
      {"enabled false", R"({"quickActions": {"enabled": false, "appScope": "all"}})", "slack", false},
      {"enabled of the wrong type", R"({"quickActions": {"enabled": "yes", "appScope": "all"}})", "slack", false},
      {"apps element without exe",
       R"({"quickActions": {"enabled": true, "apps": [{"name": "Slack"}]}})", "slack", false},
      {"apps element a plain text", R"({"quickActions": {"enabled": true, "apps": ["slack"]}})", "slack", false},
      {"hiddenApps not a list",
       R"({"quickActions": {"enabled": true, "appScope": "all", "hiddenApps": {}}})", "slack", false},
      {"all, with an unknown key",
       R"({"quickActions": {"enabled": true, "appScope": "all", "display": 3}})", "gedit", true},
      {"listed ignoring ASCII case",
       R"({"quickActions": {"enabled": true, "appScope": "selected", "apps": [{"exe": "Slack"}]}})", "slack", true},
      {"not listed", R"({"quickActions": {"enabled": true, "apps": [{"exe": "slack"}]}})", "zalo", false},
      {"All with a capital is not all",
       R"({"quickActions": {"enabled": true, "appScope": "All", "apps": [{"exe": "slack"}]}})", "zalo", false},
      {"hidden beats all",
       R"({"quickActions": {"enabled": true, "appScope": "all", "hiddenApps": [{"exe": "SLACK"}]}})", "slack",
       false},
      {"names are not trimmed",
       R"({"quickActions": {"enabled": true, "apps": [{"exe": " slack"}]}})", "slack", false},
      {"paused",
       R"({"hotkeysPaused": true, "quickActions": {"enabled": true, "appScope": "all"}})", "slack", false},
      {"paused not a bool",
       R"({"hotkeysPaused": "true", "quickActions": {"enabled": true, "appScope": "all"}})", "slack", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quickbar::offered_in(Json::parse(c.settings), c.program, never_blocked), c.offered) << c.name;
  }
  const auto all = Json::parse(R"({"quickActions": {"enabled": true, "appScope": "all"}})");
  EXPECT_FALSE(quickbar::offered_in(all, "slack", [](std::string_view p) { return p == "slack"; }));
}

// ------------------------------------------------------------------ desktop entries and names

TEST(AppNames, DesktopEntryRules) {
  auto entry = quickbar::parse_desktop_entry(
      "Name=Before\n[Desktop Entry]\r\n  Name = Slack Desktop \r\nName[ja]=スラック\nExec=slack %U\n"
      "NoEquals\nStartupWMClass=Slack\n[Desktop Action new]\nName=New window\nExec=other\n");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "Slack Desktop");
  EXPECT_EQ(entry->exec, "slack %U");
  EXPECT_EQ(entry->wm_class, "Slack");
  EXPECT_FALSE(quickbar::parse_desktop_entry("[Desktop Entry]\nName=A\nStartupWMClass=a\n[X]\nHidden=true\n")
                   ->name->empty());
  EXPECT_FALSE(quickbar::parse_desktop_entry("[Desktop Entry]\nName=A\nStartupWMClass=a\nHidden=true\n"));
  EXPECT_FALSE(quickbar::parse_desktop_entry("no group at all\nName=A")->name);

  struct Case {
    const char* exec;
    std::optional<std::string> program;
  } cases[] = {
      {"env FOO=1 /snap/bin/foo %U", "foo"},
      {"\"/opt/My App/app\" --x", "My"},
      {"\"/usr/bin/code\"", "code"},
      {"  BAR=2   slack  ", "slack"},
      {"env", std::nullopt},
      {"\"\"", std::nullopt},
      {"/usr/bin/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(quickbar::exec_program(c.exec), c.program) << c.exec;
  EXPECT_EQ(quickbar::class_of(std::string("slack\0Slack\0", 12)), "Slack");
  EXPECT_EQ(quickbar::class_of(std::string("gimp\0Gimp-2.10", 15)), "Gimp-2.10");
  EXPECT_FALSE(quickbar::class_of("noNul"));
  EXPECT_FALSE(quickbar::class_of(std::string("inst\0", 5)));
}

namespace {

struct Folders {
  fs::path root = fs::temp_directory_path() / ("quickbar-names-" + std::to_string(::getpid()));
  Folders() { fs::remove_all(root); }
  ~Folders() { fs::remove_all(root); }
  fs::path dir(const std::string& name) {
    auto p = root / name / "applications";
    fs::create_directories(p);
    return p;
  }
  static void write(const fs::path& file, const std::string& body) { std::ofstream(file, std::ios::binary) << body; }
};

}  // namespace

TEST(AppNames, LookupOrderAndFallbacks) {
  Folders f;
  const auto home = f.dir("home"), system = f.dir("system");
  Folders::write(home / "a-exec.desktop", "[Desktop Entry]\nName=By Exec\nExec=/usr/bin/slack\n");
  Folders::write(system / "z-class.desktop", "[Desktop Entry]\nName=Slack Desktop\nStartupWMClass=slack\n");
  Folders::write(system / "second-exec.desktop", "[Desktop Entry]\nName=Second\nExec=slack\n");
  Folders::write(home / "hidden.desktop", "[Desktop Entry]\nName=Hidden One\nExec=gedit\nHidden=true\n");
  Folders::write(home / "bad.desktop", std::string("[Desktop Entry]\nName=\xff\xfe\nExec=gedit\n"));
  Folders::write(home / "crlf.desktop", "[Desktop Entry]\r\nName=Kate Editor\r\nExec=kate\r\n");
  Folders::write(home / "big.desktop",
                 "[Desktop Entry]\nName=Too Big\nExec=big\n" + std::string(quickbar::kEntryLimit, '#'));
  Folders::write(home / "wrong.DESKTOP", "[Desktop Entry]\nName=Wrong Case\nExec=wrong\n");
  ::mkfifo((home / "fifo.desktop").c_str(), 0600);
  fs::create_symlink(home / "loop.desktop", home / "loop.desktop");
  const std::vector<fs::path> dirs{home, f.root / "missing", system};

  struct Case {
    std::optional<std::string> wm_class;
    const char* program;
    std::string name;
  } cases[] = {
      {"Slack", "slack", "Slack Desktop"},  // a class match beats the earlier Exec match
      {std::nullopt, "slack", "By Exec"},   // the data home comes first
      {std::nullopt, "gedit", "gedit"},     // hidden and invalid entries are skipped
      {std::nullopt, "kate", "Kate Editor"},
      {std::nullopt, "big", "big"},
      {std::nullopt, "wrong", "wrong"},
      {"Gimp-2.10", "gimp", "Gimp-2.10"},
      {std::nullopt, "Foo.EXE", "foo"},
      {std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quickbar::find_display_name(dirs, c.wm_class, c.program), c.name) << c.program;
  }
}

TEST(AppNames, CacheByProgramName) {
  Folders f;
  const auto home = f.dir("data");
  sorvane::testing::ScopedEnv env{{"XDG_DATA_HOME", (f.root / "data").c_str()},
                                  {"XDG_DATA_DIRS", (f.root / "none").c_str()},
                                  {"DISPLAY", nullptr}};
  Folders::write(home / "tool.desktop", "[Desktop Entry]\nName=Tool One\nExec=tool\n");
  quickbar::QuickbarState state;
  EXPECT_EQ(state.app_name(0, "tool"), "Tool One");
  fs::remove(home / "tool.desktop");
  EXPECT_EQ(state.app_name(0, "TOOL"), "Tool One");  // the key is the lower-cased name
  EXPECT_EQ(state.app_name(0, "other"), "other");
}
