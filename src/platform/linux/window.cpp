#include "platform/linux/window.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "framework/tasks.hpp"
#include "framework/windows.hpp"
#include "platform/linux/wayland.hpp"
#include "platform/linux/x11.hpp"
#include "text/utf8.hpp"

namespace sorvane::platform::linux::window {
namespace {

// Rounds half away from zero and saturates into int; NaN gives 0.
int to_int(double v) {
  if (std::isnan(v)) return 0;
  v = std::round(v);
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

// Runs `fn` now on the main thread, else posts it there.
void on_main(std::function<void()> fn) {
  if (framework::tasks::on_main_thread()) {
    fn();
  } else {
    framework::tasks::post_main(std::move(fn));
  }
}

}  // namespace

std::expected<void, std::string> present(framework::Window& window, const std::optional<std::string>& token) {
  if (token && !x11::available()) {
    if (auto handed = wayland::set_activation_token(window, *token); !handed) return handed;
  }
  if (!framework::tasks::run_main([&window] {
        window.show();
        window.focus();
      })) {
    return std::unexpected(std::string("the main thread did not answer"));
  }
  return {};
}

std::array<Rect, 4> input_rectangles(int width, int height, double top, double edge) {
  const int t = to_int(top);
  const int e = to_int(edge);
  return {Rect{0, 0, width, t}, Rect{0, 0, e, height}, Rect{width - e, 0, e, height}, Rect{0, height - e, width, e}};
}

bool subtitles_input(framework::Window& window, std::optional<std::pair<double, double>> top_and_edge) {
  GtkWidget* widget = window.gtk();
  on_main([widget, top_and_edge] {
    if (!widget) return;
    if (!top_and_edge) {
      gtk_widget_input_shape_combine_region(widget, nullptr);
      return;
    }
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    const auto rects = input_rectangles(w, h, top_and_edge->first, top_and_edge->second);
    cairo_rectangle_int_t cr[4];
    for (int i = 0; i < 4; ++i) cr[i] = {rects[i].x, rects[i].y, rects[i].width, rects[i].height};
    cairo_region_t* region = cairo_region_create_rectangles(cr, 4);
    gtk_widget_input_shape_combine_region(widget, region);
    cairo_region_destroy(region);
  });
  return true;
}

bool subtitles_in_own_process() {
  if (x11::available()) return false;
  if (!std::getenv("DISPLAY")) return false;
  const char* bar = std::getenv("SORVANE_SUBTITLES_BAR");
  if (bar && text::is_valid_utf8(bar)) return std::string_view(bar) != "wayland";
  return true;
}

}  // namespace sorvane::platform::linux::window
