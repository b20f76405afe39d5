#include "framework/single_instance.hpp"

#include <gio/gio.h>

#include "framework/logging.hpp"

namespace sorvane::framework::single_instance {
namespace {

constexpr int kCallTimeoutMs = 5000;

std::string introspection() {
  return std::string("<node><interface name='") + kInterface + "'><method name='" + kMethod +
         "'><arg type='as' name='args' direction='in'/><arg type='s' name='cwd' direction='in'/>"
         "</method></interface></node>";
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer data) {
  auto* handler = static_cast<Handler*>(data);
  if (g_strcmp0(method, kMethod) != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
    return;
  }
  GVariantIter* iter = nullptr;
  const gchar* cwd = nullptr;
  g_variant_get(params, "(as&s)", &iter, &cwd);
  std::vector<std::string> args;
  const gchar* arg;
  while (g_variant_iter_loop(iter, "&s", &arg)) args.emplace_back(arg);
  g_variant_iter_free(iter);
  std::string dir = cwd ? cwd : "";
  g_dbus_method_invocation_return_value(invocation, nullptr);
  (*handler)(std::move(args), std::move(dir));
}

const GDBusInterfaceVTable kVTable = {on_call, nullptr, nullptr, {nullptr}};

}  // namespace

Outcome acquire(const std::string& identifier, const std::vector<std::string>& args, Handler handler) {
  auto log = logging::logger("sorvane_lib::single_instance");
  auto [name, path] = names(identifier);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    log->warn("no session bus, running without the single-instance service: {}", error ? error->message : "");
    if (error) g_error_free(error);
    return Outcome::NoBus;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection().c_str(), nullptr);
  auto* boxed = new Handler(std::move(handler));
  guint id = g_dbus_connection_register_object(bus, path.c_str(), info->interfaces[0], &kVTable, boxed,
                                               [](gpointer p) { delete static_cast<Handler*>(p); }, &error);
  g_dbus_node_info_unref(info);
  if (id == 0) {
    log->warn("could not register the single-instance object: {}", error ? error->message : "");
    if (error) g_error_free(error);
    return Outcome::NoBus;
  }
  // DBUS_NAME_FLAG_DO_NOT_QUEUE = 4; reply 1 = primary owner, 3 = exists.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) {
    log->warn("could not own {}: {}", name, error ? error->message : "");
    if (error) g_error_free(error);
    return Outcome::NoBus;
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  if (result == 1 || result == 4) return Outcome::Primary;  // 4: already the owner
  g_dbus_connection_unregister_object(bus, id);
  forward_to_running(identifier, args);
  // The later process ends with success whether or not the hand-over worked.
  return Outcome::Forwarded;
}

}  // namespace sorvane::framework::single_instance
