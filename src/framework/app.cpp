#include "framework/app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <atomic>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "framework/acl.hpp"
#include "framework/bridge_script.hpp"
#include "framework/bundle.hpp"
#include "framework/dialog.hpp"
#include "framework/logging.hpp"
#include "framework/paths.hpp"
#include "framework/tasks.hpp"

namespace sorvane::framework {
namespace {

constexpr const char* kScheme = "sorvane";
constexpr std::string_view kOrigin = "sorvane://localhost";
constexpr const char* kHandlerName = "sorvane";

auto log() { return logging::logger("sorvane_lib::framework"); }

std::string envelope_ok(const Json& value) {
  Json env = Json::object();
  env["ok"] = true;
  env["value"] = value;
  return env.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string envelope_err(const std::string& error) {
  Json env = Json::object();
  env["ok"] = false;
  env["error"] = error;
  return env.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void serve_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = bundle::serve(path ? path : "/");
  auto* bytes = g_bytes_new(served.body.data(), served.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(served.body.size()));
  webkit_uri_scheme_response_set_content_type(response, served.mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool is_external_web(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

void open_externally(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    log()->warn("could not open {}: {}", uri, error ? error->message : "unknown error");
    if (error) g_error_free(error);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri_c = webkit_uri_request_get_uri(req);
  std::string uri = uri_c ? uri_c : "";
  if (is_app_origin(uri) || uri == "about:blank" || uri == "about:srcdoc") {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Pages never leave the application's own origin; a web link the user
  // followed opens in the desktop's browser instead.
  if (is_external_web(uri) && (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                               webkit_navigation_action_is_user_gesture(action))) {
    open_externally(uri);
  } else {
    log()->warn("refused navigation to {}", uri.substr(0, 200));
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

struct MessageContext {
  App* app;
  std::string label;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* ctx = static_cast<MessageContext*>(data);
  std::string message;
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    message = s ? s : "";
    g_free(s);
  }
  webkit_script_message_reply_ref(reply);
  JSCContext* js_context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  Window* window = ctx->app->window(ctx->label);
  auto answer = [reply, js_context](std::string text) {
    auto finish = [reply, js_context, text = std::move(text)] {
      JSCValue* v = jsc_value_new_string(js_context, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      g_object_unref(js_context);
      webkit_script_message_reply_unref(reply);
    };
    if (tasks::on_main_thread()) {
      finish();
    } else {
      tasks::post_main(std::move(finish));
    }
  };
  if (!window) {
    answer(envelope_err("unknown window"));
    return TRUE;
  }
  ctx->app->handle_message(*window, message, std::move(answer));
  return TRUE;
}

void free_message_context(gpointer data, GClosure*) { delete static_cast<MessageContext*>(data); }

#ifdef SORVANE_TEST_HOOKS
// Benchmarks only: prints the milliseconds from process start to the first
// frame drawn after the page finished loading.
void report_first_paint(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     webkit_web_view_evaluate_javascript(
                         v, "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))", -1,
                         nullptr, nullptr, nullptr,
                         +[](GObject*, GAsyncResult*, gpointer) {
                           // Process start from /proc/self/stat (field 22, clock ticks since boot).
                           FILE* f = std::fopen("/proc/self/stat", "r");
                           unsigned long long ticks = 0;
                           if (f) {
                             char buf[4096];
                             size_t n = std::fread(buf, 1, sizeof buf - 1, f);
                             buf[n] = 0;
                             std::fclose(f);
                             const char* p = std::strrchr(buf, ')');
                             for (int field = 2; p && field < 22; ++field) p = std::strchr(p + 1, ' ');
                             if (p) ticks = std::strtoull(p + 1, nullptr, 10);
                           }
                           timespec boot{};
                           clock_gettime(CLOCK_BOOTTIME, &boot);
                           const double since_boot_ms = boot.tv_sec * 1000.0 + boot.tv_nsec / 1e6;
                           const double started_ms = ticks * 1000.0 / sysconf(_SC_CLK_TCK);
                           std::printf("first-paint-ms %.0f\n", since_boot_ms - started_ms);
                           std::fflush(stdout);
                         },
                         nullptr);
                   }),
                   nullptr);
}
#endif

}  // namespace

// ------------------------------------------------------------------ texts

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string state_missing_text(std::string_view field, std::string_view command) {
  return "state not managed for field `" + std::string(field) + "` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

std::optional<Json> parse_message(const std::string& text,
                                  std::map<std::string, std::string, std::less<>>& duplicates) {
  struct Frame {
    bool object = false;
    std::set<std::string> keys;
    std::string key;
  };
  std::vector<Frame> frames;
  bool envelope_duplicate = false;
  auto callback = [&](int, nlohmann::json::parse_event_t event, Json& parsed) {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start: frames.push_back({true, {}, {}}); break;
      case E::array_start: frames.push_back({false, {}, {}}); break;
      case E::object_end:
      case E::array_end:
        if (!frames.empty()) frames.pop_back();
        break;
      case E::key: {
        if (frames.empty()) break;
        Frame& top = frames.back();
        std::string key = parsed.get<std::string>();
        const bool repeated = !top.keys.insert(key).second;
        top.key = key;
        if (!repeated) break;
        const size_t level = frames.size() - 1;
        const bool in_args = frames.size() >= 2 && frames[0].key == "args" && frames[1].object;
        if (level == 0 || !in_args) {
          envelope_duplicate = true;
        } else if (level == 1) {
          duplicates.emplace(key, key);
        } else {
          duplicates.emplace(frames[1].key, key);
        }
        break;
      }
      case E::value: break;
    }
    return true;
  };
  Json parsed = Json::parse(text, callback, false);
  if (parsed.is_discarded() || envelope_duplicate) return std::nullopt;
  return parsed;
}

bool is_app_origin(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  auto rest = uri.substr(kOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// ------------------------------------------------------------------ channel

struct Channel::State {
  std::string window;
  long id;
  std::mutex mutex;
  long next = 0;
};

Channel::Channel(std::string window, long id) : state_(std::make_shared<State>()) {
  state_->window = std::move(window);
  state_->id = id;
}

std::optional<Channel> Channel::from_arg(const std::string& window, const Json& arg) {
  if (!arg.is_object()) return std::nullopt;
  auto it = arg.find("__channel__");
  if (it == arg.end() || !it->is_number_integer()) return std::nullopt;
  return Channel(window, it->get<long>());
}

long Channel::id() const { return state_->id; }
const std::string& Channel::window() const { return state_->window; }

void Channel::send(const Json& message) const {
  long seq;
  {
    std::lock_guard lock(state_->mutex);
    seq = state_->next++;
  }
  App::instance().deliver_channel(state_->window, state_->id, seq, message);
}

// ------------------------------------------------------------------ app

App& App::instance() {
  static App app;
  return app;
}

void App::init(std::string identifier, std::string product_name, std::string version) {
  identifier_ = std::move(identifier);
  product_name_ = std::move(product_name);
  version_ = std::move(version);
  tasks::set_main_thread();

  std::string data_base, cache_base;
  if (auto d = paths::local_data_dir(identifier_)) data_base = (*d / "webview").string();
  if (const char* c = g_get_user_cache_dir()) cache_base = std::string(c) + "/" + identifier_;
  WebKitWebsiteDataManager* manager =
      data_base.empty() ? webkit_website_data_manager_new_ephemeral()
                        : webkit_website_data_manager_new("base-data-directory", data_base.c_str(),
                                                          "base-cache-directory", cache_base.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, kScheme, serve_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

std::vector<std::string> App::labels() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> out;
  for (auto& [label, _] : windows_) out.push_back(label);
  return out;
}

Window* App::window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::expected<Window*, std::string> App::create_window(const WindowConfig& config) {
  if (!context_) return std::unexpected(std::string("the application is not initialised"));
  if (window(config.label)) return std::unexpected("a window labelled " + config.label + " already exists");

  auto win = std::unique_ptr<Window>(new Window());
  win->label_ = config.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string transport = transport_script();
  const std::string page = page_script(config.label);
  WebKitUserScript* transport_user_script = webkit_user_script_new_for_world(
      transport.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kBridgeWorld, nullptr, nullptr);
  WebKitUserScript* page_user_script = webkit_user_script_new(
      page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, transport_user_script);
  webkit_user_content_manager_add_script(content, page_user_script);
  webkit_user_script_unref(transport_user_script);
  webkit_user_script_unref(page_user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, kBridgeWorld);
  g_signal_connect_data(content, "script-message-with-reply-received::sorvane", G_CALLBACK(on_script_message),
                        new MessageContext{this, config.label}, free_message_context, GConnectFlags(0));

  WebKitWebView* related = nullptr;
  {
    std::lock_guard lock(windows_mutex_);
    if (!windows_.empty()) related = windows_.begin()->second->view_;
  }
  static WebKitSettings* settings = [] {
    WebKitSettings* s = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(s, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
    webkit_settings_set_enable_page_cache(s, FALSE);
#ifdef SORVANE_TEST_HOOKS
    webkit_settings_set_enable_developer_extras(s, TRUE);
#endif
    return s;
  }();

  GObject* view_object = related
      ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content,
                              "settings", settings, nullptr))
      : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                              "settings", settings, "is-controlled-by-automation", automation_, nullptr));
  g_object_unref(content);
  win->view_ = WEBKIT_WEB_VIEW(view_object);
  g_signal_connect(win->view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(win->view_, "create", G_CALLBACK(on_create), nullptr);
  // A crashed web process takes the page with it; load it again.
  g_signal_connect(win->view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
                     log()->warn("the web process of a window ended ({}); reloading its page", static_cast<int>(reason));
                     webkit_web_view_reload(view);
                   }),
                   nullptr);

  GtkWidget* gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  win->window_ = gtk_window;
  gtk_window_set_title(GTK_WINDOW(gtk_window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(gtk_window), config.width, config.height);
  if (config.min_width || config.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = config.min_width.value_or(1);
    geometry.min_height = config.min_height.value_or(1);
    gtk_window_set_geometry_hints(GTK_WINDOW(gtk_window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(gtk_window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(gtk_window), config.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(gtk_window), config.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(gtk_window), config.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(gtk_window), config.skip_taskbar);
  gtk_window_set_accept_focus(GTK_WINDOW(gtk_window), config.focusable);
  gtk_window_set_focus_on_map(GTK_WINDOW(gtk_window), config.focus);
  if (config.type_hint == "utility") gtk_window_set_type_hint(GTK_WINDOW(gtk_window), GDK_WINDOW_TYPE_HINT_UTILITY);
  if (config.type_hint == "popup_menu") gtk_window_set_type_hint(GTK_WINDOW(gtk_window), GDK_WINDOW_TYPE_HINT_POPUP_MENU);
  if (config.type_hint == "notification") gtk_window_set_type_hint(GTK_WINDOW(gtk_window), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  if (config.type_hint == "dock") gtk_window_set_type_hint(GTK_WINDOW(gtk_window), GDK_WINDOW_TYPE_HINT_DOCK);
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(gtk_window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(gtk_window, visual);
    gtk_widget_set_app_paintable(gtk_window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(win->view_, &clear);
  }
  if (config.center) gtk_window_set_position(GTK_WINDOW(gtk_window), GTK_WIN_POS_CENTER);
  if (config.x && config.y) gtk_window_move(GTK_WINDOW(gtk_window), *config.x, *config.y);
  gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(win->view_));
  gtk_widget_show(GTK_WIDGET(win->view_));

  Window* raw = win.get();
  g_signal_connect(gtk_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* w = static_cast<Window*>(data);
                     if (w->close_handler_) return w->close_handler_(*w) ? TRUE : FALSE;
                     // Windows live as long as the application and are found by label:
                     // closing one only hides it.
                     w->hide();
                     return TRUE;
                   }),
                   raw);
  g_signal_connect(gtk_window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* w = static_cast<Window*>(data);
                     w->focused_ = true;
                     App::instance().emit_to(w->label(), "window:focus", true);
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(gtk_window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* w = static_cast<Window*>(data);
                     w->focused_ = false;
                     App::instance().emit_to(w->label(), "window:focus", false);
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(gtk_window, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* e, gpointer data) -> gboolean {
                     auto* w = static_cast<Window*>(data);
                     App::instance().emit_to(w->label(), "window:moved", Json{{"x", e->x}, {"y", e->y}});
                     App::instance().emit_to(w->label(), "window:resized",
                                             Json{{"width", e->width}, {"height", e->height}});
                     return FALSE;
                   }),
                   raw);

  {
    std::lock_guard lock(windows_mutex_);
    windows_.emplace(config.label, std::move(win));
  }
  std::string url = std::string(kOrigin) + "/" + (config.url.starts_with("/") ? config.url.substr(1) : config.url);
#ifdef SORVANE_TEST_HOOKS
  if (config.label == "main" && std::getenv("SORVANE_BENCH_FIRST_PAINT")) report_first_paint(raw->view_);
#endif
  // The main window's page loads first: the pages of windows created while it
  // is still loading wait for it, so they do not compete for the one web process.
  if (config.label == "main") {
    main_loading_ = true;
    g_signal_connect(raw->view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                       if (event == WEBKIT_LOAD_FINISHED) App::instance().main_loaded();
                     }),
                     nullptr);
    webkit_web_view_load_uri(raw->view_, url.c_str());
  } else if (main_loading_) {
    deferred_loads_.emplace_back(raw->view_, url);
  } else {
    webkit_web_view_load_uri(raw->view_, url.c_str());
  }
  if (config.visible) raw->show();
  return raw;
}

void App::handle_message(Window& from, const std::string& message, std::function<void(std::string)> reply) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Resolver resolve = [reply, answered](std::expected<Json, std::string> result) {
    if (answered->exchange(true)) return;
    reply(result ? envelope_ok(*result) : envelope_err(result.error()));
  };

  const char* current = webkit_web_view_get_uri(from.view());
  const bool own_page = current && is_app_origin(current);

  std::map<std::string, std::string, std::less<>> duplicates;
  auto maybe = parse_message(message, duplicates);
  Json parsed = maybe ? std::move(*maybe) : Json();
  if (!maybe || !parsed.is_object()) {
    resolve(std::unexpected(std::string("invalid message: not a JSON object")));
    return;
  }
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    resolve(std::unexpected(std::string("invalid message: no command name")));
    return;
  }
  Invocation inv;
  inv.command = cmd->get<std::string>();
  inv.window = from.label();
  inv.resolve = resolve;
  inv.duplicate_keys = std::move(duplicates);
  auto args = parsed.find("args");
  if (args == parsed.end() || args->is_null()) {
    inv.args = Json::object();
  } else if (!args->is_object()) {
    resolve(std::unexpected("invalid args for command `" + inv.command + "`: expected an object"));
    return;
  } else {
    inv.args = std::move(*args);
  }

  if (auto refused = acl::check(inv.command, from.label(), own_page)) {
    resolve(std::unexpected(*refused));
    return;
  }
  if (inv.command.starts_with("plugin:")) {
    if (!handle_framework_command(inv, from)) resolve(std::unexpected(not_found_text(inv.command)));
    return;
  }
  dispatch(std::move(inv));
}

void App::dispatch(Invocation inv) {
  const std::string name = inv.command;
  Resolver resolve = inv.resolve;
  bool handled = false;
  if (command_handler_) {
    try {
      handled = command_handler_(inv);
    } catch (const std::exception& e) {
      resolve(std::unexpected(std::string(e.what())));
      return;
    }
  }
  if (!handled) resolve(std::unexpected(not_found_text(name)));
}

bool App::handle_framework_command(Invocation& inv, Window& from) {
  const std::string& c = inv.command;
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    auto it = inv.args.find(key);
    if (it == inv.args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (c == "plugin:app|name") return inv.resolve(product_name_), true;
  if (c == "plugin:app|version") return inv.resolve(version_), true;
  if (c == "plugin:app|identifier") return inv.resolve(identifier_), true;
  if (c == "plugin:event|listen") {
    auto event = text_arg("event");
    if (!event) return inv.resolve(std::unexpected(missing_key_text(c, "event"))), true;
    long id;
    {
      std::lock_guard lock(listeners_mutex_);
      listeners_[from.label()][*event] += 1;
      id = next_listener_id_++;
    }
    return inv.resolve(id), true;
  }
  if (c == "plugin:event|unlisten") {
    auto event = text_arg("event");
    if (!event) return inv.resolve(std::unexpected(missing_key_text(c, "event"))), true;
    {
      std::lock_guard lock(listeners_mutex_);
      auto& per_window = listeners_[from.label()];
      if (auto it = per_window.find(*event); it != per_window.end() && --it->second <= 0) per_window.erase(it);
    }
    return inv.resolve(nullptr), true;
  }
  if (c == "plugin:event|emit" || c == "plugin:event|emit_to") {
    auto event = text_arg("event");
    if (!event) return inv.resolve(std::unexpected(missing_key_text(c, "event"))), true;
    Json payload = inv.args.value("payload", Json());
    if (c == "plugin:event|emit") {
      emit(*event, payload);
    } else {
      auto target = text_arg("target");
      if (!target) return inv.resolve(std::unexpected(missing_key_text(c, "target"))), true;
      emit_to(*target, *event, payload);
    }
    return inv.resolve(nullptr), true;
  }
  if (c == "plugin:window|is_focused") return inv.resolve(from.is_focused()), true;
  if (c == "plugin:window|hide") return from.hide(), inv.resolve(nullptr), true;
  if (c == "plugin:window|start_dragging") return from.start_dragging(), inv.resolve(nullptr), true;
  if (c == "plugin:window|start_resize_dragging") {
    auto direction = text_arg("value");
    if (!direction) return inv.resolve(std::unexpected(missing_key_text(c, "value"))), true;
    from.start_resize_dragging(*direction);
    return inv.resolve(nullptr), true;
  }
  if (c == "plugin:dialog|open") {
    Json options = inv.args.value("options", Json::object());
    if (!options.is_object()) options = Json::object();
    dialog::Options o;
    o.kind = options.value("directory", false) ? dialog::Options::Kind::Folder : dialog::Options::Kind::Open;
    o.multiple = options.value("multiple", false);
    o.title = options.value("title", std::string());
    o.parent = from.label();
    if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
      for (const auto& f : *filters) {
        if (!f.is_object()) continue;
        dialog::Filter filter{f.value("name", std::string()), {}};
        if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
          for (const auto& e : *exts) {
            if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
          }
        }
        o.filters.push_back(std::move(filter));
      }
    }
    dialog::show(o, [resolve = inv.resolve, many = o.multiple](std::vector<std::string> chosen) {
      if (chosen.empty()) return resolve(Json(nullptr));
      if (!many) return resolve(Json(chosen.front()));
      Json list = Json::array();
      for (auto& path : chosen) list.push_back(path);
      resolve(list);
    });
    return true;
  }
  return false;
}

void App::deliver_channel(const std::string& window_label, long id, long seq, const Json& payload) {
  std::string script = "window.__SORVANE_IPC__&&window.__SORVANE_IPC__.__deliver(" + std::to_string(id) + "," +
                       std::to_string(seq) + "," + payload.dump(-1, ' ', false, Json::error_handler_t::replace) +
                       ")";
  tasks::post_main([this, window_label, script = std::move(script)] {
    if (Window* w = window(window_label)) w->eval(script);
  });
}

void App::emit(std::string_view event, const Json& payload) {
  for (const auto& label : labels()) emit_to(label, event, payload);
}

void App::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  {
    std::lock_guard lock(listeners_mutex_);
    auto w = listeners_.find(label);
    if (w == listeners_.end() || w->second.find(event) == w->second.end()) return;
  }
  std::string script = "window.__SORVANE_IPC__&&window.__SORVANE_IPC__.__event(" +
                       Json(std::string(event)).dump() + "," +
                       payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
  tasks::post_main([this, target = std::string(label), script = std::move(script)] {
    if (Window* w = window(target)) w->eval(script);
  });
}

void App::main_loaded() {
  if (!main_loading_) return;
  main_loading_ = false;
  for (auto& [view, url] : deferred_loads_) webkit_web_view_load_uri(view, url.c_str());
  deferred_loads_.clear();
}

void App::run_loop() { gtk_main(); }

void App::quit() {
  tasks::post_main([] { gtk_main_quit(); });
}

#ifdef SORVANE_TEST_HOOKS
void App::enable_automation() {
  automation_ = true;
  webkit_web_context_set_automation_allowed(context_, TRUE);
  g_signal_connect(context_, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                     auto* app = static_cast<App*>(data);
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, app->product_name_.c_str());
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                        auto* a = static_cast<App*>(d);
                                        Window* main = a->window("main");
                                        if (!main) return nullptr;
                                        main->show();
                                        return main->view();
                                      }),
                                      app);
                   }),
                   this);
}
#endif

// ------------------------------------------------------------------ window

void Window::show() { gtk_widget_show(window_); }
void Window::hide() { gtk_widget_hide(window_); }
void Window::unminimize() { gtk_window_deiconify(GTK_WINDOW(window_)); }
void Window::focus() { gtk_window_present(GTK_WINDOW(window_)); }
bool Window::is_visible() const { return gtk_widget_get_visible(window_); }
bool Window::is_focused() const { return focused_ || gtk_window_is_active(GTK_WINDOW(window_)); }
void Window::set_size(int width, int height) { gtk_window_resize(GTK_WINDOW(window_), width, height); }
void Window::set_position(int x, int y) { gtk_window_move(GTK_WINDOW(window_), x, y); }
void Window::set_always_on_top(bool on) { gtk_window_set_keep_above(GTK_WINDOW(window_), on); }

std::pair<int, int> Window::position() const {
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  return {x, y};
}

std::pair<int, int> Window::size() const {
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  return {w, h};
}

namespace {
bool pointer_state(GtkWidget* widget, int& root_x, int& root_y, guint32& time) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  if (!seat) return false;
  GdkDevice* pointer = gdk_seat_get_pointer(seat);
  if (!pointer) return false;
  gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
  time = gtk_get_current_event_time();
  return true;
}
}  // namespace

void Window::start_dragging() {
  int x, y;
  guint32 time;
  if (pointer_state(window_, x, y, time)) gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, time);
}

void Window::start_resize_dragging(std::string_view direction) {
  GdkWindowEdge edge = GDK_WINDOW_EDGE_SOUTH_EAST;
  if (direction == "East") edge = GDK_WINDOW_EDGE_EAST;
  else if (direction == "North") edge = GDK_WINDOW_EDGE_NORTH;
  else if (direction == "NorthEast") edge = GDK_WINDOW_EDGE_NORTH_EAST;
  else if (direction == "NorthWest") edge = GDK_WINDOW_EDGE_NORTH_WEST;
  else if (direction == "South") edge = GDK_WINDOW_EDGE_SOUTH;
  else if (direction == "SouthWest") edge = GDK_WINDOW_EDGE_SOUTH_WEST;
  else if (direction == "West") edge = GDK_WINDOW_EDGE_WEST;
  int x, y;
  guint32 time;
  if (pointer_state(window_, x, y, time)) gtk_window_begin_resize_drag(GTK_WINDOW(window_), edge, 1, x, y, time);
}

void Window::eval(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace sorvane::framework
