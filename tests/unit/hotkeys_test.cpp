#include "hotkeys/hotkeys.hpp"

#include <gtest/gtest.h>

using sorvane::hotkeys::HotkeyAction;
using sorvane::hotkeys::HotkeyRequest;
using sorvane::hotkeys::from_args;

TEST(HotkeysFromArgs, Table) {
  struct Case {
    std::vector<std::string> args;
    std::optional<HotkeyRequest> want;
  };
  const std::vector<Case> cases = {
      {{"sorvane"}, std::nullopt},
      {{"sorvane", "--hotkey=review"}, HotkeyRequest{HotkeyAction::Review, std::nullopt}},
      {{"sorvane", "--activation-token=tok", "--hotkey=reading"}, HotkeyRequest{HotkeyAction::Reading, "tok"}},
      {{"sorvane", "--hotkey=reading", "--activation-token=tok"}, HotkeyRequest{HotkeyAction::Reading, "tok"}},
      {{"sorvane", "--hotkey=Auto"}, std::nullopt},
      {{"sorvane", "--hotkey=nope", "--hotkey=auto"}, std::nullopt},
      {{"sorvane", "--hotkey=main", "--activation-token="}, HotkeyRequest{HotkeyAction::Main, std::nullopt}},
      {{"sorvane", "--hotkey="}, std::nullopt},
      {{"sorvane", "--hotkey=subtitles", "--activation-token=", "--activation-token=b"},
       HotkeyRequest{HotkeyAction::Subtitles, std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_args(c.args), c.want) << testing::PrintToString(c.args);
  }
}

TEST(HotkeysDescription, NameColonText) {
  EXPECT_EQ(sorvane::hotkeys::description(HotkeyAction::Review, sorvane::lang::Lang::Ja), "Sorvane: 文章をチェック");
  EXPECT_EQ(sorvane::hotkeys::description(HotkeyAction::Auto, sorvane::lang::Lang::Vi), "Sorvane: Dịch đoạn bôi đen");
}

namespace {
using sorvane::hotkeys::wanted;
using Pairs = std::vector<std::pair<std::string, HotkeyAction>>;
}  // namespace

TEST(HotkeysWanted, Table) {
  const sorvane::settings::Hotkeys keys;  // J, C, R, M, P
  struct Case {
    bool paused, subtitles;
    Pairs want;
  };
  const std::vector<Case> cases = {
      {false, false,
       {{"Ctrl+Alt+M", HotkeyAction::Main}, {"Ctrl+Alt+J", HotkeyAction::Auto},
        {"Ctrl+Alt+C", HotkeyAction::Review}, {"Ctrl+Alt+R", HotkeyAction::Reading}}},
      {false, true,
       {{"Ctrl+Alt+M", HotkeyAction::Main}, {"Ctrl+Alt+P", HotkeyAction::Subtitles},
        {"Ctrl+Alt+J", HotkeyAction::Auto}, {"Ctrl+Alt+C", HotkeyAction::Review},
        {"Ctrl+Alt+R", HotkeyAction::Reading}}},
      {true, false, {{"Ctrl+Alt+M", HotkeyAction::Main}}},
      {true, true, {{"Ctrl+Alt+M", HotkeyAction::Main}, {"Ctrl+Alt+P", HotkeyAction::Subtitles}}},
  };
  for (const auto& c : cases) EXPECT_EQ(wanted(keys, c.paused, c.subtitles), c.want) << c.paused << c.subtitles;
}

TEST(HotkeysParse, WinRewriteAndFacilityGrammar) {
  namespace gs = sorvane::framework::global_shortcuts;
  const std::vector<std::pair<std::string, std::string>> rewrites = {
      {"win+Alt+K", "Super+Alt+K"}, {"Win+Alt+K", "Super+Alt+K"}, {"WIN+Alt+K", "Super+Alt+K"},
      {"Windows+Alt+K", "Windows+Alt+K"}, {"Ctrl+", "Ctrl+"}, {"Ctrl+win", "Ctrl+Super"}};
  for (const auto& [in, out] : rewrites) EXPECT_EQ(sorvane::hotkeys::normalized(in), out) << in;

  struct Case {
    std::string combo;
    std::uint16_t mods;
    std::uint32_t keysym;  // 0: rejected
  };
  const std::vector<Case> cases = {
      {"Ctrl+Alt+J", gs::Ctrl | gs::Alt, 'j'},
      {"control+SHIFT+j", gs::Ctrl | gs::Shift, 'j'},
      {"win+Alt+K", gs::Super | gs::Alt, 'k'},
      {"Meta+5", gs::Super, '5'},
      {"Ctrl+Alt+F12", gs::Ctrl | gs::Alt, 0xffc9},
      {"F1", 0, 0xffbe},
      {"Alt+Enter", gs::Alt, 0xff0d},
      {"Alt+ArrowLeft", gs::Alt, 0xff51},
      {"Ctrl+[", gs::Ctrl, '['},
      {"Ctrl+Alt+F25", 0, 0},
      {"", 0, 0},
      {"Ctrl+Alt+", 0, 0},
      {"+", 0, 0},
      {"Hyper+J", 0, 0},
      {"Ctrl+Alt+é", 0, 0},
      {"Ctrl+Alt+!", 0, 0},
      {"Windows+Alt+K", 0, 0},
      {std::string(100000, 'A') + "+J", 0, 0},
      {"Ctrl+" + std::string(100000, 'x'), 0, 0},
  };
  for (const auto& c : cases) {
    auto parsed = sorvane::hotkeys::parse(c.combo);
    if (c.keysym == 0) {
      EXPECT_FALSE(parsed.has_value()) << c.combo.substr(0, 40);
      if (!parsed) {
        EXPECT_LT(parsed.error().size(), 200u);
      }
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << c.combo << ": " << parsed.error();
    EXPECT_EQ(parsed->mods, c.mods) << c.combo;
    EXPECT_EQ(parsed->keysym, c.keysym) << c.combo;
  }
  // The same keys however they are spelled give the same descriptor; other modifiers another one.
  EXPECT_EQ(*sorvane::hotkeys::parse("Ctrl+Alt+J"), *sorvane::hotkeys::parse("alt+CONTROL+j"));
  EXPECT_NE(sorvane::hotkeys::parse("Ctrl+Alt+J")->id, sorvane::hotkeys::parse("Ctrl+Shift+J")->id);
}
