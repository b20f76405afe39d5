#include "shell/tray.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <memory>

#include "framework/app.hpp"
#include "framework/logging.hpp"
#include "framework/tasks.hpp"
#include "framework/identity.hpp"
#include "platform/linux/notice.hpp"
#include "shell/settings_keys.hpp"

namespace sorvane::tray {

namespace setting_keys = settings::keys;
namespace {

using framework::App;
using lang::Lang;

constexpr const char* kIdKey = "sorvane-tray-id";

auto log() { return framework::logging::logger("sorvane_lib::tray"); }

// Set while the program itself changes a check item, whose "activate" must not count as a click.
bool programmatic = false;

settings::Hotkeys hotkeys_of(const settings::SettingsStore& store) {
  return store.field_hotkeys().value_or(settings::Hotkeys::defaults());
}

std::string item_id(GtkWidget* w) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), kIdKey));
  return id ? id : "";
}

void on_activate(GtkMenuItem* item, gpointer app) {
  if (programmatic) return;
  handle_menu(*static_cast<App*>(app), item_id(GTK_WIDGET(item)));
}

// A new (floating) menu item with its id and the click handler.
GtkWidget* new_item(App& app, const std::string& id, const std::string& label, bool check = false) {
  GtkWidget* w = check ? gtk_check_menu_item_new_with_label(label.c_str()) : gtk_menu_item_new_with_label(label.c_str());
  g_object_set_data_full(G_OBJECT(w), kIdKey, g_strdup(id.c_str()), g_free);
  g_signal_connect(w, "activate", G_CALLBACK(on_activate), &app);
  gtk_widget_show(w);
  return w;
}

// An item that a state keeps, also while it is out of the menu.
GtkWidget* kept_item(App& app, const std::string& id, const std::string& label, bool check = false) {
  GtkWidget* w = new_item(app, id, label, check);
  g_object_ref_sink(w);
  return w;
}

void set_label(GtkWidget* w, const std::string& label) {
  if (w) gtk_menu_item_set_label(GTK_MENU_ITEM(w), label.c_str());
}

void set_checked(GtkWidget* w, bool on) {
  if (!w) return;
  programmatic = true;
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), on);
  programmatic = false;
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

// The icon: the application's default window icon, by name or written out as a file.
std::pair<std::string, std::string> default_icon() {
  if (const gchar* name = gtk_window_get_default_icon_name(); name && *name) return {"", name};
  GList* icons = gtk_window_get_default_icon_list();
  std::pair<std::string, std::string> found;
  if (icons && icons->data) {
    GdkPixbuf* best = nullptr;
    for (GList* l = icons; l; l = l->next) {
      auto* p = GDK_PIXBUF(l->data);
      if (!best || gdk_pixbuf_get_width(p) > gdk_pixbuf_get_width(best)) best = p;
    }
    const std::string dir = std::string(g_get_user_runtime_dir()) + "/" + std::string(identity::kIdentifier);
    g_mkdir_with_parents(dir.c_str(), 0700);
    const std::string file = dir + "/tray-icon.png";
    if (gdk_pixbuf_save(best, file.c_str(), "png", nullptr, nullptr)) found = {dir, "tray-icon"};
  }
  g_list_free(icons);
  return found;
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
    if (!gdk_display_get_default()) {
      *result = std::unexpected(std::string("no display for the tray"));
      return;
    }
    auto& store = store_of(app);
    const Lang l = store.language();

    auto fixed = std::make_shared<FixedItems>();
    fixed->open = kept_item(app, "open", open_text(store));
    fixed->pause = kept_item(app, "pause", std::string(text(l, Text::Pause)), true);
    set_checked(fixed->pause, store.field_bool(setting_keys::kHotkeysPaused) == true);
    fixed->quit = kept_item(app, "quit", std::string(text(l, Text::Quit)));

    auto ai = std::make_shared<AiMenu>();
    ai->item = kept_item(app, "ai", std::string(text(l, Text::Ai)));
    ai->submenu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(ai->item), ai->submenu);
    app.states().manage(ai);
    if (auto filled = fill_ai(app, *ai); !filled) {
      *result = std::unexpected(filled.error());
      return;
    }

    GtkWidget* separator = gtk_separator_menu_item_new();
    gtk_widget_show(separator);
    GtkWidget* menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
    for (GtkWidget* w : {fixed->open, ai->item, fixed->pause, separator, fixed->quit}) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    }
    app.states().manage(fixed);

    auto update = std::make_shared<UpdateItem>();
    update->menu = menu;
    update->item = kept_item(app, "update", "");
    app.states().manage(update);

    auto meeting = std::make_shared<MeetingItem>();
    meeting->item = kept_item(app, "meeting", meeting_text(store));
    app.states().manage(meeting);
    sync_meeting(app);

    const auto [icon_dir, icon_name] = default_icon();
    const std::string indicator_id = "main";
    auto icon = std::make_shared<TrayIcon>();
    icon->indicator = app_indicator_new(indicator_id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!icon->indicator) {
      *result = std::unexpected(std::string("could not create the tray icon"));
      return;
    }
    if (!icon_dir.empty()) app_indicator_set_icon_theme_path(icon->indicator, icon_dir.c_str());
    app_indicator_set_title(icon->indicator, identity::name().c_str());
    app_indicator_set_menu(icon->indicator, GTK_MENU(menu));
    app_indicator_set_status(icon->indicator, APP_INDICATOR_STATUS_ACTIVE);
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
    if (auto icon = state<TrayIcon>(app)) app_indicator_set_title(icon->indicator, tip.c_str());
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
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu.submenu));
  for (GList* l = children; l; l = l->next) gtk_container_remove(GTK_CONTAINER(menu.submenu), GTK_WIDGET(l->data));
  g_list_free(children);

  const Lang l = store_of(app).language();
  std::vector<QuickChoice> choices;
  if (auto hooks = state<Hooks>(app); hooks && hooks->quick_choices) choices = hooks->quick_choices();
  for (const auto& choice : choices) {
    std::string label = choice.label;
    if (!choice.available) label += " " + std::string(text(l, Text::MissingKey));
    GtkWidget* item = new_item(app, "ai|" + choice.provider + "|" + choice.model, label, true);
    set_checked(item, choice.current);
    gtk_widget_set_sensitive(item, choice.available);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu.submenu), item);
  }
  GtkWidget* separator = gtk_separator_menu_item_new();
  gtk_widget_show(separator);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu.submenu), separator);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu.submenu), new_item(app, "ai-settings", std::string(text(l, Text::AiSettings))));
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
    GtkWidget* parent = gtk_widget_get_parent(meeting->item);
    if (wanted) {
      int position = 2;
      GList* children = gtk_container_get_children(GTK_CONTAINER(update->menu));
      int index = 0;
      for (GList* l = children; l; l = l->next, ++index) {
        if (item_id(GTK_WIDGET(l->data)) == "pause") {
          position = index;
          break;
        }
      }
      g_list_free(children);
      if (!parent) gtk_menu_shell_insert(GTK_MENU_SHELL(update->menu), meeting->item, position);
      if (gtk_widget_get_parent(meeting->item) == update->menu) meeting->shown = true;
    } else {
      if (parent) gtk_container_remove(GTK_CONTAINER(parent), meeting->item);
      if (!gtk_widget_get_parent(meeting->item)) meeting->shown = false;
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
        if (!gtk_widget_get_parent(update->item)) gtk_menu_shell_insert(GTK_MENU_SHELL(update->menu), update->item, 0);
        if (gtk_widget_get_parent(update->item) != update->menu) return;
      }
      update->version = version;
    } else if (update->version) {
      if (GtkWidget* parent = gtk_widget_get_parent(update->item)) gtk_container_remove(GTK_CONTAINER(parent), update->item);
      if (!gtk_widget_get_parent(update->item)) update->version.reset();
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
