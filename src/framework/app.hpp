#pragma once
// The application handle: windows by label sharing one web context, the page
// scheme, the command bridge, events, application-wide states.
#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/states.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace sorvane::framework {

using Json = nlohmann::ordered_json;

struct WindowConfig {
  std::string label;
  std::string url = "index.html";  // page path inside the bundle
  std::string title = "Sorvane";
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height;
  std::optional<int> x, y;
  bool center = false;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  bool focusable = true;
  bool shadow = true;
  // X11 window type hint: "normal", "utility", "dock", "popup_menu", "notification"
  std::string type_hint = "normal";
};

// A per-call channel from a page: messages reach the page in the order sent.
// Safe to use from any thread.
class Channel {
 public:
  Channel(std::string window, long id);
  // Reads {"__channel__": id} as the page sends a channel argument.
  static std::optional<Channel> from_arg(const std::string& window, const Json& arg);
  void send(const Json& message) const;
  long id() const;
  const std::string& window() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

using Resolver = std::function<void(std::expected<Json, std::string>)>;

// One command call from a page.
struct Invocation {
  std::string command;
  Json args;           // always an object
  std::string window;  // label of the calling window
  Resolver resolve;    // exactly once; safe from any thread
  // Arguments whose JSON text named one key twice: argument key -> the repeated key.
  std::map<std::string, std::string, std::less<>> duplicate_keys;
};

// Parses a bridge message; records keys given twice inside each argument.
std::optional<Json> parse_message(const std::string& text, std::map<std::string, std::string, std::less<>>& duplicates);

class Window;

class App {
 public:
  static App& instance();

  // Creates the shared web context and registers the page scheme. Call once on the main thread after gtk_init.
  void init(std::string identifier, std::string product_name, std::string version);

  const std::string& identifier() const { return identifier_; }
  const std::string& product_name() const { return product_name_; }
  const std::string& version() const { return version_; }

  std::expected<Window*, std::string> create_window(const WindowConfig& config);
  // nullptr when no window has that label.
  Window* window(std::string_view label);
  std::vector<std::string> labels() const;

  // The program's own commands. Returns false when the command is not handled.
  using CommandHandler = std::function<bool(Invocation&)>;
  void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }

  // Events to every window, or to one. Safe from any thread.
  void emit(std::string_view event, const Json& payload);
  void emit_to(std::string_view label, std::string_view event, const Json& payload);

  States& states() { return states_; }

  // Runs the GTK main loop until `quit`.
  void run_loop();
  void quit();

  // Window events handled by the shell (close request of the main window, ...).
  using CloseHandler = std::function<bool(Window&)>;  // true: the close is cancelled

  // Internal, called by the bridge.
  void handle_message(Window& from, const std::string& message, std::function<void(std::string)> reply);
  void deliver_channel(const std::string& window, long id, long seq, const Json& payload);
  WebKitWebContext* web_context() const { return context_; }

#ifdef SORVANE_TEST_HOOKS
  bool automation() const { return automation_; }
  void enable_automation();
#endif

 private:
  App() = default;
  void dispatch(Invocation inv);
  bool handle_framework_command(Invocation& inv, Window& from);

  std::string identifier_, product_name_, version_;
  WebKitWebContext* context_ = nullptr;
  mutable std::mutex windows_mutex_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  CommandHandler command_handler_;
  States states_;
  // Events each window listens to (window label -> event -> listener count).
  std::mutex listeners_mutex_;
  std::map<std::string, std::map<std::string, int, std::less<>>, std::less<>> listeners_;
  long next_listener_id_ = 1;
  bool automation_ = false;
  bool main_loading_ = false;
  std::vector<std::pair<WebKitWebView*, std::string>> deferred_loads_;
  void main_loaded();
  friend class Window;
};

class Window {
 public:
  const std::string& label() const { return label_; }
  GtkWidget* gtk() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // All window operations run on the main thread.
  void show();
  void hide();
  void unminimize();
  void focus();
  bool is_visible() const;
  bool is_focused() const;
  void set_size(int width, int height);
  void set_position(int x, int y);
  std::pair<int, int> position() const;
  std::pair<int, int> size() const;
  void set_always_on_top(bool on);
  void start_dragging();
  void start_resize_dragging(std::string_view direction);
  void set_close_handler(App::CloseHandler handler) { close_handler_ = std::move(handler); }

  // Evaluates a script in the page (main thread).
  void eval(const std::string& script);

 private:
  friend class App;
  Window() = default;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  App::CloseHandler close_handler_;
  bool focused_ = false;
};

// Error texts of the bridge.
std::string not_found_text(std::string_view command);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string state_missing_text(std::string_view field, std::string_view command);

// Whether a page address belongs to the application's own pages.
bool is_app_origin(std::string_view uri);

}  // namespace sorvane::framework
