// The client side of the single-instance service: handing a launch's
// arguments to the running instance. Needs GIO only, so the launcher can
// forward without loading the toolkit.
#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>

#include "framework/single_instance.hpp"
#include "text/utf8.hpp"

namespace sorvane::framework::single_instance {
namespace {

constexpr std::string_view kTokenPrefix = "--activation-token=";
constexpr int kCallTimeoutMs = 5000;

}  // namespace

std::pair<std::string, std::string> names(std::string_view identifier) {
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
  auto [name, path] = names(identifier);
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

}  // namespace sorvane::framework::single_instance
