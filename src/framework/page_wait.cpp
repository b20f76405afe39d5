#include "framework/page_wait.hpp"

#include "framework/app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>
#include <utility>

namespace sorvane::framework {
namespace {

// Resolves true once CONDITION holds, checked at once and after each change of
// the document; false after LIMIT ms, so that an observer never outlives the
// native wait by long.
constexpr std::string_view kConditionScript = R"JS(
return new Promise((resolve) => {
  const met = () => { try { return !!(CONDITION); } catch (e) { return false; } };
  if (met()) return resolve(true);
  const watch = new MutationObserver(() => { if (met()) { watch.disconnect(); resolve(true); } });
  watch.observe(document, { childList: true, subtree: true, attributes: true, characterData: true });
  setTimeout(() => { watch.disconnect(); resolve(false); }, LIMIT);
})
)JS";

std::string with(std::string_view script, std::string_view condition, unsigned limit_ms) {
  std::string out(script);
  out.replace(out.find("CONDITION"), 9, condition);
  out.replace(out.find("LIMIT"), 5, std::to_string(limit_ms));
  return out;
}

// One wait, shared by its timer, its load watch and its script; the first of
// them to finish it calls `done`, the others find it finished.
struct PageWait {
  Window* window;
  WebKitWebView* view;
  std::string script;
  std::function<void(bool)> done;
  guint timer = 0;
  gulong loaded = 0;

  void finish(bool met) {
    if (!done) return;
    if (timer) g_source_remove(timer);
    timer = 0;
    if (loaded) g_signal_handler_disconnect(view, loaded);
    loaded = 0;
    // The page stays waited for until `done` has run: what it starts (a
    // window shown until drawn) waits on without another page's load
    // slipping in between.
    std::exchange(done, nullptr)(met);
    App::instance().end_page_wait(*window);
  }
};

using Shared = std::shared_ptr<PageWait>;

void ask(const Shared& wait) {
  webkit_web_view_call_async_javascript_function(
      wait->view, wait->script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Shared> w(static_cast<Shared*>(data));
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        const bool met = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
        if (value) g_object_unref(value);
        (*w)->finish(met);
      },
      new Shared(wait));
}

// Resolves once CONDITION holds (or after LIMIT ms) and the page has since
// drawn two frames and a third is due: the web process hands a drawn frame
// over to this process after its frame callbacks, so two alone may leave the
// old pixels up.
constexpr std::string_view kDrawnScript = R"JS(
return new Promise((resolve) => {
  const drawn = () => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() => resolve(1))));
  const met = () => { try { return !!(CONDITION); } catch (e) { return false; } };
  if (met()) return drawn();
  const watch = new MutationObserver(() => { if (met()) { watch.disconnect(); clearTimeout(limit); drawn(); } });
  watch.observe(document, { childList: true, subtree: true, attributes: true, characterData: true });
  const limit = setTimeout(() => { watch.disconnect(); drawn(); }, LIMIT);
})
)JS";

struct Cover {
  Window* window;
  GtkWidget* view;
  std::string label;
  guint timer = 0;
  bool lifted = false;

  void lift() {
    if (lifted) return;
    lifted = true;
    App::bench_mark(label + "-uncovered");
    App::instance().end_page_wait(*window);
    if (timer) g_source_remove(timer);
    timer = 0;
    gtk_widget_set_opacity(view, 1.0);
  }
};

// Shows the hidden window with its view transparent until the page has drawn
// (see present_drawn), focused or not.
void show_covered(Window& window, unsigned cover_ms, const std::string& condition, unsigned condition_ms, bool focus) {
  auto cover = std::make_shared<Cover>(Cover{&window, GTK_WIDGET(window.view()), window.label()});
  App::instance().await_page(window);
  gtk_widget_set_opacity(cover->view, 0.0);
  cover->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, condition_ms + cover_ms,
      +[](gpointer data) -> gboolean {
        auto& c = *static_cast<std::shared_ptr<Cover>*>(data);
        c->timer = 0;
        c->lift();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Cover>(cover), +[](gpointer data) { delete static_cast<std::shared_ptr<Cover>*>(data); });
  window.show();
  if (focus) window.focus();
  App::bench_mark(window.label() + "-shown");
  const std::string script = with(kDrawnScript, condition.empty() ? "true" : condition, condition_ms);
  webkit_web_view_call_async_javascript_function(
      window.view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Cover>> c(static_cast<std::shared_ptr<Cover>*>(data));
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value) g_object_unref(value);
        (*c)->lift();
      },
      new std::shared_ptr<Cover>(cover));
}

}  // namespace

void present_drawn(Window& window, unsigned cover_ms, std::string condition, unsigned condition_ms) {
  if (window.is_visible()) {
    if (!window.is_focused()) window.focus();
    return;
  }
  show_covered(window, cover_ms, condition, condition_ms, true);
}

void show_drawn(Window& window, unsigned cover_ms) {
  if (window.is_visible()) return;
  show_covered(window, cover_ms, {}, 0, false);
}

void when_page(Window& window, std::string condition, unsigned timeout_ms, std::function<void(bool)> done) {
  auto wait = std::make_shared<PageWait>(
      PageWait{&window, window.view(), with(kConditionScript, condition, timeout_ms + 1000), std::move(done)});
  App::instance().await_page(window);
  wait->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, timeout_ms,
      +[](gpointer data) -> gboolean {
        Shared& w = *static_cast<Shared*>(data);
        w->timer = 0;
        w->finish(false);
        return G_SOURCE_REMOVE;
      },
      new Shared(wait), +[](gpointer data) { delete static_cast<Shared*>(data); });
  // A page waiting for its turn to load is wanted now; a page not loaded yet
  // is asked once it has.
  window.want_page();
  if (!webkit_web_view_is_loading(wait->view) && webkit_web_view_get_uri(wait->view)) return ask(wait);
  wait->loaded = g_signal_connect_data(
      wait->view, "load-changed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        Shared w = *static_cast<Shared*>(data);  // a copy: finishing disconnects this handler and frees `data`
        g_signal_handler_disconnect(w->view, w->loaded);
        w->loaded = 0;
        ask(w);
      }),
      new Shared(wait), +[](gpointer data, GClosure*) { delete static_cast<Shared*>(data); }, GConnectFlags(0));
}

}  // namespace sorvane::framework
