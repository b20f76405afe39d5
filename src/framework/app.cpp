#include "framework/app.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "framework/app_internal.hpp"
#include "framework/files.hpp"
#include "framework/message_dialog.hpp"
#include "framework/paths.hpp"
#include "framework/quit.hpp"
#include "framework/tasks.hpp"

namespace sorvane::framework {

// ------------------------------------------------------------------ life cycle

namespace {

// The X server went away (the session ended, the server crashed). GDK's own
// handler would end the process there and then, leaving the programs it
// started running; this one ends them first and says why. Never returns.
int on_lost_display(Display*) { quit::end_unasked("the connection to the X server was lost"); }

}  // namespace

App& App::instance() {
  static App app;
  return app;
}

void App::init(std::string identifier, std::string product_name, std::string version) {
  identifier_ = std::move(identifier);
  product_name_ = std::move(product_name);
  version_ = std::move(version);
  tasks::set_main_thread();
  if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display)) {
    XSetIOErrorHandler(on_lost_display);
  }

  // The application's own folders hold the history, logs, settings and the
  // pages' web storage: owner-only, whatever the umask, and tightened when an
  // older build left them open to others.
  if (auto c = paths::config_dir(identifier_)) (void)files::private_dir(*c);
  std::string data_base, cache_base;
  if (auto d = paths::local_data_dir(identifier_)) {
    data_base = (*d / "webview").string();
    (void)files::private_dir(*d);
    (void)files::private_dir(data_base);
  }
  if (const char* c = g_get_user_cache_dir()) {
    cache_base = std::string(c) + "/" + identifier_;
    (void)files::private_dir(cache_base);
  }
  WebKitWebsiteDataManager* manager =
      data_base.empty() ? webkit_website_data_manager_new_ephemeral()
                        : webkit_website_data_manager_new("base-data-directory", data_base.c_str(),
                                                          "base-cache-directory", cache_base.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The four pages load the same entry script, shared module and style sheet:
  // a memory cache lets the later pages take them decoded from the first.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  register_page_scheme(context_);
}

namespace {

Window* window_of(std::mutex& mutex, const std::map<std::string, std::unique_ptr<Window>, std::less<>>& windows,
                  WebKitWebView* view) {
  std::lock_guard lock(mutex);
  for (const auto& [name, window] : windows) {
    if (window->view() == view) return window.get();
  }
  return nullptr;
}

}  // namespace

std::optional<PageStart> App::page_start_for(WebKitWebView* view) {
  Window* window = page_starter_ && view ? window_of(windows_mutex_, windows_, view) : nullptr;
  if (!window) return std::nullopt;
  auto start = page_starter_(window->label());
  if (!start) return start;
  // Sent to the web process before the document it styles.
  window->set_page_style(start->style);
  if (!start->frame.empty()) window->framed_document();
  // A page waited for has the web process first (page_queue.cpp): its
  // document gives it its turn, and its first render need not ask for it.
  if (!awaited_.empty() && turn_free(*window))
    start->root_attributes.emplace_back("data-turn", "given");
  return start;
}


std::optional<std::string> App::label_of(WebKitWebView* view) const {
  Window* window = view ? window_of(windows_mutex_, windows_, view) : nullptr;
  if (!window) return std::nullopt;
  return window->label();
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

// ------------------------------------------------------------------ run loop

void App::run_loop() {
  if (!quit_before_loop_) gtk_main();
  tasks::main_loop_ended();
}

void App::quit() {
  tasks::post_main([this] {
    if (gtk_main_level() > 0) {
      gtk_main_quit();
      return;
    }
    quit_before_loop_ = true;
    message_dialog::close_open();
  });
}

#ifdef SORVANE_TEST_HOOKS
void App::enable_automation(std::string label) {
  automation_ = true;
  automation_window_ = std::move(label);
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
                                        Window* driven = a->window(a->automation_window_);
                                        if (!driven) return nullptr;
                                        driven->show();
                                        return driven->view();
                                      }),
                                      app);
                   }),
                   this);
}
#endif

}  // namespace sorvane::framework
