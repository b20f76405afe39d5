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
