#include "framework/windows.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "framework/app.hpp"
#include "framework/app_internal.hpp"
#include "framework/gpu.hpp"

namespace sorvane::framework {
namespace {

// Resolves, with the body's background colour, once the page holds content
// in its own colours: text in the body or an element `depth` levels inside
// one of its top elements (a script root filled by the page's first render,
// or the frame its document came with; see WindowConfig::content_depth),
// with the document's style sheets applied. Asked as soon as the document is
// committed, it follows the parser. A page that stays empty resolves after a
// while too; the cap above covers a page whose scripts never run.
constexpr const char* kFirstContentScript = R"JS(
return new Promise((resolve) => {
  const inner = ":scope > :not(script)" + " > *".repeat(depth);
  const styled = () => [...document.querySelectorAll('link[rel~="stylesheet"]')].every((link) => link.sheet);
  const has = () => {
    const body = document.body;
    return !!body && styled() && (!!body.querySelector(inner) || body.innerText.trim() !== "");
  };
  const watch = new MutationObserver(() => check());
  const done = () => {
    watch.disconnect();
    document.removeEventListener("load", check, true);
    clearTimeout(cap);
    resolve(document.body ? getComputedStyle(document.body).backgroundColor : "");
  };
  const check = () => { if (has()) done(); };
  const cap = setTimeout(done, 2500);
  watch.observe(document, { childList: true, subtree: true, characterData: true });
  // A style sheet that arrives after the content tells with its load event.
  document.addEventListener("load", check, true);
  check();
})
)JS";

// The pointer at the moment a page asks for a drag: where it is on the screen
// and whether the primary button that pressed in the page is still held.
struct Press {
  GdkDevice* pointer = nullptr;
  int root_x = 0, root_y = 0;
  bool held = false;
};

std::optional<Press> primary_press(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!window || !pointer) return std::nullopt;
  Press p;
  p.pointer = pointer;
  gdk_device_get_position(pointer, nullptr, &p.root_x, &p.root_y);
  GdkModifierType mask{};
  gdk_device_get_state(pointer, window, nullptr, &mask);
  p.held = (mask & GDK_BUTTON1_MASK) != 0;
  return p;
}

// Once the window manager has taken the pointer for a move or a resize, the
// button's release goes to it, not to the view: the view would count the
// button as held still, and take the next press in the page for the drag of
// a text selection, not for a press of its own (no "pointerdown" reaches the
// page then). So the view is told at once that the button went up.
void release_in_view(WebKitWebView* view, const Press& press, guint32 time) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return;
  GdkEvent* e = gdk_event_new(GDK_BUTTON_RELEASE);
  e->button.window = GDK_WINDOW(g_object_ref(window));
  e->button.send_event = TRUE;
  e->button.time = time;
  e->button.button = GDK_BUTTON_PRIMARY;
  GdkModifierType mask{};
  gdk_window_get_device_position_double(window, press.pointer, &e->button.x, &e->button.y, &mask);
  e->button.state = mask | GDK_BUTTON1_MASK;
  e->button.x_root = press.root_x;
  e->button.y_root = press.root_y;
  gdk_event_set_device(e, press.pointer);
  gdk_event_set_source_device(e, press.pointer);
  gtk_widget_event(widget, e);
  gdk_event_free(e);
}

}  // namespace

// ------------------------------------------------------------------ creation

std::expected<Window*, std::string> App::create_window(const WindowConfig& config) {
  if (!context_) return std::unexpected(std::string("the application is not initialised"));
  if (window(config.label)) return std::unexpected("a window labelled " + config.label + " already exists");

  auto win = std::unique_ptr<Window>(new Window());
  win->label_ = config.label;

  WebKitUserContentManager* content = bridge_content(*this, config.label);
  // WebKit draws with the GPU where there is one (composited layers on demand,
  // so animated effects cost the processor nothing); without one, on the
  // processor, and the pages are told, so that they keep their effects cheap.
  static const bool gpu = gpu_available();
  if (!gpu) {
    WebKitUserScript* mark = webkit_user_script_new(
        "document.documentElement.dataset.drawing = 'cpu';", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, mark);
    webkit_user_script_unref(mark);
  }

  WebKitWebView* related = spare_view_;
  {
    std::lock_guard lock(windows_mutex_);
    if (!related && !windows_.empty()) related = windows_.begin()->second->view_;
  }
  static WebKitSettings* settings = [] {
    WebKitSettings* s = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(
        s, gpu ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(s, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
    webkit_settings_set_enable_page_cache(s, FALSE);
#ifdef SORVANE_TEST_HOOKS
    webkit_settings_set_enable_developer_extras(s, TRUE);
#endif
    return s;
  }();

  // The first page waits: a view of no window starts the web process now,
  // and every view shares it. Not under automation, where the views share
  // the first one's control and a blank view would be a browsing context
  // of its own.
  if (!related && config.load_last && !automation_) {
    spare_view_ = WEBKIT_WEB_VIEW(
        g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings, nullptr)));
    webkit_web_view_load_uri(spare_view_, "about:blank");
    related = spare_view_;
  }
  GObject* view_object = related
      ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content,
                              "settings", settings, nullptr))
      : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                              "settings", settings, "is-controlled-by-automation", automation_, nullptr));
  g_object_unref(content);
  win->view_ = WEBKIT_WEB_VIEW(view_object);
  guard_navigation(win->view_);
  // A crashed web process takes the page with it; load it again.
  g_signal_connect(win->view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
                     log()->warn("the web process of a window ended ({}); reloading its page", static_cast<int>(reason));
                     webkit_web_view_reload(view);
                   }),
                   nullptr);
  // The time of the last press in the page: a drag the page asks for starts
  // from it (the request itself comes with no event).
  g_signal_connect(win->view_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer data) {
                     auto* w = static_cast<Window*>(data);
                     w->last_press_time_ = e->time;
                     w->released_for_drag_ = false;
                     return FALSE;
                   }),
                   win.get());
  // Once the view has been told the button went up for a drag the window
  // manager took, the crossing events of the window manager's grab, which
  // still say the button is held, would start a text selection in the page.
  // They say it is up, as it is for the page, until the next press.
  for (const char* signal : {"enter-notify-event", "leave-notify-event"}) {
    g_signal_connect(win->view_, signal, G_CALLBACK(+[](GtkWidget*, GdkEventCrossing* e, gpointer data) {
                       if (static_cast<Window*>(data)->released_for_drag_) {
                         e->state = static_cast<GdkModifierType>(e->state & ~GDK_BUTTON1_MASK);
                       }
                       return FALSE;
                     }),
                     win.get());
  }

  GtkWidget* gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  win->window_ = gtk_window;
  win->transparent_ = config.transparent;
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
  // A view in a window not yet shown has no size, and its page would lay out
  // its first content at 0 by 0 only to lay it all out again once the window
  // is shown.
  if (config.size_while_hidden) {
    GtkRequisition wanted;
    gtk_widget_get_preferred_size(GTK_WIDGET(win->view_), &wanted, nullptr);
    GtkAllocation area{0, 0, config.width, config.height};
    gtk_widget_size_allocate(GTK_WIDGET(win->view_), &area);
  }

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
                     // A window loses the focus when it is hidden too: that is
                     // no focus loss for its page to act on, and a page that
                     // hid its window for it would hide the window's next show.
                     if (gtk_widget_get_visible(w->window_)) App::instance().emit_to(w->label(), "window:focus", false);
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(gtk_window, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* e, gpointer data) -> gboolean {
                     auto* w = static_cast<Window*>(data);
                     App::instance().emit_to(w->label(), "window:moved", Json{{"x", e->x}, {"y", e->y}});
                     App::instance().emit_to(w->label(), "window:resized",
                                             Json{{"width", e->width}, {"height", e->height}});
                     w->configured(e->x, e->y, e->width, e->height);
                     return FALSE;
                   }),
                   raw);

  raw->url_ = page_url(config.url);
  raw->content_depth_ = config.content_depth;
  raw->load_last_ = config.load_last;
  raw->watch_first_content();
  {
    std::lock_guard lock(windows_mutex_);
    windows_.emplace(config.label, std::move(win));
  }
  // The first page loads at once; a later one waits for its turn.
  const bool first = !config.load_last && !page_loading() && frame_holds_ == 0 &&
                     std::none_of(page_queue_.begin(), page_queue_.end(), [](Window* w) { return !w->load_last_; });
  if (first) {
    start_page(*raw);
  } else {
    page_queue_.push_back(raw);
  }
  if (config.visible) raw->show();
  return raw;
}

// ------------------------------------------------------------------ window

void Window::show() {
  if (ready_) return gtk_widget_show(window_);
  show_pending_ = true;
  wait_for_content();
}

void Window::hide() {
  show_pending_ = present_pending_ = false;
  release_scripts();
  gtk_widget_hide(window_);
}

// A window about to come up with the frame its document brought has the web
// process to itself until that frame is drawn: its scripts, which draw the
// page in the frame's place, arrive afterwards, or the frame would wait for
// them to compile and run.
void Window::framed_document() {
  if (!(show_pending_ || present_pending_) || scripts_held_) return;
  scripts_held_ = true;
  // A frame that never comes up holds the scripts only as long as a window
  // waits for its first content and its first frame.
  g_timeout_add(kFirstContentCapMs + kFirstFrameCapMs, +[](gpointer data) -> gboolean {
    static_cast<Window*>(data)->release_scripts();
    return G_SOURCE_REMOVE;
  }, this);
}

void Window::set_page_style(const std::string& css) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  if (page_style_) {
    webkit_user_content_manager_remove_style_sheet(content, page_style_);
    webkit_user_style_sheet_unref(std::exchange(page_style_, nullptr));
  }
  if (css.empty()) return;
  page_style_ = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, page_style_);
}

void Window::unminimize() { gtk_window_deiconify(GTK_WINDOW(window_)); }
void Window::focus() {
  if (ready_) return gtk_window_present(GTK_WINDOW(window_));
  show_pending_ = present_pending_ = true;
  wait_for_content();
}

bool Window::is_visible() const { return show_pending_ || gtk_widget_get_visible(window_); }

// ------------------------------------------------------------------ first content

void Window::watch_first_content() {
  auto on_load = +[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     auto* w = static_cast<Window*>(data);
                     if (w->ready_) return;
                     auto watch = [view, w](int depth, void (*found)(Window*, const char*)) {
                       GVariantDict arguments;
                       g_variant_dict_init(&arguments, nullptr);
                       g_variant_dict_insert(&arguments, "depth", "i", depth);
                       auto* call = new std::pair<Window*, void (*)(Window*, const char*)>(w, found);
                       webkit_web_view_call_async_javascript_function(
                           view, kFirstContentScript, -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
                           +[](GObject* source, GAsyncResult* result, gpointer data) {
                             std::unique_ptr<std::pair<Window*, void (*)(Window*, const char*)>> c(
                                 static_cast<std::pair<Window*, void (*)(Window*, const char*)>*>(data));
                             JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                                 WEBKIT_WEB_VIEW(source), result, nullptr);
                             char* colour = value && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
                             c->second(c->first, colour);
                             g_free(colour);
                             if (value) g_object_unref(value);
                           },
                           call);
                     };
                     watch(w->content_depth_, [](Window* w, const char* colour) { w->content_ready(colour); });
                   };
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load), this);
  // A page that cannot load shows WebKit's error page at once.
  g_signal_connect(view_, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) -> gboolean {
                     static_cast<Window*>(data)->content_ready(nullptr);
                     return FALSE;
                   }),
                   this);
}

void Window::wait_for_content() {
  if (cap_source_) return;
  want_page();
  cap_source_ = g_timeout_add(kFirstContentCapMs, +[](gpointer data) -> gboolean {
    auto* w = static_cast<Window*>(data);
    w->cap_source_ = 0;
    w->content_ready(nullptr);
    return G_SOURCE_REMOVE;
  }, this);
}

// The window and the view take the page's own background, so the frames
// before the page's first one are already in its colour.
void Window::take_background(const char* background) {
  GdkRGBA colour;
  if (transparent_ || !background || !gdk_rgba_parse(&colour, background) || colour.alpha != 1.0) return;
  webkit_web_view_set_background_color(view_, &colour);
  char* css_colour = gdk_rgba_to_string(&colour);
  const std::string rule = std::string("window { background-color: ") + css_colour + "; }";
  g_free(css_colour);
  GtkCssProvider* css = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_object_unref(css);
  // Until the toolkit paints the window after its map, the display server
  // shows the window's own background; without one (the toolkit's default)
  // a desktop without a compositor shows what lay beneath, black on a bare
  // screen, for a frame or two.
  gtk_widget_realize(window_);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(gtk_widget_get_window(window_), &colour);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Maps the window if a show or a focus waits; true when it did.
bool Window::bring_up() {
  const bool present = present_pending_;
  const bool show = show_pending_;
  show_pending_ = present_pending_ = false;
  if (present) {
    gtk_window_present(GTK_WINDOW(window_));
  } else if (show) {
    gtk_widget_show(window_);
  }
  return present || show;
}

void Window::content_ready(const char* background) {
  if (ready_) return;
  ready_ = true;
  queue_waits_ = false;
  App::bench_mark(label_ + "-content-ready");
  if (cap_source_) {
    g_source_remove(cap_source_);
    cap_source_ = 0;
  }
  take_background(background);
  if (bring_up()) {
    App::instance().hold_for_first_frame(*this);
  } else {
    App::instance().next_page();
  }
}

bool Window::is_focused() const { return focused_ || gtk_window_is_active(GTK_WINDOW(window_)); }
void Window::set_size(int width, int height) { gtk_window_resize(GTK_WINDOW(window_), width, height); }
void Window::set_position(int x, int y) { gtk_window_move(GTK_WINDOW(window_), x, y); }
void Window::set_min_size(int width, int height) {
  GdkGeometry geometry{};
  geometry.min_width = width;
  geometry.min_height = height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
}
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

double Window::scale_factor() const { return std::max(1, gtk_widget_get_scale_factor(window_)); }

namespace {

Monitor monitor_of(GdkMonitor* m) {
  GdkRectangle g{}, wa{};
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &wa);
  const int s = std::max(1, gdk_monitor_get_scale_factor(m));
  return Monitor{PixelRect{g.x * s, g.y * s, g.width * s, g.height * s},
                 PixelRect{wa.x * s, wa.y * s, wa.width * s, wa.height * s}, static_cast<double>(s)};
}

}  // namespace

std::optional<Monitor> Window::current_monitor() const {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  GdkMonitor* m = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
  if (!m) m = gdk_display_get_primary_monitor(display);
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  if (!m) return std::nullopt;
  return monitor_of(m);
}

void Window::set_physical_size(std::uint32_t width, std::uint32_t height) {
  const double s = scale_factor();
  gtk_window_resize(GTK_WINDOW(window_), std::max(1, saturate<int>(width / s)), std::max(1, saturate<int>(height / s)));
}

void Window::set_physical_position(std::int32_t x, std::int32_t y) {
  const double s = scale_factor();
  gtk_window_move(GTK_WINDOW(window_), saturate<int>(x / s), saturate<int>(y / s));
}

void Window::set_physical_geometry(const PixelRect& rect) {
  const double s = scale_factor();
  const int x = saturate<int>(rect.x / s), y = saturate<int>(rect.y / s);
  const int width = std::max(1, saturate<int>(rect.width / s)), height = std::max(1, saturate<int>(rect.height / s));
  // GTK's own idea of the size, which its next layout asks for again.
  gtk_window_resize(GTK_WINDOW(window_), width, height);
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  // A hidden window is placed by GTK when it maps: where it stands, moving it
  // only when this place differs from the one GTK itself last asked for. A
  // place given while it was shown (straight to its X window, below) is none
  // of GTK's requests, so the X window is moved too, shown or hidden.
  if (!gdk_window || !gtk_widget_get_mapped(window_)) gtk_window_move(GTK_WINDOW(window_), x, y);
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) gdk_window_move_resize(gdk_window, x, y, width, height);
}

void Window::configured(int x, int y, int width, int height) {
  if (!geometry_handler_) {
    last_x_ = x, last_y_ = y, last_width_ = width, last_height_ = height;
    return;
  }
  const double s = scale_factor();
  const bool moved = x != last_x_ || y != last_y_;
  const bool resized = width != last_width_ || height != last_height_;
  last_x_ = x, last_y_ = y, last_width_ = width, last_height_ = height;
  if (resized) {
    GeometryEvent e{GeometryEvent::Kind::Resized};
    e.width = saturate<std::uint32_t>(width * s);
    e.height = saturate<std::uint32_t>(height * s);
    geometry_handler_(*this, e);
  }
  if (moved) {
    GeometryEvent e{GeometryEvent::Kind::Moved};
    e.x = saturate<std::int32_t>(x * s);
    e.y = saturate<std::int32_t>(y * s);
    geometry_handler_(*this, e);
  }
}

std::optional<Monitor> App::monitor_at(double x, double y) const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    Monitor m = monitor_of(gdk_display_get_monitor(display, i));
    if (m.bounds.contains(x, y)) return m;
  }
  return std::nullopt;
}

std::optional<std::pair<double, double>> App::cursor_position() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
  const int s = m ? std::max(1, gdk_monitor_get_scale_factor(m)) : 1;
  return std::make_pair(static_cast<double>(x) * s, static_cast<double>(y) * s);
}

// A drag asked for after its button went up (a click, or a press let go
// before the page's request arrived) is not started: the window manager would
// take the window on with no button held, until the next click.
void Window::start_dragging() {
  const auto press = primary_press(GTK_WIDGET(view_));
  if (!press || !press->held) return;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, press->root_x, press->root_y, last_press_time_);
  release_in_view(view_, *press, last_press_time_);
  released_for_drag_ = true;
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
  const auto press = primary_press(GTK_WIDGET(view_));
  if (!press || !press->held) return;
  gtk_window_begin_resize_drag(GTK_WINDOW(window_), edge, GDK_BUTTON_PRIMARY, press->root_x, press->root_y,
                               last_press_time_);
  release_in_view(view_, *press, last_press_time_);
  released_for_drag_ = true;
}

void Window::eval(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace sorvane::framework
