#include "framework/icon.hpp"

#include <gtk/gtk.h>

namespace sorvane::framework {

void set_default_icon() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
  cairo_t* cr = cairo_create(surface);
  // Rounded square, radius 8, #2b5fd9.
  const double r = 8;
  cairo_new_sub_path(cr);
  cairo_arc(cr, 32 - r, r, r, -G_PI / 2, 0);
  cairo_arc(cr, 32 - r, 32 - r, r, 0, G_PI / 2);
  cairo_arc(cr, r, 32 - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0x2b / 255.0, 0x5f / 255.0, 0xd9 / 255.0);
  cairo_fill(cr);
  // "あ" in white and "A" in #cfe0ff, bold.
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 13);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, 9, 21);
  cairo_show_text(cr, "あ");
  cairo_set_font_size(cr, 10);
  cairo_set_source_rgb(cr, 0xcf / 255.0, 0xe0 / 255.0, 1);
  cairo_move_to(cr, 18, 25);
  cairo_show_text(cr, "A");
  cairo_destroy(cr);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, 32, 32);
  cairo_surface_destroy(surface);
  if (pixbuf) {
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }
}

}  // namespace sorvane::framework
