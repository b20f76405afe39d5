// The global-shortcuts portal: one listener thread holds the portal session of
// the current bindings, fires activations and keeps the bound triggers. Each
// apply cancels the listener before it and starts a new one.
#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "framework/app.hpp"
#include "framework/logging.hpp"
#include "platform/linux/portal.hpp"
#include "platform/linux/portal_request.hpp"
#include "platform/linux/shortcuts.hpp"

namespace sorvane::platform::linux::shortcuts::portal {
namespace {

namespace rq = portal_request;
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";

auto log() { return framework::logging::logger("sorvane_lib::platform::linux::shortcuts::portal"); }

struct Wanted {
  std::string id;
  std::string description;
  std::optional<std::string> trigger;
};

// The session of the last binding that succeeded; held across the portal calls
// of one listener, so a new listener waits for (or cancels) the one before.
std::mutex session_mutex;
std::optional<std::string> session_path;

std::mutex listener_mutex;
GCancellable* listener = nullptr;  // the running listener's cancellable

// How many listener threads still run (a cancelled one may take a moment to
// end), for `stop`. Never destroyed, like the threads' end may outlast statics.
struct Running {
  std::mutex mutex;
  std::condition_variable ended;
  int threads = 0;
};
Running& running() {
  static auto* r = new Running;
  return *r;
}

std::mutex bound_mutex;
std::optional<std::map<std::string, std::string>> bound_map;

std::vector<std::pair<std::string, std::string>> shortcuts_of(GVariant* list) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!list || !g_variant_is_of_type(list, G_VARIANT_TYPE("a(sa{sv})"))) return out;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const gchar* id = nullptr;
  GVariant* props = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
    const gchar* trigger = nullptr;
    if (!g_variant_lookup(props, "trigger_description", "&s", &trigger)) trigger = "";
    out.emplace_back(id, trigger);
    g_variant_unref(props);
  }
  return out;
}

struct Listening {
  framework::App* app;
  Fire fire;
};

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* params,
               gpointer data) {
  auto* l = static_cast<Listening*>(data);
  if (std::string_view(name) == "Activated") {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* id = nullptr;
    GVariant* opts = nullptr;
    g_variant_get(params, "(&o&st@a{sv})", nullptr, &id, nullptr, &opts);
    std::optional<std::string> token;
    const gchar* t = nullptr;
    if (g_variant_lookup(opts, "activation_token", "&s", &t)) token = t;
    g_variant_unref(opts);
    if (std::find(std::begin(kActionIds), std::end(kActionIds), std::string_view(id)) != std::end(kActionIds)) {
      l->fire(id, std::move(token));
    }
  } else if (std::string_view(name) == "ShortcutsChanged") {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    GVariant* list = g_variant_get_child_value(params, 1);
    remember(*l->app, shortcuts_of(list));
    g_variant_unref(list);
  }
}

std::expected<void, std::string> serve(framework::App& app, const std::vector<Wanted>& wanted, const Fire& fire,
                                       GCancellable* cancel) {
  platform::linux::portal::register_app();
  GError* error = nullptr;
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, &error);
  if (!conn) {
    std::string why = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return std::unexpected(why);
  }
  struct Unref {
    GDBusConnection* c;
    ~Unref() { g_object_unref(c); }
  } unref{conn};
  if (auto v = rq::call_plain(conn, rq::kObjectPath, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", kShortcuts, "version"), cancel);
      !v) {
    return std::unexpected(v.error());
  }

  std::unique_lock held(session_mutex);
  if (g_cancellable_is_cancelled(cancel)) return {};
  if (session_path) {
    rq::close_session(conn, *session_path);
    session_path.reset();
  }
  auto options = [](std::initializer_list<std::pair<const char*, GVariant*>> entries) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    for (auto [k, v] : entries) g_variant_builder_add(&b, "{sv}", k, v);
    return g_variant_builder_end(&b);
  };
  auto token = rq::fresh_token();
  auto created = rq::call(conn, kShortcuts, "CreateSession",
                          g_variant_new("(@a{sv})", options({{"handle_token", g_variant_new_string(token.c_str())},
                                                             {"session_handle_token",
                                                              g_variant_new_string(rq::fresh_token().c_str())}})),
                          token, cancel);
  if (!created) return std::unexpected(created.error());
  if (created->code != 0) return std::unexpected(rq::code_text(created->code));
  const gchar* handle = nullptr;
  if (!g_variant_lookup(created->results.get(), "session_handle", "&s", &handle) &&
      !g_variant_lookup(created->results.get(), "session_handle", "&o", &handle)) {
    return std::unexpected(std::string("the portal gave no session"));
  }
  if (!g_variant_is_object_path(handle)) return std::unexpected(std::string("the portal gave no session"));
  const std::string session = handle;

  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& w : wanted) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(w.description.c_str()));
    if (w.trigger) g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(w.trigger->c_str()));
    g_variant_builder_add(&list, "(s@a{sv})", w.id.c_str(), g_variant_builder_end(&props));
  }
  token = rq::fresh_token();
  auto bound_reply =
      rq::call(conn, kShortcuts, "BindShortcuts",
               g_variant_new("(o@a(sa{sv})s@a{sv})", session.c_str(), g_variant_builder_end(&list), "",
                             options({{"handle_token", g_variant_new_string(token.c_str())}})),
               token, cancel);
  if (!bound_reply) return std::unexpected(bound_reply.error());
  if (bound_reply->code != 0) return std::unexpected(rq::code_text(bound_reply->code));
  GVariant* reported = g_variant_lookup_value(bound_reply->results.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  remember(app, shortcuts_of(reported));
  if (reported) g_variant_unref(reported);
  session_path = session;
  held.unlock();

  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Listening listening{&app, fire};
  const guint activated = g_dbus_connection_signal_subscribe(conn, rq::kBusName, kShortcuts, "Activated",
                                                             rq::kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                             on_signal, &listening, nullptr);
  const guint changed = g_dbus_connection_signal_subscribe(conn, rq::kBusName, kShortcuts, "ShortcutsChanged",
                                                           rq::kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                           on_signal, &listening, nullptr);
  const gulong hook = g_cancellable_connect(
      cancel, G_CALLBACK(+[](GCancellable*, gpointer ctx) { g_main_context_wakeup(static_cast<GMainContext*>(ctx)); }),
      context, nullptr);
  while (!g_cancellable_is_cancelled(cancel) && !g_dbus_connection_is_closed(conn)) {
    g_main_context_iteration(context, TRUE);
  }
  g_cancellable_disconnect(cancel, hook);
  g_dbus_connection_signal_unsubscribe(conn, activated);
  g_dbus_connection_signal_unsubscribe(conn, changed);
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return {};
}

}  // namespace

std::optional<std::string> trigger(std::string_view combo) {
  auto parts = split_combo(combo);
  if (!parts) return std::nullopt;
  std::string out;
  for (const auto& m : parts->modifiers) {
    out += m == "Ctrl" ? "CTRL" : m == "Alt" ? "ALT" : m == "Shift" ? "SHIFT" : "LOGO";
    out += '+';
  }
  return out + parts->key;
}

bool offered() {
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!conn) return false;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(conn, rq::kBusName, rq::kObjectPath, "org.freedesktop.DBus.Properties",
                                                "Get", g_variant_new("(ss)", kShortcuts, "version"), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
  g_object_unref(conn);
  if (!reply) {
    log()->warn("global shortcuts portal: {}", error ? error->message : "no answer");
    if (error) g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

void apply(framework::App& app, const std::vector<Binding>& bindings, Fire fire) {
  std::vector<Wanted> wanted;
  for (const auto& b : bindings) wanted.push_back({b.action, b.description, trigger(b.combo)});
  GCancellable* cancel = g_cancellable_new();
  {
    std::lock_guard lock(listener_mutex);
    if (listener) {
      g_cancellable_cancel(listener);
      g_object_unref(listener);
    }
    listener = G_CANCELLABLE(g_object_ref(cancel));
  }
  {
    std::lock_guard lock(running().mutex);
    ++running().threads;
  }
  std::thread([&app, wanted = std::move(wanted), fire = std::move(fire), cancel] {
    pthread_setname_np(pthread_self(), "shortcuts-portal");
    if (auto served = serve(app, wanted, fire, cancel); !served && !g_cancellable_is_cancelled(cancel)) {
      log()->warn("global shortcuts portal: {}", served.error());
    }
    g_object_unref(cancel);
    auto& r = running();
    {
      std::lock_guard lock(r.mutex);
      --r.threads;
    }
    r.ended.notify_all();
  }).detach();
}

void stop() {
  {
    std::lock_guard lock(listener_mutex);
    if (listener) {
      g_cancellable_cancel(listener);
      g_object_unref(listener);
      listener = nullptr;
    }
  }
  auto& r = running();
  std::unique_lock lock(r.mutex);
  r.ended.wait(lock, [&r] { return r.threads == 0; });
}

void remember(framework::App& app, const std::vector<std::pair<std::string, std::string>>& shortcuts) {
  std::map<std::string, std::string> map;
  for (const auto& [id, trigger] : shortcuts) {
    log()->info("portal hotkey {}: {}", id, trigger);
    map[id] = trigger;
  }
  {
    std::lock_guard lock(bound_mutex);
    bound_map = map;
  }
  nlohmann::json payload = nlohmann::json::object();
  for (const auto& [id, trigger] : map) payload[id] = trigger;
  app.emit("hotkeys:desktop", payload);
}

std::map<std::string, std::string> bound() {
  std::lock_guard lock(bound_mutex);
  return bound_map.value_or(std::map<std::string, std::string>{});
}

}  // namespace sorvane::platform::linux::shortcuts::portal

namespace sorvane::platform::linux::shortcuts {

std::vector<std::string> apply(framework::App& app, const std::vector<Binding>& bindings, Fire fire) {
  switch (backend()) {
    case Backend::Gnome: {
      const std::string identifier = app.identifier();
      return gnome::apply(identifier, bindings,
                          [&identifier](std::string_view action) { return hotkey_command(identifier, action); });
    }
    case Backend::Portal: {
      if (!portal::offered()) {
        // No portal takes the keys: every one of them fails, and the pages say so.
        std::vector<std::string> failed;
        for (const auto& b : bindings) failed.push_back(b.combo);
        return failed;
      }
      portal::apply(app, bindings, std::move(fire));
      return {};
    }
    case Backend::Native:
      return {};
  }
  return {};
}

}  // namespace sorvane::platform::linux::shortcuts
