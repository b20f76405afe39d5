#include "shell/tray.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <memory>

#include "framework/app.hpp"
#include "framework/identity.hpp"
#include "framework/logging.hpp"
#include "framework/tasks.hpp"
#include "platform/linux/notice.hpp"
#include "shell/settings_keys.hpp"

namespace sorvane::tray {

namespace setting_keys = settings::keys;
namespace {

using framework::App;
using lang::Lang;
namespace status_item = platform::linux::status_item;

constexpr const char* kIdKey = "sorvane-tray-id";
constexpr const char* kMenuPath = "/MenuBar";

auto log() { return framework::logging::logger("sorvane_lib::tray"); }

settings::Hotkeys hotkeys_of(const settings::SettingsStore& store) {
  return store.field_hotkeys().value_or(settings::Hotkeys::defaults());
}

std::string item_id(DbusmenuMenuitem* item) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  return id ? id : "";
}

void on_activated(DbusmenuMenuitem* item, guint /*timestamp*/, gpointer app) {
  handle_menu(*static_cast<App*>(app), item_id(item));
}

// Menu hosts read "_" as the mark of an access key and show "__" as one "_".
std::string escaped(const std::string& label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

void set_label(DbusmenuMenuitem* item, const std::string& label) {
  if (item) dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, escaped(label).c_str());
}

void set_checked(DbusmenuMenuitem* item, bool on) {
  if (item) {
    dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                       on ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                          : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
  }
}

// A new menu item with its id and the click handler; the caller owns the one reference.
DbusmenuMenuitem* new_item(App& app, const std::string& id, const std::string& label, bool check = false) {
  DbusmenuMenuitem* item = dbusmenu_menuitem_new();
  g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(id.c_str()), g_free);
  set_label(item, label);
  if (check) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
    set_checked(item, false);
  }
  g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_activated), &app);
  return item;
}

DbusmenuMenuitem* new_separator() {
  DbusmenuMenuitem* item = dbusmenu_menuitem_new();
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
  return item;
}

// Appends an item the menu alone keeps.
void append_owned(DbusmenuMenuitem* parent, DbusmenuMenuitem* child) {
  dbusmenu_menuitem_child_append(parent, child);
  g_object_unref(child);
}

template <class T>
std::shared_ptr<T> state(App& app) {
  return app.states().try_get<T>();
}

settings::SettingsStore& store_of(App& app) { return app.states().get<settings::SettingsStore>(); }

// Runs menu work on the main thread (at once when already there).
void on_main(std::function<void()> fn) {
  if (!framework::tasks::run_main(std::move(fn))) log()->warn("the tray did not answer in time");
}

// The icon: every size of the application's default window icon as pixel
// data, or its name when only a name is set.
std::pair<std::vector<status_item::Pixmap>, std::string> default_icon() {
  std::vector<status_item::Pixmap> pixmaps;
  GList* icons = gtk_window_get_default_icon_list();
  for (GList* l = icons; l; l = l->next) {
    GdkPixbuf* p = GDK_PIXBUF(l->data);
    if (gdk_pixbuf_get_bits_per_sample(p) != 8 || gdk_pixbuf_get_colorspace(p) != GDK_COLORSPACE_RGB) continue;
    const auto* pixels = gdk_pixbuf_read_pixels(p);
    auto pixmap = status_item::from_rgba({pixels, gdk_pixbuf_get_byte_length(p)}, gdk_pixbuf_get_width(p),
                                         gdk_pixbuf_get_height(p), gdk_pixbuf_get_rowstride(p),
                                         gdk_pixbuf_get_n_channels(p));
    if (!pixmap.argb.empty()) pixmaps.push_back(std::move(pixmap));
  }
  g_list_free(icons);
  const gchar* name = gtk_window_get_default_icon_name();
  return {std::move(pixmaps), name ? name : ""};
}

}  // namespace

// ------------------------------------------------------------------ texts

std::string_view text(Lang l, Text which) {
  switch (which) {
    case Text::Open: return lang::pick(l, "Mở Sorvane", "Sorvane を開く");
    case Text::Ai: return lang::pick(l, "AI dịch", "翻訳AI");
    case Text::Meeting: return lang::pick(l, "Bật / tắt phụ đề cuộc họp (thử nghiệm)", "会議字幕のオン/オフ（試験中）");
    case Text::Pause:
      return lang::pick(l, "Tạm dừng phím tắt (đến khi tắt app)", "ショートカットを一時停止（アプリ終了まで）");
    case Text::Quit: return lang::pick(l, "Thoát", "終了");
    case Text::MissingKey: return lang::pick(l, "(chưa có API key)", "（APIキー未設定）");
    case Text::AiSettings: return lang::pick(l, "Thêm AI hoặc model…", "AI・モデルを追加…");
    case Text::PausedSuffix: return lang::pick(l, " (đang tạm dừng phím tắt)", "（ショートカット一時停止中）");
    case Text::TrayPlace: return lang::pick(l, "góc phải thanh trên cùng màn hình", "画面上部のバーの右側のアイコン");
  }
  return "";
}

std::string update_text(Lang l, std::string_view version) {
  return fmt::format(fmt::runtime(lang::pick(l, "Cập nhật lên phiên bản {}", "バージョン {} にアップデート")), version);
}

std::string open_text(const settings::SettingsStore& store) {
  return std::string(text(store.language(), Text::Open)) + "\t" + hotkeys_of(store).main;
}

std::string meeting_text(const settings::SettingsStore& store) {
  return std::string(text(store.language(), Text::Meeting)) + "\t" + hotkeys_of(store).subtitles;
}

std::string tooltip(Lang l, bool paused) {
  std::string t = identity::name();
  if (paused) t += text(l, Text::PausedSuffix);
  return t;
}

std::pair<std::string, std::string> setup_done_notice(Lang l, const settings::Hotkeys& h) {
  if (l == Lang::Ja) {
    return {"設定が完了しました。Sorvane はタスクトレイで動作中です",
            fmt::format("Teams や Slack でメッセージを選択して「翻訳」をクリックするか、{} を押してください。{} "
                        "または{}で再び開けます。",
                        h.auto_, h.main, text(l, Text::TrayPlace))};
  }
  return {"Đã cài đặt xong, Sorvane chạy ở khay hệ thống",
          fmt::format("Bôi đen tin nhắn trong Teams hoặc Slack rồi bấm Dịch, hoặc nhấn {}. Nhấn {} hoặc bấm biểu "
                      "tượng ở {} để mở lại.",
                      h.auto_, h.main, text(l, Text::TrayPlace))};
}

std::pair<std::string, std::string> still_running_notice(Lang l, const settings::Hotkeys& h) {
  if (l == Lang::Ja) {
    return {"Sorvane はタスクトレイで動作中です",
            fmt::format("Teams や Slack でメッセージを選択すると翻訳できます。{} またはトレイのアイコンで再び開けます。",
                        h.main)};
  }
  return {"Sorvane vẫn đang chạy ở khay hệ thống",
          fmt::format("Bôi đen tin nhắn trong Teams hoặc Slack để dịch. Nhấn {} hoặc bấm biểu tượng ở khay để mở lại.",
                      h.main)};
}

// ------------------------------------------------------------------ operations

std::expected<void, std::string> create(App& app, Hooks hooks) {
  app.states().manage(std::make_shared<Hooks>(std::move(hooks)));
  auto result = std::make_shared<std::expected<void, std::string>>();
  on_main([&app, result] {
    auto& store = store_of(app);
    const Lang l = store.language();

    auto fixed = std::make_shared<FixedItems>();
    fixed->open = new_item(app, "open", open_text(store));
    fixed->pause = new_item(app, "pause", std::string(text(l, Text::Pause)), true);
    set_checked(fixed->pause, store.field_bool(setting_keys::kHotkeysPaused) == true);
    fixed->quit = new_item(app, "quit", std::string(text(l, Text::Quit)));

    auto ai = std::make_shared<AiMenu>();
    ai->item = new_item(app, "ai", std::string(text(l, Text::Ai)));
    dbusmenu_menuitem_property_set(ai->item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                   DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
    app.states().manage(ai);
    if (auto filled = fill_ai(app, *ai); !filled) {
      *result = std::unexpected(filled.error());
      return;
    }

    DbusmenuMenuitem* menu = dbusmenu_menuitem_new();
    for (DbusmenuMenuitem* item : {fixed->open, ai->item, fixed->pause}) dbusmenu_menuitem_child_append(menu, item);
    append_owned(menu, new_separator());
    dbusmenu_menuitem_child_append(menu, fixed->quit);
    app.states().manage(fixed);

    auto update = std::make_shared<UpdateItem>();
    update->menu = menu;
    update->item = new_item(app, "update", "");
    app.states().manage(update);

    auto meeting = std::make_shared<MeetingItem>();
    meeting->item = new_item(app, "meeting", meeting_text(store));
    app.states().manage(meeting);
    sync_meeting(app);

    auto icon = std::make_shared<TrayIcon>();
    icon->server = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(icon->server, menu);
    auto [pixmaps, icon_name] = default_icon();
    auto item = status_item::create({.id = "main",
                                     .title = identity::name(),
                                     .tooltip = identity::name(),
                                     .icon = std::move(pixmaps),
                                     .icon_name = std::move(icon_name),
                                     .menu_path = kMenuPath,
                                     .activate = [&app] { show_main(app); }});
    if (!item) {
      *result = std::unexpected(item.error());
      return;
    }
    icon->item = std::move(*item);
    app.states().manage(icon);
  });
  return *result;
}

void sync(App& app) {
  auto& store = store_of(app);
  const bool paused = store.field_bool(setting_keys::kHotkeysPaused) == true;
  const std::string open = open_text(store), meeting_label = meeting_text(store);
  const std::string tip = tooltip(store.language(), paused);
  on_main([&app, paused, open, meeting_label, tip] {
    if (auto fixed = state<FixedItems>(app)) {
      set_checked(fixed->pause, paused);
      set_label(fixed->open, open);
    }
    if (auto meeting = state<MeetingItem>(app)) set_label(meeting->item, meeting_label);
    if (auto icon = state<TrayIcon>(app)) icon->item->set_tooltip(tip);
  });
}

void relabel(App& app) {
  auto& store = store_of(app);
  const Lang l = store.language();
  const std::string meeting_label = meeting_text(store);
  on_main([&app, l, meeting_label] {
    if (auto fixed = state<FixedItems>(app)) {
      set_label(fixed->pause, std::string(text(l, Text::Pause)));
      set_label(fixed->quit, std::string(text(l, Text::Quit)));
    }
    if (auto ai = state<AiMenu>(app)) set_label(ai->item, std::string(text(l, Text::Ai)));
    if (auto update = state<UpdateItem>(app)) {
      std::lock_guard lock(update->mutex);
      if (update->version) set_label(update->item, update_text(l, *update->version));
    }
    if (auto meeting = state<MeetingItem>(app)) set_label(meeting->item, meeting_label);
  });
  sync(app);
  sync_ai(app);
}

void sync_ai(App& app) {
  auto ai = state<AiMenu>(app);
  if (!ai) return;
  on_main([&app, ai] {
    if (auto filled = fill_ai(app, *ai); !filled) log()->warn("could not refresh the AI menu: {}", filled.error());
  });
}

std::expected<void, std::string> fill_ai(App& app, AiMenu& menu) {
  // The list belongs to the item; copy it before deleting from it.
  GList* children = g_list_copy(dbusmenu_menuitem_get_children(menu.item));
  for (GList* c = children; c; c = c->next) dbusmenu_menuitem_child_delete(menu.item, DBUSMENU_MENUITEM(c->data));
  g_list_free(children);

  const Lang l = store_of(app).language();
  std::vector<QuickChoice> choices;
  if (auto hooks = state<Hooks>(app); hooks && hooks->quick_choices) choices = hooks->quick_choices();
  for (const auto& choice : choices) {
    std::string label = choice.label;
    if (!choice.available) label += " " + std::string(text(l, Text::MissingKey));
    DbusmenuMenuitem* item = new_item(app, "ai|" + choice.provider + "|" + choice.model, label, true);
    set_checked(item, choice.current);
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, choice.available);
    append_owned(menu.item, item);
  }
  append_owned(menu.item, new_separator());
  append_owned(menu.item, new_item(app, "ai-settings", std::string(text(l, Text::AiSettings))));
  return {};
}

void sync_meeting(App& app) {
  auto meeting = state<MeetingItem>(app);
  auto update = state<UpdateItem>(app);
  if (!meeting || !update) return;
  const settings::Json value = store_of(app).get();
  const bool wanted = value.is_object() && value.contains(setting_keys::kMeetingSubtitles) && value[setting_keys::kMeetingSubtitles] == true;
  on_main([meeting, update, wanted] {
    std::lock_guard lock(meeting->mutex);
    if (wanted == meeting->shown) return;
    DbusmenuMenuitem* parent = dbusmenu_menuitem_get_parent(meeting->item);
    if (wanted) {
      guint position = 2;
      guint index = 0;
      for (GList* c = dbusmenu_menuitem_get_children(update->menu); c; c = c->next, ++index) {
        if (item_id(DBUSMENU_MENUITEM(c->data)) == "pause") {
          position = index;
          break;
        }
      }
      if (!parent) dbusmenu_menuitem_child_add_position(update->menu, meeting->item, position);
      if (dbusmenu_menuitem_get_parent(meeting->item) == update->menu) meeting->shown = true;
    } else {
      if (parent) dbusmenu_menuitem_child_delete(parent, meeting->item);
      if (!dbusmenu_menuitem_get_parent(meeting->item)) meeting->shown = false;
    }
  });
}

void set_update(App& app, std::optional<std::string> version) {
  auto update = state<UpdateItem>(app);
  if (!update) return;
  const Lang l = store_of(app).language();
  on_main([update, version, l] {
    std::lock_guard lock(update->mutex);
    if (version) {
      set_label(update->item, update_text(l, *version));
      if (!update->version) {
        if (!dbusmenu_menuitem_get_parent(update->item)) dbusmenu_menuitem_child_add_position(update->menu, update->item, 0);
        if (dbusmenu_menuitem_get_parent(update->item) != update->menu) return;
      }
      update->version = version;
    } else if (update->version) {
      if (DbusmenuMenuitem* parent = dbusmenu_menuitem_get_parent(update->item)) {
        dbusmenu_menuitem_child_delete(parent, update->item);
      }
      if (!dbusmenu_menuitem_get_parent(update->item)) update->version.reset();
    }
  });
}

void toggle_pause(App& app) {
  auto& store = store_of(app);
  const bool paused = store.field_bool(setting_keys::kHotkeysPaused) != true;
  auto saved = store.set_field(setting_keys::kHotkeysPaused, paused);
  if (!saved) {
    log()->warn("could not save settings: {}", saved.error());
    return;
  }
  framework::tasks::spawn_blocking([&app, settings = *saved] {
    if (auto hooks = state<Hooks>(app); hooks && hooks->apply_hotkeys) hooks->apply_hotkeys();
    sync(app);
    settings::broadcast(app, settings, "tray");
  });
}

void install_update(App& app) {
  auto hooks = state<Hooks>(app);
  if (!hooks || !hooks->update_install) return;
  auto installed = hooks->update_install();
  if (installed) return;
  log()->warn("update from the tray failed: {}", installed.error());
  show_main(app);
  app.emit("update:failed", installed.error());
}

void show_tray_notice(App& app, const std::string& title, const std::string& body) {
  auto saved = store_of(app).set_field(setting_keys::kTrayNoticeShown, true);
  if (!saved) {
    log()->warn("could not save settings: {}", saved.error());
  } else {
    settings::broadcast(app, *saved, "tray");
  }
  platform::linux::notice::show(app, title, body);
}

void notice_setup_done(App& app) {
  auto& store = store_of(app);
  auto [title, body] = setup_done_notice(store.language(), hotkeys_of(store));
  show_tray_notice(app, title, body);
}

void notice_still_running(App& app) {
  auto& store = store_of(app);
  if (store.field_bool(setting_keys::kTrayNoticeShown) == true) return;
  auto [title, body] = still_running_notice(store.language(), hotkeys_of(store));
  show_tray_notice(app, title, body);
}

void handle_menu(App& app, std::string_view id) {
  auto hooks = state<Hooks>(app);
  if (id == "open") {
    show_main(app);
  } else if (id == "quit") {
    if (hooks && hooks->quit) {
      hooks->quit();
    } else {
      app.quit();
    }
  } else if (id == "pause") {
    toggle_pause(app);
  } else if (id == "update") {
    framework::tasks::spawn([&app] { install_update(app); });
  } else if (id == "meeting") {
    if (hooks && hooks->meeting_toggle) framework::tasks::spawn([hooks] { hooks->meeting_toggle(); });
  } else if (id == "ai-settings") {
    show_main(app);
    app.emit("ui:open-tab", "settings:ai");
  } else if (id.starts_with("ai|")) {
    const std::string_view rest = id.substr(3);
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) return;
    if (hooks && hooks->set_default) hooks->set_default(std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1)));
  }
}

}  // namespace sorvane::tray
