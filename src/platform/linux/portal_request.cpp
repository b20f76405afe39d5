#include "platform/linux/portal_request.hpp"

#include <atomic>
#include <functional>
#include <optional>
#include <random>
#include <stop_token>

#include <fmt/format.h>

#include "framework/logging.hpp"
#include "framework/quit.hpp"

namespace sorvane::platform::linux::portal_request {
namespace {

struct Wait {
  bool done = false;
  Response response;
  std::string error;
  GMainContext* context = nullptr;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                 gpointer data) {
  auto* wait = static_cast<Wait*>(data);
  if (wait->done) return;
  wait->done = true;
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) {
    wait->error = "the portal answered with a wrong type";
    return;
  }
  GVariant* results = nullptr;
  g_variant_get(params, "(u@a{sv})", &wait->response.code, &results);
  wait->response.results.reset(results);
}

// The cancellable of one call: fired by the caller's `cancel` or by the
// program's quit, whichever comes first.
class Cancel {
 public:
  explicit Cancel(GCancellable* caller) : own_(g_cancellable_new()) {
    if (caller) {
      caller_ = G_CANCELLABLE(g_object_ref(caller));
      hook_ = g_cancellable_connect(caller_, G_CALLBACK(+[](GCancellable*, gpointer own) {
                                      g_cancellable_cancel(static_cast<GCancellable*>(own));
                                    }),
                                    own_, nullptr);
    }
    on_quit_.emplace(framework::quit::token(), [this] { g_cancellable_cancel(own_); });
  }
  ~Cancel() {
    on_quit_.reset();
    if (caller_) {
      g_cancellable_disconnect(caller_, hook_);
      g_object_unref(caller_);
    }
    g_object_unref(own_);
  }
  Cancel(const Cancel&) = delete;
  Cancel& operator=(const Cancel&) = delete;
  GCancellable* get() const { return own_; }

 private:
  GCancellable* own_;
  GCancellable* caller_ = nullptr;
  gulong hook_ = 0;
  std::optional<std::stop_callback<std::function<void()>>> on_quit_;
};

void log_cut_short(const char* method) {
  framework::logging::logger("sorvane_lib::platform::linux::portal")->info("quit: the portal's {} was cut short", method);
}

std::string error_text(GError* error) {
  if (error && g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

std::string fresh_token() {
  static std::atomic<unsigned> counter{0};
  static thread_local std::mt19937 rng{std::random_device{}()};
  return fmt::format("sorvane_{}_{:08x}", counter.fetch_add(1), rng());
}

std::string request_path(GDBusConnection* conn, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(conn) ? g_dbus_connection_get_unique_name(conn) : "";
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kObjectPath) + "/request/" + sender + "/" + token;
}

std::string code_text(std::uint32_t code) { return code == 1 ? "cancelled" : "the portal ended the request"; }

std::expected<Variant, std::string> call_plain(GDBusConnection* conn, const char* object, const char* interface,
                                               const char* method, GVariant* params, GCancellable* cancel) {
  Cancel cut(cancel);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(conn, kBusName, object, interface, method, params, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, cut.get(), &error);
  if (!reply && framework::quit::requested()) log_cut_short(method);
  if (!reply) return std::unexpected(error_text(error));
  return Variant(reply);
}

std::expected<Response, std::string> call(GDBusConnection* conn, const char* interface, const char* method,
                                          GVariant* params, const std::string& token, GCancellable* caller) {
  Cancel cut(caller);
  GCancellable* cancel = cut.get();
  g_variant_ref_sink(params);
  Variant owned_params(params);
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Wait wait;
  wait.context = context;
  auto subscribe = [&](const std::string& path) {
    return g_dbus_connection_signal_subscribe(conn, kBusName, "org.freedesktop.portal.Request", "Response",
                                              path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &wait, nullptr);
  };
  const std::string expected_path = request_path(conn, token);
  guint subscription = subscribe(expected_path);
  const gulong cancel_hook = g_cancellable_connect(
      cancel, G_CALLBACK(+[](GCancellable*, gpointer ctx) { g_main_context_wakeup(static_cast<GMainContext*>(ctx)); }),
      context, nullptr);
  std::expected<Response, std::string> out = std::unexpected(std::string());
  auto handle = call_plain(conn, kObjectPath, interface, method, params, cancel);
  if (!handle) {
    out = std::unexpected(handle.error());
  } else {
    if (g_variant_is_of_type(handle->get(), G_VARIANT_TYPE("(o)"))) {
      const gchar* path = nullptr;
      g_variant_get(handle->get(), "(&o)", &path);
      if (path && expected_path != path) {  // an older portal picks its own path
        g_dbus_connection_signal_unsubscribe(conn, subscription);
        subscription = subscribe(path);
      }
    }
    while (!wait.done && !g_cancellable_is_cancelled(cancel)) g_main_context_iteration(context, TRUE);
    if (!wait.done && framework::quit::requested()) log_cut_short(method);
    if (!wait.done) out = std::unexpected(std::string("cancelled by the program"));
    else if (!wait.error.empty()) out = std::unexpected(wait.error);
    else out = std::move(wait.response);
  }
  g_cancellable_disconnect(cancel, cancel_hook);
  g_dbus_connection_signal_unsubscribe(conn, subscription);
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return out;
}

void close_session(GDBusConnection* conn, const std::string& session) {
  (void)call_plain(conn, session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr);
}

}  // namespace sorvane::platform::linux::portal_request
