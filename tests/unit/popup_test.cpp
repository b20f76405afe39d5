#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "framework/geometry.hpp"
#include "history_testing.hpp"
#include "platform/linux/window.hpp"
#include "platform/linux/x11.hpp"
#include "popup/placement.hpp"
#include "popup/popup.hpp"
#include "popup/route.hpp"
#include "popup/values.hpp"
#include "scoped_env.hpp"

namespace popup = sorvane::popup;
namespace placement = sorvane::placement;
namespace lang = sorvane::lang;
namespace context = sorvane::context;
using popup::Action;
using popup::Direction;
using popup::Origin;

// ------------------------------------------------------------------ direction

TEST(PopupRoute, LanguageTests) {
  struct Case {
    const char* text;
    bool japanese, english;
  } cases[] = {
      {"今日のMTGはOKです", true, false},
      {"プロジェクトABC", true, false},
      {"This is a long English sentence about the 会 meeting today", false, false},
      {"Ｆｕｌｌ ｗｉｄｔｈ １２３", false, false},
      {"Thanks!", false, true},
      {"hello world", false, false},
      {"Is the café open", false, false},
      {"chúng ta đi", false, false},
      {"don't it's fine", false, false},
      {"'the' THE cat sat", false, true},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(popup::is_mostly_japanese(c.text), c.japanese) << c.text;
    EXPECT_EQ(popup::is_english(c.text), c.english) << c.text;
  }
}

TEST(PopupRoute, DirectionAndOrigin) {
  const std::optional<bool> unknown, in_box = true, outside = false;
  const auto vi = lang::Lang::Vi, ja = lang::Lang::Ja;
  struct Case {
    Action action;
    const char* text;
    lang::Lang language;
    std::optional<bool> verdict;
    Direction direction;
    Origin origin;
  } cases[] = {
      {Action::Auto, "Thanks for the update", vi, unknown, Direction::EnJa, Origin::Composer},
      {Action::Auto, "chúng ta họp lúc mấy giờ", vi, unknown, Direction::ViJa, Origin::Composer},
      {Action::Auto, "明日の会議です", vi, unknown, Direction::JaVi, Origin::Chat},
      {Action::Auto, "Thanks for the update", ja, unknown, Direction::EnVi, Origin::Composer},
      {Action::Auto, "明日の会議です", ja, unknown, Direction::JaVi, Origin::Composer},
      {Action::Auto, "chúng ta họp", ja, unknown, Direction::ViJa, Origin::Chat},
      {Action::Auto, "Thanks for the update", vi, outside, Direction::EnVi, Origin::Chat},
      {Action::Auto, "Thanks for the update", ja, outside, Direction::EnJa, Origin::Chat},
      {Action::Auto, "chúng ta họp", vi, outside, Direction::ViJa, Origin::Chat},
      {Action::Auto, "", vi, unknown, Direction::ViJa, Origin::Composer},
      {Action::Review, "明日の会議です", vi, outside, Direction::ReviewJa, Origin::Chat},
      {Action::Review, "chúng ta họp", vi, in_box, Direction::ReviewVi, Origin::Composer},
      {Action::Reading, "the word か is here", ja, in_box, Direction::JaVi, Origin::Chat},
      {Action::Reading, "Thanks for the update", vi, outside, Direction::EnVi, Origin::Chat},
  };
  for (const auto& c : cases) {
    const auto [direction, origin] = popup::route(c.action, c.text, c.language, c.verdict);
    EXPECT_EQ(direction, c.direction) << c.text;
    EXPECT_EQ(origin, c.origin) << c.text;
  }
}

// ------------------------------------------------------------------ payload

TEST(PopupPayload, KeysInOrderWithNulls) {
  popup::OpenPayload p;
  p.id = 2;
  p.direction = Direction::ReviewJa;
  p.error = "no_selection";
  const auto j = popup::to_json(p);
  EXPECT_EQ(j.dump(),
            R"({"id":2,"direction":"review_ja","text":"","origin":"chat","inMessageBox":null,"app":"other",)"
            R"("conversation":"","workspace":null,"error":"no_selection","conversationId":null,"threadId":null,)"
            R"("keigo":null,"target":null,"readingOnly":false,"canPaste":false})");

  p.error.reset();
  p.text = "明日";
  p.app = context::ChatApp::Slack;
  p.workspace = "acme";
  p.conversation_id = 7;
  p.thread_id = 9;
  p.keigo = sorvane::prompt::Keigo::Polite;
  p.target = lang::TextLang::Vi;
  p.in_message_box = true;
  const auto full = popup::to_json(p);
  EXPECT_EQ(full["app"], "slack");
  EXPECT_EQ(full["keigo"], "polite");
  EXPECT_EQ(full["target"], "vi");
  EXPECT_EQ(full.size(), 15u);
  EXPECT_EQ(popup::debug_form(popup::Span{1.5, 2, 3.25}), "Span { x: 1.5, top: 2, bottom: 3.25 }");
}

// ------------------------------------------------------------------ size and placement

TEST(PopupPlacement, Sizes) {
  const std::string latin100(100, 'a'), latin60(60, 'a'), latin61(61, 'a');
  std::string kana300;
  for (int i = 0; i < 300; ++i) kana300 += "か";
  struct Case {
    std::string text;
    Direction direction;
    double width, height;
  } cases[] = {
      {"", Direction::JaVi, 500, 143},
      {"", Direction::ReviewVi, 380, 207},
      {latin100, Direction::ViJa, 500, 254},
      {latin100, Direction::JaVi, 500, 168},
      {latin60, Direction::ReviewJa, 380, 254},
      {latin61, Direction::ReviewJa, 440, 254},
      {kana300, Direction::ReviewJa, 600, 536},
      {std::string(2000, 'a'), Direction::JaVi, 600, 600},
  };
  for (const auto& c : cases) {
    const auto [w, h] = popup::popup_size(c.text, c.direction, std::nullopt, std::nullopt);
    EXPECT_EQ(w, c.width) << c.text.size();
    EXPECT_EQ(h, c.height) << c.text.size();
  }
  // The user's own width and height replace the computed ones; the 600 limit does not apply.
  EXPECT_EQ(popup::popup_size("", Direction::JaVi, 760.0, 900.0), std::make_pair(760.0, 900.0));
}

TEST(PopupPlacement, AnchorsAndClamps) {
  const placement::Rect area{0, 0, 1920, 1040};
  using Kind = placement::Anchor::Kind;
  struct Case {
    const char* name;
    double scale, top, bottom, height;
    Kind kind;
    double anchor, left;
  } cases[] = {
      {"room below", 1, 100, 120, 300, Kind::Below, 136, 76},
      {"near the bottom, more room above", 1, 900, 920, 300, Kind::Above, 884, 76},
      {"fits below though more room above", 1, 700, 720, 200, Kind::Below, 736, 76},
      {"scale 2", 2, 100, 120, 600, Kind::Below, 152, 52},
  };
  for (const auto& c : cases) {
    const auto [anchor, left] = popup::anchor_for(area, c.scale, 100, c.top, c.bottom, c.height);
    EXPECT_EQ(anchor.kind, c.kind) << c.name;
    EXPECT_EQ(anchor.value, c.anchor) << c.name;
    EXPECT_EQ(left, c.left) << c.name;
  }
  // Above: the bottom edge stands 16 px above the span.
  auto r = placement::frame(area, Kind::Above, 1, 76, 884, 500, 300);
  EXPECT_EQ(r, (placement::Rect{76, 584, 500, 300}));
  // Too wide for the work area: shrunk, 8 px from the left edge.
  r = placement::frame(placement::Rect{100, 0, 400, 1000}, Kind::Below, 1, 300, 10, 600, 200);
  EXPECT_EQ(r, (placement::Rect{108, 10, 384, 200}));
  // Past the bottom right: held inside the margins.
  r = placement::frame(area, Kind::Fixed, 2, 1900, 1030, 500, 300);
  EXPECT_EQ(r, (placement::Rect{1404, 724, 500, 300}));
}

TEST(PopupGeometry, LearnsOnlyAnnouncedChangesAfterTheGrace) {
  popup::PopupState state;
  using Kind = sorvane::framework::GeometryEvent::Kind;
  sorvane::framework::GeometryEvent resized{Kind::Resized};
  resized.width = 1800;
  resized.height = 100;
  sorvane::framework::GeometryEvent moved{Kind::Moved};
  moved.x = 200;
  moved.y = 300;

  popup::on_geometry(state, resized, 2);  // not announced
  EXPECT_FALSE(popup::popup_geometry(state).customized);

  popup::popup_user_change(state);
  state.with([](popup::Inner& in) { in.grace_until = std::chrono::steady_clock::now() + std::chrono::seconds(5); });
  popup::on_geometry(state, resized, 2);  // within the grace
  EXPECT_FALSE(popup::popup_geometry(state).customized);

  state.with([](popup::Inner& in) { in.grace_until = std::chrono::steady_clock::now(); });
  popup::on_geometry(state, resized, 2);
  popup::on_geometry(state, moved, 2);
  state.with([](popup::Inner& in) {
    EXPECT_EQ(in.user_width, 760);  // 900 logical, held at 760
    EXPECT_EQ(in.user_height, 120);
    EXPECT_EQ(in.user_position, std::make_pair(100.0, 150.0));
  });
  auto info = popup::popup_geometry(state);
  EXPECT_TRUE(info.customized);
  EXPECT_TRUE(info.user_height);
  EXPECT_EQ(info.to_json().dump(), R"({"customized":true,"userHeight":true})");

  popup::popup_reset_geometry(state);
  EXPECT_EQ(popup::popup_geometry(state).to_json().dump(), R"({"customized":false,"userHeight":false})");
}

TEST(PopupGeometry, FitsAskOnlyForAChangedRectangle) {
  popup::PopupState state;
  using Kind = placement::Anchor::Kind;
  EXPECT_FALSE(popup::fit_change(state, 300));  // not placed yet
  // Above a selection whose top is at y 900, on a 1920x1080 area, scale 2.
  const placement::Rect shown{100, 600, 880, 300};
  state.with([&](popup::Inner& in) {
    in.placement = popup::Placement{{Kind::Above, 900}, {0, 0, 1920, 1080}, 2, 100, 880};
    in.applied = shown;
  });
  std::optional<placement::Rect> previous = shown;
  for (const auto& [height, asked] : std::initializer_list<std::pair<double, std::optional<placement::Rect>>>{
           {150, std::nullopt},                                 // the rectangle it already has
           {170, placement::Rect{100, 560, 880, 340}},          // grows upwards from the selection
           {170, std::nullopt},                                 // asked again: nothing to do
           {500, placement::Rect{100, 16, 880, 1000}},          // held inside the work area's margin
           {600, placement::Rect{100, 16, 880, 1048}},          // and no taller than the area
           {900, std::nullopt},                                 // 600 at most: unchanged
           {50, placement::Rect{100, 660, 880, 240}},           // 120 at least
       }) {
    SCOPED_TRACE(height);
    auto change = popup::fit_change(state, height);
    ASSERT_EQ(change.has_value(), asked.has_value());
    if (!change) continue;
    EXPECT_EQ(change->rect, *asked);
    EXPECT_EQ(change->previous, previous);
    previous = change->rect;
  }

  // A height the user gave is kept; a learnt move asks for the whole rectangle again.
  state.with([](popup::Inner& in) { in.user_height = 200; });
  EXPECT_FALSE(popup::fit_change(state, 400));
  state.with([](popup::Inner& in) { in.user_height.reset(); });
  popup::popup_user_change(state);
  state.with([](popup::Inner& in) { in.grace_until = std::chrono::steady_clock::now(); });
  sorvane::framework::GeometryEvent moved{sorvane::framework::GeometryEvent::Kind::Moved};
  moved.x = 40;
  moved.y = 500;
  popup::on_geometry(state, moved, 2);
  auto change = popup::fit_change(state, 120);
  ASSERT_TRUE(change);
  EXPECT_FALSE(change->previous);
  EXPECT_EQ(change->rect, (placement::Rect{40, 500, 880, 240}));
}

TEST(PopupGeometry, SaturatingConversions) {
  using sorvane::framework::saturate;
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(saturate<std::int32_t>(std::nan("")), 0);
  EXPECT_EQ(saturate<std::int32_t>(inf), INT32_MAX);
  EXPECT_EQ(saturate<std::int32_t>(-inf), INT32_MIN);
  EXPECT_EQ(saturate<std::uint32_t>(-5.0), 0u);
  EXPECT_EQ(saturate<std::uint32_t>(1e300), UINT32_MAX);
  EXPECT_EQ(saturate<std::int32_t>(2.5), 3);
  EXPECT_EQ(saturate<std::int32_t>(-2.5), -3);
}

// ------------------------------------------------------------------ session and window services

TEST(PopupPlatform, SessionTest) {
  struct Case {
    const char *display, *session, *wayland;
    bool x11;
  } cases[] = {
      {nullptr, "x11", nullptr, false},
      {":1", "x11", "wayland-0", true},
      {":1", "wayland", nullptr, false},
      {":1", "Wayland", nullptr, true},
      {":1", nullptr, nullptr, true},
      {":1", nullptr, "wayland-0", false},
      {"", nullptr, nullptr, true},
  };
  for (const auto& c : cases) {
    sorvane::testing::ScopedEnv env{{"DISPLAY", c.display}, {"XDG_SESSION_TYPE", c.session}, {"WAYLAND_DISPLAY", c.wayland}};
    EXPECT_EQ(sorvane::platform::linux::x11::available(), c.x11)
        << (c.display ? c.display : "-") << " " << (c.session ? c.session : "-");
  }
}

TEST(PopupPlatform, SubtitlesProcessAndInputShape) {
  namespace window = sorvane::platform::linux::window;
  struct Case {
    const char *display, *session, *bar;
    bool own;
  } cases[] = {
      {":1", "wayland", nullptr, true},
      {":1", "wayland", "wayland", false},
      {":1", "wayland", "x11", true},
      {nullptr, "wayland", nullptr, false},
      {":1", "x11", nullptr, false},
  };
  for (const auto& c : cases) {
    sorvane::testing::ScopedEnv env{{"DISPLAY", c.display}, {"XDG_SESSION_TYPE", c.session}, {"SORVANE_SUBTITLES_BAR", c.bar}};
    EXPECT_EQ(window::subtitles_in_own_process(), c.own);
  }
  using R = window::Rect;
  EXPECT_EQ(window::input_rectangles(760, 150, 36, 5),
            (std::array<R, 4>{R{0, 0, 760, 36}, R{0, 0, 5, 150}, R{755, 0, 5, 150}, R{0, 145, 760, 5}}));
  EXPECT_EQ(window::input_rectangles(100, 50, std::nan(""), 2.5)[0], (R{0, 0, 100, 0}));
  EXPECT_EQ(window::input_rectangles(100, 50, 1, 2.5)[1], (R{0, 0, 3, 50}));
}

// ------------------------------------------------------------------ conversation and thread

class PopupThreads : public sorvane::history::testing::StoreTest {};

TEST_F(PopupThreads, FilesTheConversationAndGuessesTheThread) {
  context::Context ctx;
  ctx.app = context::ChatApp::Slack;
  ctx.conversation = "  ";
  ctx.workspace = "acme";
  auto filed = popup::detect_thread(*store, ctx, "hello", lang::Lang::Ja);
  ASSERT_TRUE(filed);
  EXPECT_FALSE(filed->second);  // no threads yet
  auto again = store->upsert_conversation("slack", "", "acme", "その他");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, filed->first);
}
