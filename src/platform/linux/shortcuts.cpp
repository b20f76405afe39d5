#include "platform/linux/shortcuts.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <string>

#include "platform/linux/x11.hpp"
#include "text/utf8.hpp"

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
