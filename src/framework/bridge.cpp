#include "framework/bridge.hpp"

#include <webkit2/webkit2.h>

#include <atomic>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "framework/acl.hpp"
#include "framework/app.hpp"
#include "framework/app_internal.hpp"
#include "framework/bench_probes.hpp"
#include "framework/bridge_script.hpp"
#include "framework/dialog.hpp"
#include "framework/stacking.hpp"
#include "framework/tasks.hpp"
#include "text/json.hpp"

namespace sorvane::framework {
namespace {

constexpr const char* kHandlerName = "sorvane";

std::string envelope_ok(const Json& value) {
  // Written around the value's own text: a large answer is never copied into an envelope object.
  return "{\"ok\":true,\"value\":" + value.dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
}

std::string envelope_err(const std::string& error) {
  Json env = Json::object();
  env["ok"] = false;
  env["error"] = error;
  return env.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The envelope's text of an answer, whose value is freed before the text is
// handed on: releasing a large value does not run beside its handoff to the
// engine on the main thread (the two contend for the process's memory map).
std::string envelope(std::expected<Json, std::string>&& result) {
  const auto answer = std::move(result);  // freed as this returns
  return answer ? envelope_ok(*answer) : envelope_err(answer.error());
}

struct MessageContext {
  App* app;
  std::string label;
};

// Hands an answer (the envelope's JSON text) to the page. It travels as the
// text of the reply's error, which the engine carries without any script
// context on this side. A script value would need one: the message's context,
// kept for a late answer, ends a JavaScript machine the engine may still use
// when the answer lets go of it, and a context of our own runs a second
// machine beside the engine's. The page's transport reads the envelope from
// the error's text.
void send_answer(WebKitScriptMessageReply* reply, const std::string& text) {
  webkit_script_message_reply_return_error_message(reply, text.c_str());
}

// Each load of a page that commits starts a new page generation of its view;
// an answer to a call of an earlier generation is dropped.
constexpr const char* kGenerationKey = "sorvane-page-generation";
constexpr const char* kWatchedKey = "sorvane-page-generation-watched";

guint64 page_generation(WebKitWebView* view) {
  if (!g_object_get_data(G_OBJECT(view), kWatchedKey)) {
    g_object_set_data(G_OBJECT(view), kWatchedKey, GINT_TO_POINTER(1));
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                       if (event != WEBKIT_LOAD_COMMITTED) return;
                       auto n = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(v), kGenerationKey));
                       g_object_set_data(G_OBJECT(v), kGenerationKey, GSIZE_TO_POINTER(n + 1));
                     }),
                     nullptr);
  }
  return GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(view), kGenerationKey));
}

// One call waiting for its answer: the engine's reply handle, and the page
// that asked, watched weakly so that the answer never outlives it. The
// handle is used and let go of on the main thread only.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, WebKitWebView* view)
      : reply_(webkit_script_message_reply_ref(reply)), generation_(page_generation(view)) {
    g_weak_ref_init(&view_, view);
  }
  ~PendingReply() {
    g_weak_ref_clear(&view_);
    if (!reply_) return;
    // Never answered: the handle still goes back on the main thread.
    if (tasks::on_main_thread()) {
      webkit_script_message_reply_unref(reply_);
    } else {
      tasks::post_main([reply = reply_] { webkit_script_message_reply_unref(reply); });
    }
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // On the main thread, once. An answer for a page that has gone (its window
  // closed, or it reloaded or moved on) is dropped with the reply handle.
  void answer(const std::string& text) {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    if (!reply) return;
#ifdef SORVANE_TEST_HOOKS
    probe.start_answer();
#endif
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&view_));
    if (view && page_generation(view) == generation_) send_answer(reply, text);
    if (view) g_object_unref(view);
    webkit_script_message_reply_unref(reply);
#ifdef SORVANE_TEST_HOOKS
    probe.answered(text.size());
#endif
  }

#ifdef SORVANE_TEST_HOOKS
  bench::CallProbe probe;
#endif

 private:
  WebKitScriptMessageReply* reply_;
  GWeakRef view_;
  guint64 generation_;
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
  Window* window = ctx->app->window(ctx->label);
  if (!window) {
    send_answer(reply, envelope_err("unknown window"));
    return TRUE;
  }
  auto pending = std::make_shared<PendingReply>(reply, window->view());
#ifdef SORVANE_TEST_HOOKS
  pending->probe.start();
#endif
  auto answer = [pending](std::string text) {
    if (tasks::on_main_thread()) {
      pending->answer(text);
    } else {
      tasks::post_main([pending, text = std::move(text)] { pending->answer(text); });
    }
  };
  ctx->app->handle_message(*window, message, std::move(answer));
#ifdef SORVANE_TEST_HOOKS
  pending->probe.handled(message);
#endif
  return TRUE;
}

void free_message_context(gpointer data, GClosure*) { delete static_cast<MessageContext*>(data); }

}  // namespace

// ------------------------------------------------------------------ texts

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string type_reason(const Json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case Json::value_t::string: found = "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace); break;
    case Json::value_t::boolean: found = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`"; break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: found = "integer `" + value.dump() + "`"; break;
    case Json::value_t::number_float: found = "floating point `" + value.dump() + "`"; break;
    case Json::value_t::array: found = "sequence"; break;
    case Json::value_t::object: found = "map"; break;
    case Json::value_t::null: found = "null"; break;
    default: found = "value"; break;
  }
  return "invalid type: " + found + ", expected " + std::string(expected);
}

std::string reader_reason(std::string_view what) {
  // nlohmann prefixes "[json.exception.type_error.302] "; the page needs only the reason.
  auto pos = what.find("] ");
  return std::string(pos == std::string_view::npos ? what : what.substr(pos + 2));
}

std::string failure_text(std::string_view command, const std::exception& e) {
  const std::string reason = reader_reason(e.what());
  if (command.empty()) return "invalid message: " + reason;
  if (dynamic_cast<const nlohmann::json::exception*>(&e)) {
    return "invalid args for command `" + std::string(command) + "`: " + reason;
  }
  return "command `" + std::string(command) + "` failed: " + reason;
}

std::string state_missing_text(std::string_view field, std::string_view command) {
  return "state not managed for field `" + std::string(field) + "` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

std::expected<Json, std::string> parse_message(std::string_view text,
                                               std::map<std::string, std::string, std::less<>>& duplicates) {
  struct Frame {
    bool object = false;
    std::set<std::string> keys;
    std::string key;
  };
  std::vector<Frame> frames;
  bool envelope_duplicate = false;
  text::JsonEvents<Json> events = [&](int, nlohmann::json::parse_event_t event, Json& parsed) {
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
  auto parsed = text::parse_json<Json>(text, events);
  if (!parsed) {
    if (parsed.error() == text::JsonError::TooDeep) {
      return std::unexpected("invalid message: " + text::json_error_text(parsed.error()));
    }
    return std::unexpected(std::string("invalid message: not a JSON object"));
  }
  if (envelope_duplicate || !parsed->is_object()) return std::unexpected(std::string("invalid message: not a JSON object"));
  return std::move(*parsed);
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

// ------------------------------------------------------------------ page side

WebKitUserContentManager* bridge_content(App& app, const std::string& label) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string transport = transport_script();
  const std::string page = page_script(label);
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
                        new MessageContext{&app, label}, free_message_context, GConnectFlags(0));
  return content;
}

// ------------------------------------------------------------------ calls

void App::handle_message(Window& from, const std::string& message, std::function<void(std::string)> reply) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Resolver resolve = [reply, answered](std::expected<Json, std::string> result) {
    if (answered->exchange(true)) return;
    reply(envelope(std::move(result)));
  };

  // Nothing a page sends may end the process: an exception from a library
  // anywhere below answers the call with the bridge's error text.
  std::string command;
  try {
    const char* current = webkit_web_view_get_uri(from.view());
    const bool own_page = current && is_app_origin(current);

    std::map<std::string, std::string, std::less<>> duplicates;
    auto maybe = parse_message(message, duplicates);
    if (!maybe) {
      resolve(std::unexpected(maybe.error()));
      return;
    }
    Json parsed = std::move(*maybe);
    auto cmd = parsed.find("cmd");
    if (cmd == parsed.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
      resolve(std::unexpected(std::string("invalid message: no command name")));
      return;
    }
    Invocation inv;
    inv.command = cmd->get<std::string>();
    command = inv.command;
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
  } catch (const std::exception& e) {
    resolve(std::unexpected(failure_text(command, e)));
  } catch (...) {
    resolve(std::unexpected(command.empty() ? std::string("invalid message") : "command `" + command + "` failed"));
  }
}

void App::dispatch(Invocation inv) {
  const std::string name = inv.command;
  Resolver resolve = inv.resolve;
  bool handled = false;
  if (command_handler_) {
    try {
      handled = command_handler_(inv);
    } catch (const std::exception& e) {
      resolve(std::unexpected(failure_text(name, e)));
      return;
    }
  }
  if (!handled) resolve(std::unexpected(not_found_text(name)));
}

namespace {

// Typed reads of the built-in commands' arguments, with the dispatcher's texts.
struct Args {
  const Invocation& inv;

  // A required text argument.
  std::expected<std::string, std::string> text(std::string_view key) const {
    auto it = inv.args.find(key);
    if (it == inv.args.end()) return std::unexpected(missing_key_text(inv.command, key));
    if (!it->is_string()) return std::unexpected(invalid_args_text(key, inv.command, type_reason(*it, "a string")));
    return it->get<std::string>();
  }
};

// One member of an object argument, missing or null reading as `fallback`.
// A member of another type fails with the name of the member in the reason.
template <class T>
std::expected<T, std::string> member(const Json& object, std::string_view name, T fallback) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) return it->template get<bool>();
    return std::unexpected(std::string(name) + ": " + type_reason(*it, "a boolean"));
  } else {
    if (it->is_string()) return it->template get<std::string>();
    return std::unexpected(std::string(name) + ": " + type_reason(*it, "a string"));
  }
}

// The options of "plugin:dialog|open": {directory, multiple, title, filters: [{name, extensions}]}.
std::expected<dialog::Options, std::string> open_dialog_options(const Json& options) {
  dialog::Options o;
  if (options.is_null()) return o;
  if (!options.is_object()) return std::unexpected(type_reason(options, "an object"));
  auto directory = member(options, "directory", false);
  if (!directory) return std::unexpected(directory.error());
  auto multiple = member(options, "multiple", false);
  if (!multiple) return std::unexpected(multiple.error());
  auto title = member(options, "title", std::string());
  if (!title) return std::unexpected(title.error());
  o.kind = *directory ? dialog::Options::Kind::Folder : dialog::Options::Kind::Open;
  o.multiple = *multiple;
  o.title = std::move(*title);
  auto filters = options.find("filters");
  if (filters == options.end() || filters->is_null()) return o;
  if (!filters->is_array()) return std::unexpected("filters: " + type_reason(*filters, "a sequence"));
  for (const auto& f : *filters) {
    if (!f.is_object()) return std::unexpected("filters: " + type_reason(f, "an object"));
    auto name = member(f, "name", std::string());
    if (!name) return std::unexpected("filters: " + name.error());
    dialog::Filter filter{std::move(*name), {}};
    if (auto exts = f.find("extensions"); exts != f.end() && !exts->is_null()) {
      if (!exts->is_array()) return std::unexpected("filters: extensions: " + type_reason(*exts, "a sequence"));
      for (const auto& e : *exts) {
        if (!e.is_string()) return std::unexpected("filters: extensions: " + type_reason(e, "a string"));
        filter.extensions.push_back(e.get<std::string>());
      }
    }
    o.filters.push_back(std::move(filter));
  }
  return o;
}

}  // namespace

bool App::handle_framework_command(Invocation& inv, Window& from) {
  const std::string& c = inv.command;
  const Args args{inv};
  auto fail = [&](std::string text) { return inv.resolve(std::unexpected(std::move(text))), true; };
  if (c == "plugin:app|name") return inv.resolve(product_name_), true;
  if (c == "plugin:app|version") return inv.resolve(version_), true;
  if (c == "plugin:app|identifier") return inv.resolve(identifier_), true;
  if (c == "plugin:event|listen") {
    auto event = args.text("event");
    if (!event) return fail(event.error());
    long id;
    {
      std::lock_guard lock(listeners_mutex_);
      listeners_[from.label()][*event] += 1;
      id = next_listener_id_++;
    }
    if (listen_observer_) listen_observer_(from.label(), *event);
    stacking::listened(*this, from.label(), *event);
    return inv.resolve(id), true;
  }
  if (c == "plugin:event|unlisten") {
    auto event = args.text("event");
    if (!event) return fail(event.error());
    {
      std::lock_guard lock(listeners_mutex_);
      auto& per_window = listeners_[from.label()];
      if (auto it = per_window.find(*event); it != per_window.end() && --it->second <= 0) per_window.erase(it);
    }
    return inv.resolve(nullptr), true;
  }
  if (c == "plugin:event|emit" || c == "plugin:event|emit_to") {
    auto event = args.text("event");
    if (!event) return fail(event.error());
    Json payload = inv.args.value("payload", Json());
    if (c == "plugin:event|emit") {
      emit(*event, payload);
    } else {
      auto target = args.text("target");
      if (!target) return fail(target.error());
      emit_to(*target, *event, payload);
    }
    return inv.resolve(nullptr), true;
  }
  if (c == "plugin:webview|turn") {
    if (turn_free(from)) return inv.resolve(nullptr), true;
    turns_.emplace_back(&from, inv.resolve);
    return true;
  }
  if (c == "plugin:window|is_focused") return inv.resolve(from.is_focused()), true;
  if (c == "plugin:window|hide") return from.hide(), inv.resolve(nullptr), true;
  if (c == "plugin:window|start_dragging") return from.start_dragging(), inv.resolve(nullptr), true;
  if (c == "plugin:window|start_resize_dragging") {
    auto direction = args.text("value");
    if (!direction) return fail(direction.error());
    from.start_resize_dragging(*direction);
    return inv.resolve(nullptr), true;
  }
  if (c == "plugin:dialog|open") {
    auto options = open_dialog_options(inv.args.value("options", Json()));
    if (!options) return fail(invalid_args_text("options", c, options.error()));
    options->parent = from.label();
    dialog::show(*options, [resolve = inv.resolve, many = options->multiple](std::vector<std::string> chosen) {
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

// ------------------------------------------------------------------ events and channels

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
  std::vector<EventObserver> observers;
  {
    std::lock_guard lock(observers_mutex_);
    observers = observers_;
  }
  for (const auto& observer : observers) observer(event, payload);
}

void App::observe_events(EventObserver observer) {
  std::lock_guard lock(observers_mutex_);
  observers_.push_back(std::move(observer));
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

}  // namespace sorvane::framework
