#pragma once
// The tray icon, its menu (open, AI choice, meeting subtitles, hotkey pause,
// update, quit) and the two desktop notices about running in the tray.
//
// Every operation may be called from any thread: menu work hops onto the GTK
// main thread. The operations look their states up on every call and skip
// what is not registered yet.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "history/lang.hpp"
#include "platform/linux/status_item.hpp"
#include "shell/settings.hpp"
#include "shell/show_main.hpp"

typedef struct _DbusmenuMenuitem DbusmenuMenuitem;
typedef struct _DbusmenuServer DbusmenuServer;

namespace sorvane::framework {
class App;
}

namespace sorvane::tray {

// One quick AI choice as the AI subsystem offers it.
struct QuickChoice {
  std::string provider;
  std::string model;
  std::string label;
  bool available = false;
  bool current = false;
};

// What the tray calls in other subsystems. Set-up fills these in; an empty hook does nothing.
struct Hooks {
  std::function<std::vector<QuickChoice>()> quick_choices;                          // ai::quick_choices
  std::function<void(const std::string& provider, const std::string& model)> set_default;  // ai::set_default
  std::function<void()> meeting_toggle;                              // meeting::toggle (run as a task)
  std::function<std::expected<void, std::string>()> update_install;  // updates::update_install, progress discarded
  std::function<void()> apply_hotkeys;                               // hotkeys::apply, failures not reported
  std::function<void()> quit;                                        // ends the application with status 0
};

// Application-wide states registered by `create`. The menu items (exported
// over com.canonical.dbusmenu) are touched on the main thread only.
struct FixedItems {
  DbusmenuMenuitem* open = nullptr;
  DbusmenuMenuitem* pause = nullptr;
  DbusmenuMenuitem* quit = nullptr;
};
struct AiMenu {
  DbusmenuMenuitem* item = nullptr;  // the submenu's own item; its children are the choices
};
struct UpdateItem {
  DbusmenuMenuitem* menu = nullptr;
  DbusmenuMenuitem* item = nullptr;
  std::mutex mutex;
  std::optional<std::string> version;  // the version offered, absent while the item is out of the menu
};
struct MeetingItem {
  DbusmenuMenuitem* item = nullptr;
  std::mutex mutex;
  bool shown = false;
};
// The tray icon "main": the exported menu and the status item that names it.
struct TrayIcon {
  DbusmenuServer* server = nullptr;
  std::unique_ptr<platform::linux::status_item::StatusItem> item;
};

// ------------------------------------------------------------------ texts

enum class Text { Open, Ai, Meeting, Pause, Quit, MissingKey, AiSettings, PausedSuffix, TrayPlace };
std::string_view text(lang::Lang language, Text which);
std::string update_text(lang::Lang language, std::string_view version);
// The label, a tab and the combination of the hotkey "main" / "subtitles" from the stored hotkeys.
std::string open_text(const settings::SettingsStore& store);
std::string meeting_text(const settings::SettingsStore& store);
std::string tooltip(lang::Lang language, bool paused);
// Title and body of the two notices.
std::pair<std::string, std::string> setup_done_notice(lang::Lang language, const settings::Hotkeys& hotkeys);
std::pair<std::string, std::string> still_running_notice(lang::Lang language, const settings::Hotkeys& hotkeys);

// ------------------------------------------------------------------ operations

// Builds the menu and the icon and registers the states (and `hooks`). Needs
// the settings store and a display; call on the main thread.
std::expected<void, std::string> create(framework::App& app, Hooks hooks);

// Tick of "pause", texts of "open" and "meeting", tooltip.
void sync(framework::App& app);
// Every text in the current language, then `sync` and `sync_ai`.
void relabel(framework::App& app);
// Rebuilds the AI submenu; a failure is logged.
void sync_ai(framework::App& app);
// Empties and refills the AI submenu (main thread).
std::expected<void, std::string> fill_ai(framework::App& app, AiMenu& menu);
// Puts the "meeting" item in or out of the menu after "meetingSubtitles".
void sync_meeting(framework::App& app);
// Shows, relabels or removes the "update" item.
void set_update(framework::App& app, std::optional<std::string> version);
// Flips "hotkeysPaused".
void toggle_pause(framework::App& app);
// Installs the offered update; blocks, so the menu runs it as a task.
void install_update(framework::App& app);
// Records "trayNoticeShown" and shows a desktop notice.
void show_tray_notice(framework::App& app, const std::string& title, const std::string& body);
void notice_setup_done(framework::App& app);
// The still-running notice, only while "trayNoticeShown" is not true.
void notice_still_running(framework::App& app);

// What a click on the menu item `id` does (called on the main thread).
void handle_menu(framework::App& app, std::string_view id);

}  // namespace sorvane::tray
