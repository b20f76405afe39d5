#include "platform/linux/shortcuts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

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

TEST(GnomeNormalized, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<Primary><Alt>J", "alt+control+j"},
      {"<Alt><Control>j", "alt+control+j"},
      {" <ctrl><CTRL><Mod1>j ", "alt+control+j"},
      {"<Super>t", "super+t"},
      {"<Mod4>T", "super+t"},
      {"F5", "+f5"},
      {"", ""},
      {"disabled", ""},
      {"<Alt>", ""},
      {"<Foo><Hyper>x", "hyper+other+x"},
      {"<>x", "other+x"},
      {"<Alt<x", "+<alt<x"},
      {"<Shift><Meta>Page_Up", "meta+shift+page_up"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sc::gnome::normalized(in), out) << in;
}

TEST(GnomeAccelerator, FromCombos) {
  EXPECT_EQ(sc::gnome::accelerator("Ctrl+Alt+J"), "<Control><Alt>j");
  EXPECT_EQ(sc::gnome::accelerator("alt+CTRL+j"), "<Alt><Control>j");
  EXPECT_EQ(sc::gnome::normalized(*sc::gnome::accelerator("alt+CTRL+j")),
            sc::gnome::normalized(*sc::gnome::accelerator("Ctrl+Alt+J")));
  EXPECT_EQ(sc::gnome::accelerator("F5"), "F5");
  EXPECT_EQ(sc::gnome::accelerator("Meta+Shift+T"), "<Super><Shift>t");
  EXPECT_EQ(sc::gnome::accelerator("Ctrl+Alt+enter"), std::nullopt);
}

TEST(PortalTrigger, Table) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Ctrl+Alt+J", "CTRL+ALT+j"},       {"Win+Shift+F5", "LOGO+SHIFT+F5"},
      {"Ctrl+Shift+Win+F5", "CTRL+SHIFT+LOGO+F5"}, {"Alt+Space", "ALT+space"},
      {"Ctrl+Ctrl+J", "CTRL+CTRL+j"},     {"F5", "F5"},
      {"Hyper+J", std::nullopt},          {"Ctrl+", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sc::portal::trigger(in), out) << in;
}

TEST(GnomePathFor, Table) {
  const std::string root = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";
  EXPECT_EQ(sc::gnome::path_for("com.sorvane.desktop", "auto"), root + "com-sorvane-desktop-auto/");
  EXPECT_EQ(sc::gnome::path_for("com.sorvane.desktop", "subtitles"), root + "com-sorvane-desktop-subtitles/");
  EXPECT_EQ(sc::gnome::path_for("a.b-c.d", "main"), root + "a-b-c-d-main/");
}

TEST(HotkeyCommand, QuotedArgumentsRunThroughSh) {
  const std::string cmd = sc::hotkey_command("com.sorvane.desktop", "review");
  EXPECT_TRUE(cmd.starts_with("'sh' '-c' 'gdbus call --session --dest \"$2\" --object-path \"$3\" --method "
                              "org.SingleInstance.DBus.ExecuteCallback "))
      << cmd;
  EXPECT_TRUE(cmd.ends_with(" 'com.sorvane.desktop.SingleInstance' '/com/sorvane/desktop/SingleInstance'")) << cmd;
  EXPECT_NE(cmd.find("|| exec \"$1\" \"--hotkey=$0\"' 'review' '/"), std::string::npos) << cmd;
}

TEST(HotkeyCommand, ExecutableAndAppImageRules) {
  char dir_template[] = "/tmp/sorvane-appimage-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string image = dir + "/Sorvane.AppImage";
  { FILE* f = fopen(image.c_str(), "w"); fclose(f); }
  const std::string inside = "/tmp/.mount_Sorv/usr/bin/sorvane";
  const std::string missing = dir + "/missing";
  struct Case {
    std::string self;
    const char* appimage;
    const char* appdir;
    std::string want;
  };
  const std::vector<Case> cases = {
      {inside, image.c_str(), "/tmp/.mount_Sorv", image},
      {inside, image.c_str(), "/tmp/.mount_Sorv/", image},
      {"/usr/bin/sorvane", image.c_str(), "/tmp/.mount_Sorv", "/usr/bin/sorvane"},  // inherited from a parent
      {inside, image.c_str(), nullptr, inside},
      {inside, "Sorvane.AppImage", "/tmp/.mount_Sorv", inside},                      // not absolute
      {inside, missing.c_str(), "/tmp/.mount_Sorv", inside},
      {inside, dir.c_str(), "/tmp/.mount_Sorv", inside},                             // a folder
      {"/tmp/.mount_Sorvx/sorvane", image.c_str(), "/tmp/.mount_Sorv", "/tmp/.mount_Sorvx/sorvane"},
      {"/opt/s\xffv/sorvane", nullptr, nullptr, "/opt/s\xEF\xBF\xBDv/sorvane"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sc::keybinding_executable(c.self, c.appimage, c.appdir), c.want) << c.self << " " << (c.appdir ? c.appdir : "-");
  }
  // A quote in the path survives the shell's quoting.
  Env env{{"APPIMAGE", nullptr}};
  const std::string quoted = sc::hotkey_command("com.sorvane.desktop", "it's");
  EXPECT_NE(quoted.find("'it'\\''s'"), std::string::npos) << quoted;
  std::filesystem::remove_all(dir);
}
