#pragma once

#include <cairo.h>

namespace sorvane::framework {

// The application's mark (the page icon's design) drawn at size by size
// pixels, with no font involved. The caller owns the surface.
cairo_surface_t* draw_icon(int size);

// Sets the default window icon, which the tray shows too: the mark at the
// sizes desktops ask for, from 16 to 128 pixels.
void set_default_icon();

}  // namespace sorvane::framework
