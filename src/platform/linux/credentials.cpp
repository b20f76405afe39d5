#include "platform/linux/credentials.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "framework/identity.hpp"
#include "framework/logging.hpp"
#include "framework/quit.hpp"
#include "text/utf8.hpp"

namespace sorvane::platform::linux::credentials {
namespace {

// What the calls taught about each entry, with a count of the writes to it.
struct Learned {
  std::optional<bool> present;
  std::uint64_t writes = 0;
};
struct LearnedTable {
  std::mutex mutex;
  std::map<std::string, Learned, std::less<>> entries;
};
// Never destroyed: a read in the background may end while the process exits.
LearnedTable& learned() {
  static auto* table = new LearnedTable;
  return *table;
}

std::uint64_t writes_of(const std::string& name) {
  auto& t = learned();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(name);
  return it == t.entries.end() ? 0 : it->second.writes;
}

// A read's answer, kept unless a write of the entry came in between.
void learn_read(const std::string& name, std::uint64_t writes_before, bool present) {
  auto& t = learned();
  std::lock_guard lock(t.mutex);
  Learned& l = t.entries[name];
  if (l.writes == writes_before) l.present = present;
}

void learn_write(const std::string& name, std::optional<bool> present) {
  auto& t = learned();
  std::lock_guard lock(t.mutex);
  Learned& l = t.entries[name];
  ++l.writes;
  l.present = present;
}

// Runs `call` with a cancellable that is cancelled once `limit` has passed,
// `stop` is requested or the program quits; the library's blocking calls
// then return with a cancelled error. `what` names the call for the log.
template <class F>
auto within(std::chrono::milliseconds limit, std::stop_token stop, std::string_view what, F call) {
  GCancellable* cancellable = g_cancellable_new();
  std::mutex m;
  std::condition_variable_any cv;
  bool done = false;
  bool quit = false;
  std::stop_callback on_quit(framework::quit::token(), [&] {
    {
      std::lock_guard lock(m);
      quit = true;
    }
    cv.notify_all();
  });
  std::thread watch([&] {
    std::unique_lock lock(m);
    if (cv.wait_for(lock, stop, limit, [&] { return done || quit; }) && done) return;
    if (quit) {
      framework::logging::logger("sorvane_lib::platform::linux::credentials")
          ->info("quit: the secret store's {} was cut short", what);
    }
    g_cancellable_cancel(cancellable);
  });
  auto result = call(cancellable);
  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  watch.join();
  g_object_unref(cancellable);
  return result;
}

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
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return "the secret store did not answer";
  }
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

std::expected<Entry, std::string> entry(std::string_view name) {
  if (!text::is_valid_utf8(name)) return std::unexpected(std::string("the entry name is not valid UTF-8"));
  return Entry{identity::name(), std::string(name)};
}

std::optional<std::string> get(std::string_view name, std::chrono::milliseconds limit, std::stop_token stop) {
  auto e = entry(name);
  if (!e) return std::nullopt;
  const std::uint64_t writes = writes_of(e->name);
  GError* error = nullptr;
  gchar* value = within(limit, stop, "read of " + e->name, [&](GCancellable* cancellable) {
    return secret_password_lookup_sync(schema(), cancellable, &error, "service", e->service.c_str(), "username",
                                       e->name.c_str(), nullptr);
  });
  if (error) {
    g_error_free(error);
    if (value) secret_password_free(value);
    return std::nullopt;  // unreadable: nothing learned
  }
  std::optional<std::string> out;
  if (value) {
    out = std::string(value);
    secret_password_free(value);
  }
  if (out && (out->empty() || !text::is_valid_utf8(*out))) out.reset();
  learn_read(e->name, writes, out.has_value());
  // A server may echo a key or token in an error: the log never shows it.
  if (out) framework::logging::add_secret(*out);
  return out;
}

std::expected<void, std::string> set(std::string_view name, std::string_view value, std::chrono::milliseconds limit) {
  auto e = entry(name);
  if (!e) return std::unexpected(e.error());
  const std::string secret(value);
  framework::logging::add_secret(secret);
  const std::string label = e->service + ": " + e->name;
  GError* error = nullptr;
  const gboolean stored = within(limit, {}, "write of " + e->name, [&](GCancellable* cancellable) {
    return secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), cancellable,
                                      &error, "service", e->service.c_str(), "username", e->name.c_str(), nullptr);
  });
  if (!stored) {
    // The store may or may not have taken it.
    learn_write(e->name, std::nullopt);
    return std::unexpected(take_error(error));
  }
  if (error) g_error_free(error);
  learn_write(e->name, !secret.empty() && text::is_valid_utf8(secret));
  return {};
}

std::expected<void, std::string> remove(std::string_view name, std::chrono::milliseconds limit, std::stop_token stop) {
  auto e = entry(name);
  if (!e) return std::unexpected(e.error());
  GError* error = nullptr;
  // FALSE without an error means there was nothing to remove.
  within(limit, stop, "removal of " + e->name, [&](GCancellable* cancellable) {
    return secret_password_clear_sync(schema(), cancellable, &error, "service", e->service.c_str(), "username",
                                      e->name.c_str(), nullptr);
  });
  if (error) {
    learn_write(e->name, std::nullopt);
    return std::unexpected(take_error(error));
  }
  learn_write(e->name, false);
  return {};
}

std::optional<bool> known(std::string_view name) {
  auto& t = learned();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(name);
  return it == t.entries.end() ? std::nullopt : it->second.present;
}

}  // namespace sorvane::platform::linux::credentials
