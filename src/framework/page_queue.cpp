// The order in which the windows' pages load and draw. They share one web
// process, where a page's parsing, its scripts' compiling and its first render
// each hold it for a while: pages load one at a time, in the order their
// windows were made, a page that is wanted loads at once, and a page waited
// for has the process first. Runs on the main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "framework/app_internal.hpp"
#include "framework/windows.hpp"

namespace sorvane::framework {

bool App::page_loading() const {
  std::lock_guard lock(windows_mutex_);
  return std::any_of(windows_.begin(), windows_.end(), [](const auto& entry) { return entry.second->queue_waits_; });
}

// A page that has no content after the content cap stops holding the others
// back. Windows live as long as the application.
void App::start_page(Window& window) {
  std::erase(page_queue_, &window);
  window.page_started_ = window.queue_waits_ = true;
  bench_mark(window.label_ + "-load-start");
  webkit_web_view_load_uri(window.view_, window.url_.c_str());
  g_timeout_add(kFirstContentCapMs, +[](gpointer data) -> gboolean {
    static_cast<Window*>(data)->queue_waits_ = false;
    App::instance().next_page();
    return G_SOURCE_REMOVE;
  }, &window);
}

// The next page in turn, once nothing loads, no page is waited for and no
// window just shown waits for its first frame.
void App::next_page() {
  if (frame_holds_ > 0 || !awaited_.empty() || page_loading() || page_queue_.empty()) return;
  auto next = std::find_if(page_queue_.begin(), page_queue_.end(), [](Window* w) { return !w->load_last_; });
  start_page(**(next == page_queue_.end() ? page_queue_.begin() : next));
}

// A window that came on the screen with its first content has the web
// process to itself until it has drawn its first frame: a page parsed and
// rendered meanwhile would delay that frame. A frame that never comes (a
// page stuck in a script) holds the others back only briefly.
void App::hold_for_first_frame(Window& window) {
  struct Hold {
    Window* window;
    bool released = false;
    void release() {
      if (std::exchange(released, true)) return;
      App& app = App::instance();
      --app.frame_holds_;
      window->release_scripts();
      app.next_page();
    }
  };
  ++frame_holds_;
  auto hold = std::make_shared<Hold>(Hold{&window});
  g_timeout_add_full(G_PRIORITY_DEFAULT, kFirstFrameCapMs, +[](gpointer data) -> gboolean {
    (*static_cast<std::shared_ptr<Hold>*>(data))->release();
    return G_SOURCE_REMOVE;
  }, new std::shared_ptr<Hold>(hold), +[](gpointer data) { delete static_cast<std::shared_ptr<Hold>*>(data); });
  webkit_web_view_call_async_javascript_function(
      window.view_, kNextFrameScript, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Hold>> h(static_cast<std::shared_ptr<Hold>*>(data));
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value) g_object_unref(value);
        (*h)->release();
      },
      new std::shared_ptr<Hold>(hold));
}

void Window::want_page() {
  if (!page_started_) App::instance().start_page(*this);
}

bool App::hold_page_request(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!path || !std::string_view(path).ends_with(".js")) return false;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  Window* window = nullptr;
  {
    std::lock_guard lock(windows_mutex_);
    for (const auto& [_, w] : windows_) {
      if (w->view_ == view) window = w.get();
    }
  }
  if (!window || (!window->scripts_held_ && turn_free(*window))) return false;
  window->held_scripts_.push_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  return true;
}

// A page waited for (when_page, present_drawn) has the web process first:
// another page's scripts, which compile there, and its first render wait
// for their turn until no other page is waited for (hold_page_request,
// "plugin:webview|turn"). The pages share the one web process, and a
// script's compiling or a first render with its layout holds it for a while.
bool App::turn_free(const Window& window) const {
  return std::all_of(awaited_.begin(), awaited_.end(), [&](const Window* w) { return w == &window; });
}

void App::await_page(Window& window) { awaited_.push_back(&window); }

void App::end_page_wait(Window& window) {
  if (auto it = std::find(awaited_.begin(), awaited_.end(), &window); it != awaited_.end()) awaited_.erase(it);
  std::vector<Window*> held;
  {
    std::lock_guard lock(windows_mutex_);
    for (const auto& [_, w] : windows_) {
      if (!w->scripts_held_ && !w->held_scripts_.empty() && turn_free(*w)) held.push_back(w.get());
    }
  }
  for (Window* w : held) w->release_scripts();
  auto waiting = std::exchange(turns_, {});
  for (auto& [asker, resolve] : waiting) {
    if (turn_free(*asker)) {
      resolve(nullptr);
    } else {
      turns_.emplace_back(asker, std::move(resolve));
    }
  }
  next_page();
}

void Window::release_scripts() {
  scripts_held_ = false;
  if (!App::instance().turn_free(*this)) return;
  for (WebKitURISchemeRequest* request : std::exchange(held_scripts_, {})) {
    serve_page_request(request);
    g_object_unref(request);
  }
}

}  // namespace sorvane::framework
