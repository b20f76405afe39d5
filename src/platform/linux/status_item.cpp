#include "platform/linux/status_item.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>

#include "framework/logging.hpp"
#include "text/utf8.hpp"

namespace sorvane::platform::linux::status_item {
namespace {

constexpr const char* kInterface = "org.kde.StatusNotifierItem";
constexpr const char* kPath = "/StatusNotifierItem";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kCallTimeoutMs = 5000;

constexpr const char* kIntrospection =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<method name='ContextMenu'><arg type='i' name='x' direction='in'/><arg type='i' name='y' direction='in'/></method>"
    "<method name='Activate'><arg type='i' name='x' direction='in'/><arg type='i' name='y' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg type='i' name='x' direction='in'/>"
    "<arg type='i' name='y' direction='in'/></method>"
    "<method name='Scroll'><arg type='i' name='delta' direction='in'/>"
    "<arg type='s' name='orientation' direction='in'/></method>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconThemePath' type='s' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionMovieName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewAttentionIcon'/>"
    "<signal name='NewOverlayIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg type='s' name='status'/></signal>"
    "</interface></node>";

auto log() { return framework::logging::logger("sorvane_lib::platform::linux::status_item"); }

std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

GVariant* pixmaps_variant(const std::vector<Pixmap>& pixmaps) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& p : pixmaps) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", p.width, p.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

}  // namespace

struct StatusItem::Impl {
  Options options;
  std::string name;
  GDBusConnection* bus = nullptr;
  guint object = 0;
  guint watch = 0;
  GCancellable* cancellable = g_cancellable_new();

  ~Impl() {
    g_cancellable_cancel(cancellable);
    if (watch) g_bus_unwatch_name(watch);
    if (bus) {
      if (object) g_dbus_connection_unregister_object(bus, object);
      if (!name.empty()) {
        g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "ReleaseName", g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                               nullptr, nullptr, nullptr);
      }
      g_object_unref(bus);
    }
    g_object_unref(cancellable);
  }

  void emit(const char* signal, GVariant* params = nullptr) {
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, signal, params, &error)) {
      log()->warn("could not send {}: {}", signal, error_text(error));
    }
  }

  GVariant* property(const gchar* prop) const {
    const std::string_view p = prop;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(options.id.c_str());
    if (p == "Title") return g_variant_new_string(options.title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string(options.icon.empty() ? options.icon_name.c_str() : "");
    if (p == "IconPixmap") return pixmaps_variant(options.icon);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return pixmaps_variant({});
    if (p == "IconThemePath" || p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (p == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps_variant({}), options.tooltip.c_str(), "");
    }
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(options.menu_path.empty() ? "/" : options.menu_path.c_str());
    return nullptr;
  }

  // Tells a watcher (the one there now, or one that comes later) about the item.
  static void on_watcher(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    log()->info("tray host registry {} found, registering the tray icon", owner);
    g_dbus_connection_call(
        bus, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem", g_variant_new("(s)", self->name.c_str()),
        nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, self->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply) {
            g_variant_unref(reply);
          } else if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            log()->warn("the tray host did not take the tray icon: {}", error_text(error));
            return;
          }
          if (error) g_error_free(error);
        },
        nullptr);
  }
};

namespace {

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
             GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusItem::Impl*>(data);
  // Answer first: the host must not wait on what the click starts.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Only a primary click does something; the menu has its own button, and
  // middle clicks and scrolling have no meaning here.
  if (g_strcmp0(method, "Activate") == 0 && self->options.activate) self->options.activate();
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError** error,
                 gpointer data) {
  GVariant* value = static_cast<StatusItem::Impl*>(data)->property(prop);
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", prop);
  return value;
}

const GDBusInterfaceVTable kVTable = {on_call, on_get, nullptr, {nullptr}};

}  // namespace

Pixmap from_rgba(std::span<const std::uint8_t> pixels, int width, int height, int rowstride, int channels) {
  if (width <= 0 || height <= 0 || (channels != 3 && channels != 4) || rowstride < width * channels) return {};
  // The last row need not be padded to the full stride.
  const std::size_t needed = static_cast<std::size_t>(rowstride) * static_cast<std::size_t>(height - 1) +
                             static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  if (pixels.size() < needed) return {};
  Pixmap out{width, height, {}};
  out.argb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  std::size_t o = 0;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(rowstride);
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* px = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(channels);
      out.argb[o++] = channels == 4 ? px[3] : 0xff;
      out.argb[o++] = px[0];
      out.argb[o++] = px[1];
      out.argb[o++] = px[2];
    }
  }
  return out;
}

StatusItem::StatusItem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StatusItem::~StatusItem() = default;

const std::string& StatusItem::bus_name() const { return impl_->name; }

void StatusItem::set_tooltip(const std::string& text) {
  const std::string clean = text::sanitize_utf8(text);
  if (clean == impl_->options.tooltip) return;
  impl_->options.tooltip = clean;
  impl_->emit("NewToolTip");
}

void StatusItem::set_icon(std::vector<Pixmap> icon) {
  impl_->options.icon = std::move(icon);
  impl_->emit("NewIcon");
}

std::expected<std::unique_ptr<StatusItem>, std::string> create(Options options) {
  static std::atomic<int> counter = 0;
  for (std::string* s : {&options.id, &options.title, &options.tooltip, &options.icon_name}) {
    *s = text::sanitize_utf8(*s);
  }
  if (!options.menu_path.empty() && !g_variant_is_object_path(options.menu_path.c_str())) {
    return std::unexpected("not an object path: " + options.menu_path);
  }
  auto impl = std::make_unique<StatusItem::Impl>();
  impl->options = std::move(options);

  GError* error = nullptr;
  impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!impl->bus) return std::unexpected("no session bus for the tray icon: " + error_text(error));

  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (!info) return std::unexpected("tray icon interface: " + error_text(error));
  impl->object = g_dbus_connection_register_object(impl->bus, kPath, info->interfaces[0], &kVTable, impl.get(),
                                                   nullptr, &error);
  g_dbus_node_info_unref(info);
  if (impl->object == 0) return std::unexpected("could not export the tray icon: " + error_text(error));

  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                           std::to_string(++counter);
  // DBUS_NAME_FLAG_DO_NOT_QUEUE = 4; reply 1 = primary owner, 4 = already the owner.
  GVariant* reply = g_dbus_connection_call_sync(impl->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) return std::unexpected("could not own " + name + ": " + error_text(error));
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  if (result != 1 && result != 4) return std::unexpected(name + " is taken");
  impl->name = name;

  // Called at once when a watcher is there, and each time one appears later.
  impl->watch = g_bus_watch_name_on_connection(impl->bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               &StatusItem::Impl::on_watcher, nullptr, impl.get(), nullptr);
  return std::unique_ptr<StatusItem>(new StatusItem(std::move(impl)));
}

}  // namespace sorvane::platform::linux::status_item
