#include "framework/icon.hpp"

#include <gtk/gtk.h>

#include <initializer_list>
#include <numbers>

namespace sorvane::framework {

namespace {

// The mark is drawn as strokes on a 32 by 32 grid, never as text: the window
// and tray icon must not depend on a font with Japanese in it being installed.

void rounded_square(cairo_t* cr) {
  const double r = 8;
  const double pi = std::numbers::pi;
  cairo_new_sub_path(cr);
  cairo_arc(cr, 32 - r, r, r, -pi / 2, 0);
  cairo_arc(cr, 32 - r, 32 - r, r, 0, pi / 2);
  cairo_arc(cr, r, 32 - r, r, pi / 2, pi);
  cairo_arc(cr, r, r, r, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

// "あ" in a 13 by 13 box from (6.5, 6): the bar, the stem, and the stroke that
// runs down to the left, loops back over the stem and sweeps round to the right.
void kana_a(cairo_t* cr) {
  cairo_save(cr);
  cairo_translate(cr, 6.5, 6);
  cairo_move_to(cr, 1.6, 3.1);
  cairo_curve_to(cr, 4.4, 3.2, 7.6, 2.9, 10.6, 2.4);
  cairo_move_to(cr, 5.1, 0.5);
  cairo_curve_to(cr, 4.8, 4.0, 4.9, 8.0, 5.8, 10.9);
  cairo_move_to(cr, 8.3, 4.7);
  cairo_curve_to(cr, 7.3, 7.7, 4.8, 10.6, 2.9, 10.6);
  cairo_curve_to(cr, 1.2, 10.6, 1.0, 8.7, 2.7, 7.6);
  cairo_curve_to(cr, 4.7, 6.3, 9.0, 6.0, 10.9, 7.7);
  cairo_curve_to(cr, 12.7, 9.5, 11.3, 12.0, 8.2, 12.4);
  cairo_restore(cr);
}

// "A" at the lower right: two legs and the cross bar.
void latin_a(cairo_t* cr) {
  cairo_move_to(cr, 18.8, 25.2);
  cairo_line_to(cr, 21.9, 17.6);
  cairo_line_to(cr, 25.0, 25.2);
  cairo_move_to(cr, 19.9, 22.6);
  cairo_line_to(cr, 23.9, 22.6);
}

}  // namespace

cairo_surface_t* draw_icon(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, size / 32.0, size / 32.0);
  // Rounded square, radius 8, #2b5fd9.
  rounded_square(cr);
  cairo_set_source_rgb(cr, 0x2b / 255.0, 0x5f / 255.0, 0xd9 / 255.0);
  cairo_fill(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // "あ" in white, then "A" in #cfe0ff with a rim of the background colour
  // where it crosses the kana.
  kana_a(cr);
  cairo_set_line_width(cr, 1.7);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_stroke(cr);
  latin_a(cr);
  cairo_set_line_width(cr, 3.4);
  cairo_set_source_rgb(cr, 0x2b / 255.0, 0x5f / 255.0, 0xd9 / 255.0);
  cairo_stroke_preserve(cr);
  cairo_set_line_width(cr, 1.6);
  cairo_set_source_rgb(cr, 0xcf / 255.0, 0xe0 / 255.0, 1);
  cairo_stroke(cr);
  cairo_destroy(cr);
  return surface;
}

void set_default_icon() {
  GList* icons = nullptr;
  for (int size : {16, 22, 24, 32, 48, 64, 128}) {
    cairo_surface_t* surface = draw_icon(size);
    if (GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size)) icons = g_list_append(icons, pixbuf);
    cairo_surface_destroy(surface);
  }
  if (icons) gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace sorvane::framework
