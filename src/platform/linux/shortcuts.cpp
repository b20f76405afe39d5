#include "platform/linux/shortcuts.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "text/utf8.hpp"

namespace sorvane::platform::linux::shortcuts {
namespace {
constexpr std::string_view kTokenPrefix = "--activation-token=";
constexpr int kCallTimeoutMs = 5000;
}  // namespace

std::pair<std::string, std::string> single_instance(std::string_view identifier) {
  std::string name = std::string(identifier) + ".SingleInstance";
  std::string path = "/" + name;
  for (char& c : path) {
    if (c == '.') c = '/';
  }
  for (char& c : path) {
    if (c == '-') c = '_';
  }
  return {name, path};
}

std::vector<std::string> forwarded_args(const std::vector<std::string>& args) {
  std::vector<std::string> out = args;
  const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
  if (!token || !text::is_valid_utf8(token)) return out;
  for (const auto& a : args) {
    if (a.size() >= kTokenPrefix.size() && a.starts_with(kTokenPrefix)) return out;
  }
  out.push_back(std::string(kTokenPrefix) + token);
  return out;
}

bool forward_to_running(std::string_view identifier, const std::vector<std::string>& args) {
  auto [name, path] = single_instance(identifier);
  auto list = forwarded_args(args);
  std::string cwd;
  std::error_code ec;
  auto current = std::filesystem::current_path(ec);
  if (!ec) cwd = text::sanitize_utf8(current.string());

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const auto& a : list) g_variant_builder_add(&builder, "s", text::sanitize_utf8(a).c_str());
  GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), kInterface, kMethod,
                                                g_variant_new("(ass)", &builder, cwd.c_str()), nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    if (error) g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace sorvane::platform::linux::shortcuts

#include "platform/linux/x11_env.hpp"

namespace sorvane::platform::linux::shortcuts {

namespace gnome {
bool available() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return false;
  for (const char* id : {"org.gnome.settings-daemon.plugins.media-keys",
                         "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding"}) {
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
    if (!schema) return false;
    g_settings_schema_unref(schema);
  }
  return true;
}
}  // namespace gnome

Backend backend() {
  if (x11::available()) return Backend::Native;
  if (const char* forced = std::getenv("SORVANE_SHORTCUTS"); forced && text::is_valid_utf8(forced)) {
    std::string_view v(forced);
    if (v == "portal") return Backend::Portal;
    if (v == "gnome") return Backend::Gnome;
  }
  if (const char* desktop = std::getenv("XDG_CURRENT_DESKTOP"); desktop && text::is_valid_utf8(desktop)) {
    std::string_view rest(desktop);
    while (true) {
      auto colon = rest.find(':');
      if (rest.substr(0, colon) == "GNOME") return gnome::available() ? Backend::Gnome : Backend::Portal;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return Backend::Portal;
}

std::optional<ComboParts> split_combo(std::string_view combo) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    auto plus = combo.find('+', start);
    parts.push_back(combo.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  ComboParts out;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m(parts[i]);
    for (char& c : m) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    if (m == "ctrl" || m == "control") out.modifiers.push_back("Ctrl");
    else if (m == "shift") out.modifiers.push_back("Shift");
    else if (m == "alt") out.modifiers.push_back("Alt");
    else if (m == "win" || m == "super" || m == "meta") out.modifiers.push_back("Win");
    else return std::nullopt;
  }
  std::string_view key = parts.back();
  if (key.size() == 1) {
    char c = key[0];
    if (c >= '0' && c <= '9') out.key = std::string(1, c);
    else if (c >= 'A' && c <= 'Z') out.key = std::string(1, static_cast<char>(c - 'A' + 'a'));
    else if (c >= 'a' && c <= 'z') out.key = std::string(1, c);
    else {
      static constexpr std::pair<char, const char*> punct[] = {
          {' ', "space"},  {'\'', "apostrophe"}, {',', "comma"},        {'-', "minus"},
          {'.', "period"}, {'/', "slash"},       {';', "semicolon"},    {'=', "equal"},
          {'[', "bracketleft"}, {'\\', "backslash"}, {']', "bracketright"}, {'`', "grave"}};
      for (auto [ch, name] : punct) {
        if (ch == c) out.key = name;
      }
      if (out.key.empty()) return std::nullopt;
    }
    return out;
  }
  if (key.size() >= 2 && key[0] == 'F') {
    auto digits = key.substr(1);
    bool all_digits = !digits.empty() && digits.size() <= 4;
    for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
    if (all_digits) {
      int n = std::stoi(std::string(digits));
      if (n < 1 || n > 24) return std::nullopt;
      out.key = "F" + std::to_string(n);
      return out;
    }
  }
  static constexpr std::pair<std::string_view, const char*> names[] = {
      {"Tab", "Tab"},         {"End", "End"},           {"Home", "Home"},         {"Enter", "Return"},
      {"Space", "space"},     {"Escape", "Escape"},     {"Delete", "Delete"},     {"Insert", "Insert"},
      {"PageUp", "Page_Up"},  {"PageDown", "Page_Down"}, {"Backspace", "BackSpace"}, {"ArrowUp", "Up"},
      {"ArrowDown", "Down"},  {"ArrowLeft", "Left"},    {"ArrowRight", "Right"}};
  for (auto [k, name] : names) {
    if (k == key) {
      out.key = name;
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace sorvane::platform::linux::shortcuts
