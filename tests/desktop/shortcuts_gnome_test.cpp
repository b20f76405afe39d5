// GNOME custom keybindings written through GSettings with the keyfile back
// end (a file under this test's own XDG_CONFIG_HOME) and the real schemas.
// Each test runs in a process of its own, so the environment is set before
// GIO reads it.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/shortcuts.hpp"

namespace sc = sorvane::platform::linux::shortcuts;
namespace fs = std::filesystem;

namespace {

constexpr const char* kId = "com.sorvane.desktop";
constexpr const char* kMedia = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kCustom = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";

struct KeyfileSettings {
  fs::path root;
  KeyfileSettings() {
    char tmpl[] = "/tmp/sorvane-gsettings-XXXXXX";
    root = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
  }
  ~KeyfileSettings() { fs::remove_all(root); }
  fs::path keyfile() const { return root / "glib-2.0" / "settings" / "keyfile"; }
};

std::vector<std::string> list() {
  GSettings* s = g_settings_new(kMedia);
  gchar** v = g_settings_get_strv(s, "custom-keybindings");
  std::vector<std::string> out;
  for (gchar** p = v; *p; ++p) out.emplace_back(*p);
  g_strfreev(v);
  g_object_unref(s);
  return out;
}

void set_list(const std::vector<std::string>& entries) {
  GSettings* s = g_settings_new(kMedia);
  std::vector<const gchar*> v;
  for (const auto& e : entries) v.push_back(e.c_str());
  v.push_back(nullptr);
  g_settings_set_strv(s, "custom-keybindings", v.data());
  g_settings_sync();
  g_object_unref(s);
}

std::string custom(const std::string& path, const char* key) {
  GSettings* s = g_settings_new_with_path(kCustom, path.c_str());
  gchar* v = g_settings_get_string(s, key);
  std::string out = v;
  g_free(v);
  g_object_unref(s);
  return out;
}

void set_custom(const std::string& path, const char* key, const char* value) {
  GSettings* s = g_settings_new_with_path(kCustom, path.c_str());
  g_settings_set_string(s, key, value);
  g_settings_sync();
  g_object_unref(s);
}

std::vector<sc::Binding> bindings(std::initializer_list<std::pair<const char*, const char*>> combos) {
  std::vector<sc::Binding> out;
  for (auto [combo, action] : combos) out.push_back({combo, std::string("Sorvane: ") + action, action});
  return out;
}

std::string command_of(std::string_view action) { return "run " + std::string(action); }

}  // namespace

TEST(GnomeKeybindings, WritesEntriesKeepsForeignOnesAndHonoursClashes) {
  KeyfileSettings env;
  ASSERT_TRUE(sc::gnome::available());
  const std::string foreign1 = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";
  const std::string foreign2 = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom1/";
  const std::string bad = "not a path";  // GIO would stop the process if it were opened
  const std::string own_main = sc::gnome::path_for(kId, "main");
  set_custom(foreign1, "binding", "<Super>t");
  set_custom(foreign2, "binding", "disabled");
  set_custom(own_main, "binding", "<Control><Alt>m");
  set_list({foreign1, own_main, bad, foreign2, own_main});
  {
    GSettings* wm = g_settings_new("org.gnome.desktop.wm.keybindings");
    const gchar* taken[] = {"<Primary><Alt>j", "", nullptr};
    g_settings_set_strv(wm, "switch-to-workspace-1", taken);
    g_settings_sync();
    g_object_unref(wm);
  }

  const auto wanted = bindings({{"Ctrl+Alt+M", "main"}, {"Ctrl+Alt+J", "auto"}, {"Win+T", "review"},
                                {"Ctrl+Alt+enter", "reading"}, {"alt+CTRL+k", "subtitles"}});
  EXPECT_EQ(sc::gnome::apply(kId, wanted, command_of),
            (std::vector<std::string>{"Ctrl+Alt+J", "Win+T", "Ctrl+Alt+enter"}));
  const std::string own_sub = sc::gnome::path_for(kId, "subtitles");
  EXPECT_EQ(list(), (std::vector<std::string>{foreign1, bad, foreign2, own_main, own_sub}));
  EXPECT_EQ(custom(own_main, "binding"), "<Control><Alt>m");
  EXPECT_EQ(custom(own_main, "command"), "run main");
  EXPECT_EQ(custom(own_main, "name"), "Sorvane: main");
  EXPECT_EQ(custom(own_sub, "binding"), "<Alt><Control>k");
  EXPECT_EQ(custom(sc::gnome::path_for(kId, "auto"), "binding"), "");

  // Applying again: the program's own entries never clash with themselves.
  EXPECT_EQ(sc::gnome::apply(kId, wanted, command_of),
            (std::vector<std::string>{"Ctrl+Alt+J", "Win+T", "Ctrl+Alt+enter"}));
  EXPECT_EQ(list(), (std::vector<std::string>{foreign1, bad, foreign2, own_main, own_sub}));

  // The empty list removes every entry of the program and its values.
  EXPECT_EQ(sc::gnome::apply(kId, {}, command_of), std::vector<std::string>{});
  EXPECT_EQ(list(), (std::vector<std::string>{foreign1, bad, foreign2}));
  EXPECT_EQ(custom(own_main, "binding"), "");
  EXPECT_EQ(custom(own_main, "command"), "");
}

TEST(GnomeKeybindings, ReadOnlyKeyfileFailsEveryCombo) {
  KeyfileSettings env;
  set_list({});  // creates the file
  ASSERT_TRUE(fs::exists(env.keyfile()));
  chmod(env.keyfile().c_str(), 0444);
  chmod(env.keyfile().parent_path().c_str(), 0555);
  const auto wanted = bindings({{"Ctrl+Alt+M", "main"}, {"Ctrl+Alt+J", "auto"}});
  if (access(env.keyfile().c_str(), W_OK) == 0) GTEST_SKIP() << "running as a user that writes read-only files";
  EXPECT_EQ(sc::gnome::apply(kId, wanted, command_of), (std::vector<std::string>{"Ctrl+Alt+M", "Ctrl+Alt+J"}));
  chmod(env.keyfile().parent_path().c_str(), 0755);
}

TEST(GnomeKeybindings, MissingSchemasFailEverythingAndWriteNothing) {
  KeyfileSettings env;
  const fs::path data = env.root / "data";
  fs::create_directories(data / "glib-2.0" / "schemas");
  setenv("XDG_DATA_DIRS", data.c_str(), 1);
  setenv("GSETTINGS_SCHEMA_DIR", (data / "glib-2.0" / "schemas").c_str(), 1);
  EXPECT_FALSE(sc::gnome::available());
  const auto wanted = bindings({{"Ctrl+Alt+M", "main"}});
  EXPECT_EQ(sc::gnome::apply(kId, wanted, command_of), std::vector<std::string>{"Ctrl+Alt+M"});
  EXPECT_FALSE(fs::exists(env.keyfile()));
}
