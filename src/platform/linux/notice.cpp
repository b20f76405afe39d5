#include "platform/linux/notice.hpp"

#include <gio/gio.h>

#include "framework/app.hpp"
#include "framework/logging.hpp"
#include "framework/tasks.hpp"
#include "framework/identity.hpp"
#include "text/utf8.hpp"

namespace sorvane::platform::linux::notice {
namespace {

std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

std::expected<void, std::string> send(const std::string& app_name, const std::string& desktop_entry,
                                      const std::string& title, const std::string& body) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return std::unexpected(take_error(error));
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!connection) return std::unexpected(take_error(error));

  // GVariant texts must be valid UTF-8.
  const std::string name = text::sanitize_utf8(app_name), entry = text::sanitize_utf8(desktop_entry),
                    summary = text::sanitize_utf8(title), content = text::sanitize_utf8(body);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(entry.c_str()));
  GVariant* args = g_variant_new("(susssasa{sv}i)", name.c_str(), static_cast<guint32>(0), "", summary.c_str(),
                                 content.c_str(), &actions, &hints, static_cast<gint32>(-1));

  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.Notifications",
                                                "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                                "Notify", args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  if (!reply) return std::unexpected(take_error(error));
  g_variant_unref(reply);  // the notification id is not needed
  return {};
}

void show(framework::App& app, const std::string& title, const std::string& body) {
  std::string name = identity::name();
  std::string entry = app.identifier().empty() ? std::string(identity::kIdentifier) : app.identifier();
  framework::tasks::spawn([name = std::move(name), entry = std::move(entry), title, body] {
    if (auto sent = send(name, entry, title, body); !sent) {
      framework::logging::logger("sorvane_lib::platform::linux::notice")
          ->warn("could not show a notification: {}", sent.error());
    }
  });
}

}  // namespace sorvane::platform::linux::notice
