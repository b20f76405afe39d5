#pragma once
// Helpers of the shell's desktop tests: GTK set up once on the test's main
// thread, the settings store registered once for the whole process, a main
// loop pump, D-Bus stand-ins started as child processes.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../unit/shell_support.hpp"
#include "framework/app.hpp"
#include "framework/paths.hpp"
#include "framework/tasks.hpp"
#include "shell/settings.hpp"
#include "../unit/slowdown.hpp"

extern char** environ;

namespace shell_test {

inline void init_gtk() {
  static std::once_flag once;
  std::call_once(once, [] {
    sorvane::framework::tasks::set_main_thread();
    gtk_init_check(nullptr, nullptr);
  });
}

// The application's settings store, registered once (by whichever test gets here first).
inline sorvane::settings::SettingsStore& app_store() {
  init_gtk();
  auto& states = sorvane::framework::App::instance().states();
  static std::mutex m;
  std::lock_guard lock(m);
  if (auto existing = states.try_get<sorvane::settings::SettingsStore>()) return *existing;
  auto dir = sorvane::framework::paths::config_dir("com.sorvane.desktop");
  auto store = sorvane::settings::SettingsStore::load(dir.value_or("/tmp/sorvane-shell-tests") / "settings.json");
  states.manage(store);
  return *store;
}

// Runs the main loop until `done` holds or the (scaled) time is up; answers `done()`.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + sorvane::testing::scaled(timeout);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(5000);
  }
  return true;
}

// The value of `script` in the page of `view`, as text ("no answer" when
// the page gives none in time).
inline std::string page_value(WebKitWebView* view, const std::string& script) {
  std::optional<std::string> value;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        char* text = v ? jsc_value_to_string(v) : nullptr;
        *static_cast<std::optional<std::string>*>(data) = text ? text : "no answer";
        g_free(text);
        if (v) g_object_unref(v);
      },
      &value);
  pump_until([&] { return value.has_value(); }, std::chrono::seconds(20));
  return value.value_or("no answer");
}

inline void pump_for(std::chrono::milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  pump_until([&] { return std::chrono::steady_clock::now() > end; }, time + std::chrono::seconds(1));
}

// A child process of the test, ended (SIGTERM) and reaped when dropped.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = 0;
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

inline GDBusConnection* session_bus() { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

inline bool name_has_owner(const std::string& name) {
  GDBusConnection* bus = session_bus();
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned != FALSE;
}

// A D-Bus call made on a private connection while the main loop keeps
// running, so that services of this very process can answer it.
inline GVariant* call_pumping(const std::string& dest, const std::string& path, const std::string& iface,
                              const std::string& method, GVariant* params) {
  static GDBusConnection* own = [] {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return c;
  }();
  struct Result {
    bool done = false;
    GVariant* reply = nullptr;
  } result;
  g_dbus_connection_call(
      own, dest.c_str(), path.c_str(), iface.c_str(), method.c_str(), params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        r->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        r->done = true;
      },
      &result);
  pump_until([&] { return result.done; });
  return result.reply;
}

}  // namespace shell_test
