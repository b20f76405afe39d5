#include "framework/stacking.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

#include "framework/app.hpp"
#include "framework/app_internal.hpp"

namespace sorvane::framework::stacking {

std::optional<PixelRect> hidden_part(const PixelRect& view, const PixelRect& over) {
  const std::int64_t left = std::max(view.x, over.x);
  const std::int64_t top = std::max(view.y, over.y);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{view.x} + view.width, std::int64_t{over.x} + over.width);
  const std::int64_t bottom =
      std::min<std::int64_t>(std::int64_t{view.y} + view.height, std::int64_t{over.y} + over.height);
  if (right <= left || bottom <= top) return std::nullopt;
  return PixelRect{static_cast<std::int32_t>(left - view.x), static_cast<std::int32_t>(top - view.y),
                   static_cast<std::int32_t>(right - left), static_cast<std::int32_t>(bottom - top)};
}

bool stands_under(const std::vector<std::uint64_t>& stacking, std::uint64_t upper, std::uint64_t lower) {
  const auto u = std::find(stacking.begin(), stacking.end(), upper);
  const auto l = std::find(stacking.begin(), stacking.end(), lower);
  return u != stacking.end() && l != stacking.end() && u < l;
}

namespace {

struct Cover {
  std::string covered, over;
  std::optional<Json> sent;  // what the page was told last
};

// Main thread only.
struct Relations {
  App* app = nullptr;
  std::vector<std::pair<std::string, std::string>> above;  // upper, lower
  std::vector<Cover> covers;
  bool watching = false;
  // The stacking order a restack was asked for last, until the order is
  // right again: a window manager that keeps it so is asked once.
  std::vector<std::uint64_t> asked;
  unsigned cover_source = 0;
};

Relations& relations() {
  static Relations r;
  return r;
}

GdkDisplay* x11_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display) ? display : nullptr;
}

// The window of `label` while it is on the screen.
GdkWindow* shown(App& app, const std::string& label) {
  Window* w = app.window(label);
  if (!w || !gtk_widget_get_mapped(w->gtk())) return nullptr;
  return gtk_widget_get_window(w->gtk());
}

// The window manager's stacking order of the client windows, bottom first.
std::vector<std::uint64_t> stacking_order(GdkDisplay* display) {
  Display* x = gdk_x11_display_get_xdisplay(display);
  const Atom property = gdk_x11_get_xatom_by_name_for_display(display, "_NET_CLIENT_LIST_STACKING");
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<std::uint64_t> out;
  gdk_x11_display_error_trap_push(display);
  const int status = XGetWindowProperty(x, DefaultRootWindow(x), property, 0, 1 << 16, False, XA_WINDOW, &type,
                                        &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  if (status == Success && data && type == XA_WINDOW && format == 32) {
    const auto* ids = reinterpret_cast<const unsigned long*>(data);
    out.assign(ids, ids + count);
  }
  if (data) XFree(data);
  return out;
}

void restack_if_needed() {
  Relations& r = relations();
  GdkDisplay* display = x11_display();
  if (!r.app || !display) return;
  std::vector<std::uint64_t> order;
  bool wrong = false;
  for (const auto& [upper, lower] : r.above) {
    GdkWindow* u = shown(*r.app, upper);
    GdkWindow* l = shown(*r.app, lower);
    if (!u || !l) continue;
    if (order.empty()) order = stacking_order(display);
    if (!stands_under(order, gdk_x11_window_get_xid(u), gdk_x11_window_get_xid(l))) continue;
    wrong = true;
    if (order == r.asked) continue;
    log()->debug("the {} window went under the {} window: it is put back above", upper, lower);
    gdk_window_restack(u, l, TRUE);
  }
  if (wrong) {
    r.asked = std::move(order);
  } else {
    r.asked.clear();
  }
}

GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer) {
  const auto* e = static_cast<const XEvent*>(xevent);
  if (e->type == PropertyNotify) {
    GdkDisplay* display = x11_display();
    if (display &&
        e->xproperty.atom == gdk_x11_get_xatom_by_name_for_display(display, "_NET_CLIENT_LIST_STACKING")) {
      restack_if_needed();
    }
  }
  return GDK_FILTER_CONTINUE;
}

void watch_stacking() {
  Relations& r = relations();
  if (r.watching) return;
  r.watching = true;
  GdkWindow* root = gdk_get_default_root_window();
  gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(root, on_root_event, nullptr);
}

// The inside of a shown window in screen pixels of the page (logical).
std::optional<PixelRect> inside(App& app, const std::string& label) {
  GdkWindow* w = shown(app, label);
  if (!w) return std::nullopt;
  int x = 0, y = 0;
  gdk_window_get_origin(w, &x, &y);
  return PixelRect{x, y, gdk_window_get_width(w), gdk_window_get_height(w)};
}

Json cover_of(App& app, const Cover& c) {
  const auto view = inside(app, c.covered);
  const auto over = inside(app, c.over);
  if (!view || !over) return nullptr;
  const auto part = hidden_part(*view, *over);
  if (!part) return nullptr;
  return Json{{"x", part->x}, {"y", part->y}, {"width", part->width}, {"height", part->height}};
}

void tell_covers() {
  Relations& r = relations();
  if (!r.app) return;
  for (auto& c : r.covers) {
    Json now = cover_of(*r.app, c);
    if (c.sent && *c.sent == now) continue;
    c.sent = now;
    r.app->emit_to(c.covered, "window:covered", now);
  }
}

// Moves, resizes, maps and unmaps come in bursts (a drag, a show that
// places and sizes): the covers are worked out once the burst is handled.
void covers_changed() {
  Relations& r = relations();
  if (r.cover_source) return;
  r.cover_source = g_idle_add(+[](gpointer) -> gboolean {
    relations().cover_source = 0;
    tell_covers();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

void watch_geometry(App& app, const std::string& label) {
  Window* w = app.window(label);
  if (!w) return;
  auto changed = +[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
    covers_changed();
    return FALSE;
  };
  // Ahead of GTK's own handlers: a top-level window's "configure-event"
  // handler says the event was handled, which ends the emission before any
  // handler connected after it, so moves and resizes would go unseen.
  for (const char* signal : {"configure-event", "map-event", "unmap-event"}) {
    g_signal_connect(w->gtk(), signal, G_CALLBACK(changed), nullptr);
  }
}

}  // namespace

void keep_above(App& app, std::string upper, std::string lower) {
  if (!x11_display()) return;
  Relations& r = relations();
  r.app = &app;
  r.above.emplace_back(std::move(upper), std::move(lower));
  watch_stacking();
}

void report_cover(App& app, std::string covered, std::string over) {
  if (!x11_display()) return;
  Relations& r = relations();
  r.app = &app;
  watch_geometry(app, covered);
  watch_geometry(app, over);
  r.covers.push_back(Cover{std::move(covered), std::move(over), std::nullopt});
}

void listened(App& app, const std::string& label, const std::string& event) {
  if (event != "window:covered") return;
  Relations& r = relations();
  if (r.app != &app) return;
  for (auto& c : r.covers) {
    if (c.covered != label) continue;
    c.sent = cover_of(app, c);
    app.emit_to(c.covered, "window:covered", *c.sent);
  }
}

}  // namespace sorvane::framework::stacking
