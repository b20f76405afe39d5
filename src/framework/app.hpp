#pragma once
// The application handle: windows by label sharing one web context, the page
// scheme, the command bridge, events, application-wide states.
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

#include "framework/bridge.hpp"
#include "framework/page_start.hpp"
#include "framework/scheme.hpp"
#include "framework/states.hpp"
#include "framework/windows.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace sorvane::framework {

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
  // Sees every event sent to all windows with `emit`, on the emitting thread.
  using EventObserver = std::function<void(std::string_view event, const Json& payload)>;
  void observe_events(EventObserver observer);
  // Told, on the main thread, each time the page of a window starts listening
  // for an event (window label, event name). Set it before the pages load.
  using ListenObserver = std::function<void(const std::string& label, const std::string& event)>;
  void set_listen_observer(ListenObserver observer) { listen_observer_ = std::move(observer); }

  States& states() { return states_; }

  // What each window's page finds in its document (page_start.hpp): asked on
  // the main thread each time a window's document is served, with the
  // window's label; nothing when there is nothing to add.
  using PageStarter = std::function<std::optional<PageStart>(const std::string& label)>;
  void set_page_starter(PageStarter starter) { page_starter_ = std::move(starter); }

  // Screen queries in physical pixels (main thread): the monitor holding a
  // point (none when no monitor does) and the mouse cursor's position.
  std::optional<Monitor> monitor_at(double x, double y) const;
  std::optional<std::pair<double, double>> cursor_position() const;

  // Runs the GTK main loop until `quit`; at once when the quit came before it.
  void run_loop();
  // Ends the main loop (any thread). Said before the loop runs, while a
  // start-up error dialog waits in a loop of its own, the dialog closes and
  // the main loop, once reached, does not run.
  void quit();

  // Window events handled by the shell (close request of the main window, ...).
  using CloseHandler = Window::CloseHandler;  // true: the close is cancelled

  // Internal, called by the bridge.
  void handle_message(Window& from, const std::string& message, std::function<void(std::string)> reply);
  void deliver_channel(const std::string& window, long id, long seq, const Json& payload);
  WebKitWebContext* web_context() const { return context_; }
  // Internal, called by the page scheme: the start of the page `view` shows,
  // and whether a request waits for now (it is served later).
  std::optional<PageStart> page_start_for(WebKitWebView* view);
  // The label of the window showing `view`, if one does.
  std::optional<std::string> label_of(WebKitWebView* view) const;
  bool hold_page_request(WebKitURISchemeRequest* request);
  // Internal, called by page waits (page_wait.cpp): the page of `window` is
  // waited for, until the wait ends; other pages' first renders wait
  // meanwhile.
  void await_page(Window& window);
  void end_page_wait(Window& window);

  // Benchmarks: prints "mark NAME MS", the milliseconds from process start,
  // when SORVANE_BENCH_FIRST_PAINT is set; nothing in release builds.
#ifdef SORVANE_TEST_HOOKS
  static void bench_mark(std::string_view name);
#else
  static void bench_mark(std::string_view) {}
#endif

#ifdef SORVANE_TEST_HOOKS
  bool automation() const { return automation_; }
  // WebDriver sessions drive the window `label` (shown when a session starts).
  void enable_automation(std::string label);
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
  std::mutex observers_mutex_;
  std::vector<EventObserver> observers_;
  ListenObserver listen_observer_;
  PageStarter page_starter_;
  bool automation_ = false;
  bool quit_before_loop_ = false;  // main thread
  std::string automation_window_;
  // Page loading (windows.cpp): the pages that wait for their turn, in the
  // order their windows were created, and the windows just shown whose first
  // frame is not drawn yet.
  std::vector<Window*> page_queue_;
  int frame_holds_ = 0;
  // A view with no window that starts the web process when the first
  // window's page waits (see WindowConfig::load_last).
  WebKitWebView* spare_view_ = nullptr;
  bool page_loading() const;
  void start_page(Window& window);
  void next_page();
  void hold_for_first_frame(Window& window);
  // The pages waited for, and the first renders waiting for their turn
  // meanwhile (windows.cpp).
  std::vector<Window*> awaited_;
  std::vector<std::pair<const Window*, Resolver>> turns_;
  bool turn_free(const Window& window) const;
  friend class Window;
};

}  // namespace sorvane::framework
