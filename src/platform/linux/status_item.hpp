#pragma once
// A tray icon of our own: an org.kde.StatusNotifierItem object on the session
// bus, registered with the session's org.kde.StatusNotifierWatcher (the tray
// host's registry) under a name of the form
// "org.kde.StatusNotifierItem-<pid>-<n>", and again whenever a watcher
// appears later. Without a watcher the item simply waits on the bus.
//
// The icon travels as pixel data (IconPixmap), never as a theme name with a
// search path of ours. The menu is exported separately (com.canonical.dbusmenu)
// and only named here by its object path; "ItemIsMenu" is false, so a host
// sends a left click as Activate and opens the menu only from its menu button.
//
// Create and use on the main thread: the object is served by the main context.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace sorvane::platform::linux::status_item {

// One icon size: ARGB32, each pixel four bytes A, R, G, B (network byte order).
struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

// Converts rows of RGB or RGBA bytes (`channels` 3 or 4, `rowstride` bytes a
// row, the toolkit's pixel-buffer layout) to one Pixmap; opaque when there is
// no alpha. Empty (0×0) when the sizes do not fit the data.
Pixmap from_rgba(std::span<const std::uint8_t> pixels, int width, int height, int rowstride, int channels);

struct Options {
  std::string id;         // "Id"
  std::string title;      // "Title"
  std::string tooltip;    // the title of "ToolTip"
  std::vector<Pixmap> icon;  // "IconPixmap"
  std::string icon_name;  // "IconName", only when there are no pixmaps
  std::string menu_path;  // "Menu": the object path of the exported menu
  std::function<void()> activate;  // Activate: a primary (left) click on the icon
};

class StatusItem {
 public:
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // The bus name the item is registered under.
  const std::string& bus_name() const;
  // Changes the tooltip text and emits NewToolTip (nothing when unchanged).
  void set_tooltip(const std::string& text);
  // Changes the icon and emits NewIcon.
  void set_icon(std::vector<Pixmap> icon);

  struct Impl;

 private:
  friend std::expected<std::unique_ptr<StatusItem>, std::string> create(Options options);
  explicit StatusItem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Exports the item on the session bus, takes its name and starts watching
// for a watcher. Fails when there is no session bus or the object or name
// cannot be had.
std::expected<std::unique_ptr<StatusItem>, std::string> create(Options options);

}  // namespace sorvane::platform::linux::status_item
