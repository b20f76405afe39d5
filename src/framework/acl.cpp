#include "framework/acl.hpp"

#include <algorithm>
#include <initializer_list>

namespace sorvane::framework::acl {
namespace {

std::vector<std::string> build() {
  struct Area {
    const char* name;
    std::initializer_list<const char*> commands;
  };
  const Area areas[] = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "framework_version"}},
      {"dialog", {"open"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "turn", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "hide",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "start_dragging",
        "start_resize_dragging", "theme", "title"}},
  };
  std::vector<std::string> out;
  for (const auto& area : areas) {
    for (const char* c : area.commands) out.push_back(std::string("plugin:") + area.name + "|" + c);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

const std::vector<std::string>& allowed() {
  static const std::vector<std::string> table = build();
  return table;
}

std::optional<std::string> check(std::string_view command, std::string_view window_label, bool own_page) {
  const bool framework_command = command.starts_with("plugin:");
  const std::string refusal = "Command " + std::string(command) + " not allowed by ACL";
  if (!framework_command) {
    // The program's own commands are not permission-checked for its own pages.
    if (own_page) return std::nullopt;
    return refusal;
  }
  if (!own_page) return refusal;
  const bool known_window = std::find(std::begin(kWindows), std::end(kWindows), window_label) != std::end(kWindows);
  const auto& table = allowed();
  if (known_window && std::binary_search(table.begin(), table.end(), std::string(command))) return std::nullopt;
  return refusal;
}

}  // namespace sorvane::framework::acl
