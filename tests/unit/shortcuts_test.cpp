#include "platform/linux/shortcuts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/dispatcher.hpp"
#include "scoped_env.hpp"

namespace sc = sorvane::platform::linux::shortcuts;

using Env = sorvane::testing::ScopedEnv;

TEST(SplitCombo, Table) {
  using P = sc::ComboParts;
  const std::vector<std::pair<std::string, std::optional<P>>> cases = {
      {"Ctrl+Alt+Enter", P{{"Ctrl", "Alt"}, "Return"}},
      {"Ctrl+Alt+enter", std::nullopt},
      {"Ctrl+Alt+F25", std::nullopt},
      {"Ctrl+Hyper+J", std::nullopt},
      {"Ctrl+Alt+!", std::nullopt},
      {"Ctrl + Alt + J", std::nullopt},
      {"Ctrl+Alt+F12", P{{"Ctrl", "Alt"}, "F12"}},
      {"Ctrl+Alt+F05", P{{"Ctrl", "Alt"}, "F5"}},
      {"Ctrl+Alt+5", P{{"Ctrl", "Alt"}, "5"}},
      {"Ctrl+Alt+[", P{{"Ctrl", "Alt"}, "bracketleft"}},
      {"F5", P{{}, "F5"}},
      {"alt+CTRL+j", P{{"Alt", "Ctrl"}, "j"}},
      {"Super+Shift+J", P{{"Win", "Shift"}, "j"}},
      {"Ctrl++", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [combo, want] : cases) EXPECT_EQ(sc::split_combo(combo), want) << combo;
}

TEST(Backend, ChoiceBySession) {
  struct Case {
    const char* display;
    const char* session;
    const char* wayland;
    const char* forced;
    const char* desktop;
    sc::Backend want;
  };
  const Case cases[] = {
      {":0", "x11", nullptr, "portal", nullptr, sc::Backend::Native},
      {":0", nullptr, nullptr, "gnome", nullptr, sc::Backend::Native},
      {nullptr, "wayland", "wayland-0", "gnome", nullptr, sc::Backend::Gnome},
      {nullptr, "wayland", "wayland-0", "portal", "GNOME", sc::Backend::Portal},
      {nullptr, "wayland", "wayland-0", "Portal", "KDE", sc::Backend::Portal},
      {":0", "wayland", "wayland-0", nullptr, "ubuntu:gnome", sc::Backend::Portal},
      {":0", nullptr, "wayland-0", nullptr, nullptr, sc::Backend::Portal},
  };
  for (const auto& c : cases) {
    Env env{{"DISPLAY", c.display},
            {"XDG_SESSION_TYPE", c.session},
            {"WAYLAND_DISPLAY", c.wayland},
            {"SORVANE_SHORTCUTS", c.forced},
            {"XDG_CURRENT_DESKTOP", c.desktop}};
    EXPECT_EQ(sc::backend(), c.want) << (c.forced ? c.forced : "-") << " " << (c.desktop ? c.desktop : "-");
  }
}

TEST(PlatformInfo, ReportsTheSessionAndDefaultHotkeys) {
  Env env{{"DISPLAY", nullptr}, {"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"},
          {"SORVANE_SHORTCUTS", "gnome"}};
  auto info = sorvane::app::platform_info();
  EXPECT_EQ(info.dump(),
            R"({"os":"linux","selectionTools":false,"hotkeyOwner":"gnome","hotkeys":{"auto":"Ctrl+Alt+J",)"
            R"("review":"Ctrl+Alt+C","reading":"Ctrl+Alt+R","main":"Ctrl+Alt+M","subtitles":"Ctrl+Alt+P"}})");
  Env x11{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}};
  EXPECT_TRUE(sorvane::app::platform_info()["hotkeyOwner"].is_null());
}
