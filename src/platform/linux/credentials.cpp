#include "platform/linux/credentials.hpp"

#include <libsecret/secret.h>

#include "framework/identity.hpp"
#include "framework/logging.hpp"
#include "text/utf8.hpp"

namespace sorvane::platform::linux::credentials {
namespace {

// Items carry the attributes "service" and "username", so that other tools
// (secret-tool) find them by the same two texts.
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "com.sorvane.desktop.Secret";
    v.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

std::expected<Entry, std::string> entry(std::string_view name) {
  if (!text::is_valid_utf8(name)) return std::unexpected(std::string("the entry name is not valid UTF-8"));
  return Entry{identity::name(), std::string(name)};
}

std::optional<std::string> get(std::string_view name) {
  auto e = entry(name);
  if (!e) return std::nullopt;
  GError* error = nullptr;
  gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", e->service.c_str(), "username",
                                             e->name.c_str(), nullptr);
  if (error) g_error_free(error);
  if (!value) return std::nullopt;
  std::string out(value);
  secret_password_free(value);
  if (out.empty() || !text::is_valid_utf8(out)) return std::nullopt;
  // A server may echo a key or token in an error: the log never shows it.
  framework::logging::add_secret(out);
  return out;
}

std::expected<void, std::string> set(std::string_view name, std::string_view value) {
  auto e = entry(name);
  if (!e) return std::unexpected(e.error());
  const std::string secret(value);
  framework::logging::add_secret(secret);
  const std::string label = e->service + ": " + e->name;
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                     secret.c_str(), nullptr, &error, "service", e->service.c_str(),
                                                     "username", e->name.c_str(), nullptr);
  if (!stored) return std::unexpected(take_error(error));
  if (error) g_error_free(error);
  return {};
}

std::expected<void, std::string> remove(std::string_view name) {
  auto e = entry(name);
  if (!e) return std::unexpected(e.error());
  GError* error = nullptr;
  // FALSE without an error means there was nothing to remove.
  secret_password_clear_sync(schema(), nullptr, &error, "service", e->service.c_str(), "username", e->name.c_str(),
                             nullptr);
  if (error) return std::unexpected(take_error(error));
  return {};
}

}  // namespace sorvane::platform::linux::credentials
