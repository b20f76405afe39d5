// GNOME custom keybindings: each hotkey becomes an entry of the media-keys
// plugin whose command calls the running instance over the session bus.
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "framework/logging.hpp"
#include "framework/single_instance.hpp"
#include "platform/linux/shortcuts.hpp"
#include "text/utf8.hpp"

namespace sorvane::platform::linux::shortcuts {
namespace {

constexpr const char* kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kCustom = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* kListKey = "custom-keybindings";
constexpr const char* kPathRoot = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";
constexpr const char* kClashSchemas[] = {"org.gnome.desktop.wm.keybindings", "org.gnome.shell.keybindings",
                                         "org.gnome.mutter.keybindings", "org.gnome.mutter.wayland.keybindings",
                                         kMediaKeys};

constexpr std::string_view kScript =
    R"(gdbus call --session --dest "$2" --object-path "$3" --method org.SingleInstance.DBus.ExecuteCallback "[\"sorvane\", \"--hotkey=$0\", \"--activation-token=${XDG_ACTIVATION_TOKEN:-}\"]" "" >/dev/null 2>&1 || exec "$1" "--hotkey=$0")";

auto log() { return framework::logging::logger("sorvane_lib::platform::linux::shortcuts::gnome"); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  return out;
}

std::string quoted(std::string_view arg) {
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string self_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

// GIO stops the process on a malformed path; such entries are kept but never opened.
bool valid_path(std::string_view p) {
  if (p.size() < 2 || p.front() != '/' || p.back() != '/') return false;
  return p.find("//") == std::string_view::npos;
}

struct Unref {
  void operator()(GSettings* s) const { g_object_unref(s); }
  void operator()(GSettingsSchema* s) const { g_settings_schema_unref(s); }
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

Owned<GSettingsSchema> lookup(const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  return Owned<GSettingsSchema>(source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr);
}

Owned<GSettings> custom_at(const std::string& path) {
  return Owned<GSettings>(g_settings_new_with_path(kCustom, path.c_str()));
}

void add_taken(std::set<std::string>& taken, GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    taken.insert(gnome::normalized(g_variant_get_string(value, nullptr)));
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
    gsize n = 0;
    const gchar** items = g_variant_get_strv(value, &n);
    for (gsize i = 0; i < n; ++i) taken.insert(gnome::normalized(items[i]));
    g_free(items);
  }
}

bool write_text(GSettings* s, const char* key, const std::string& value) {
  return g_settings_is_writable(s, key) && g_settings_set_string(s, key, value.c_str());
}

}  // namespace

std::string keybinding_executable(const std::string& self, const char* appimage, const char* appdir) {
  if (appimage && appdir && *appdir && !self.empty()) {
    std::string dir(appdir);
    if (!dir.ends_with('/')) dir += '/';
    const std::filesystem::path image(appimage);
    std::error_code ec;
    if (self.starts_with(dir) && image.is_absolute() && std::filesystem::is_regular_file(image, ec)) {
      return text::sanitize_utf8(appimage);
    }
  }
  return text::sanitize_utf8(self);
}

std::string hotkey_command(std::string_view identifier, std::string_view action) {
  const auto [bus, path] = framework::single_instance::names(identifier);
  const std::string exe = keybinding_executable(self_exe(), std::getenv("APPIMAGE"), std::getenv("APPDIR"));
  std::string out;
  for (std::string_view arg : {std::string_view("sh"), std::string_view("-c"), kScript, action,
                               std::string_view(exe), std::string_view(bus), std::string_view(path)}) {
    if (!out.empty()) out += ' ';
    out += quoted(arg);
  }
  return out;
}

namespace gnome {

std::string normalized(std::string_view accelerator) {
  auto rest = text::trim(accelerator);
  std::vector<std::string> words;
  while (!rest.empty() && rest.front() == '<') {
    const auto close = rest.find('>');
    if (close == std::string_view::npos) break;
    const std::string w = lower(rest.substr(1, close - 1));
    if (w == "alt" || w == "mod1") words.push_back("alt");
    else if (w == "ctrl" || w == "control" || w == "primary") words.push_back("control");
    else if (w == "super" || w == "mod4") words.push_back("super");
    else if (w == "meta" || w == "shift" || w == "hyper") words.push_back(w);
    else words.push_back("other");
    rest.remove_prefix(close + 1);
  }
  if (rest.empty() || rest == "disabled") return {};
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += '+';
    out += w;
  }
  return out + "+" + lower(rest);
}

std::string path_for(std::string_view identifier, std::string_view action) {
  std::string id(identifier);
  std::replace(id.begin(), id.end(), '.', '-');
  return std::string(kPathRoot) + id + "-" + std::string(action) + "/";
}

std::optional<std::string> accelerator(std::string_view combo) {
  auto parts = split_combo(combo);
  if (!parts) return std::nullopt;
  std::string out;
  for (const auto& m : parts->modifiers) {
    if (m == "Ctrl") out += "<Control>";
    else if (m == "Shift") out += "<Shift>";
    else if (m == "Alt") out += "<Alt>";
    else out += "<Super>";
  }
  return out + parts->key;
}

std::vector<std::string> apply(std::string_view identifier, const std::vector<Binding>& bindings,
                               const std::function<std::string(std::string_view action)>& command) {
  std::vector<std::string> failed;
  auto all_failed = [&bindings] {
    std::vector<std::string> out;
    for (const auto& b : bindings) out.push_back(b.combo);
    return out;
  };
  if (!available()) return all_failed();

  Owned<GSettings> media(g_settings_new(kMediaKeys));
  std::vector<std::string> own;
  for (auto action : kActionIds) own.push_back(path_for(identifier, action));

  std::vector<std::string> foreign;
  {
    gchar** list = g_settings_get_strv(media.get(), kListKey);
    for (gchar** p = list; p && *p; ++p) {
      if (std::find(own.begin(), own.end(), *p) == own.end()) foreign.emplace_back(*p);
    }
    g_strfreev(list);
  }
  // Each entry's changes reach the settings store together (one write per entry).
  for (const auto& path : own) {
    auto s = custom_at(path);
    g_settings_delay(s.get());
    for (const char* key : {"name", "command", "binding"}) g_settings_reset(s.get(), key);
    g_settings_apply(s.get());
  }

  std::set<std::string> taken;
  for (const char* id : kClashSchemas) {
    auto schema = lookup(id);
    if (!schema || !g_settings_schema_get_path(schema.get())) continue;
    Owned<GSettings> s(g_settings_new_full(schema.get(), nullptr, nullptr));
    gchar** keys = g_settings_schema_list_keys(schema.get());
    for (gchar** k = keys; k && *k; ++k) {
      if (std::string_view(*k) == kListKey) continue;
      Owned<GVariant> value(g_settings_get_value(s.get(), *k));
      add_taken(taken, value.get());
    }
    g_strfreev(keys);
  }
  for (const auto& path : foreign) {
    if (!valid_path(path)) continue;
    auto s = custom_at(path);
    gchar* binding = g_settings_get_string(s.get(), "binding");
    taken.insert(normalized(binding));
    g_free(binding);
  }
  taken.erase(std::string());

  std::vector<std::string> entries = foreign;
  for (const auto& b : bindings) {
    auto accel = accelerator(b.combo);
    if (!accel || taken.contains(normalized(*accel))) {
      log()->warn("GNOME cannot take {}", b.combo);
      failed.push_back(b.combo);
      continue;
    }
    const std::string path = path_for(identifier, b.action);
    auto s = custom_at(path);
    g_settings_delay(s.get());
    const bool written = write_text(s.get(), "name", b.description) &&
                         write_text(s.get(), "command", command(b.action)) && write_text(s.get(), "binding", *accel);
    g_settings_apply(s.get());
    if (!written) {
      failed.push_back(b.combo);
      continue;
    }
    entries.push_back(path);
  }

  std::vector<const gchar*> list;
  for (const auto& e : entries) list.push_back(e.c_str());
  list.push_back(nullptr);
  if (!g_settings_is_writable(media.get(), kListKey) || !g_settings_set_strv(media.get(), kListKey, list.data())) {
    log()->warn("could not save the GNOME shortcuts: {}", "Can't set readonly key");
    g_settings_sync();
    return all_failed();
  }
  g_settings_sync();
  return failed;
}

}  // namespace gnome
}  // namespace sorvane::platform::linux::shortcuts
