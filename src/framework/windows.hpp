#pragma once
// Top-level windows, each holding one web view of the application's pages.
// The App creates them and finds them by label.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/geometry.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitUserStyleSheet WebKitUserStyleSheet;

namespace sorvane::framework {

struct WindowConfig {
  std::string label;
  std::string url = "index.html";  // page path inside the bundle
  std::string title = "Sorvane";
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height;
  std::optional<int> x, y;
  bool center = false;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  bool focusable = true;
  bool shadow = true;
  // X11 window type hint: "normal", "utility", "dock", "popup_menu", "notification"
  std::string type_hint = "normal";
  // The pages share one web process and load one at a time, in the order
  // their windows were created: each waits until the page before it has
  // content and, when that page's window came on the screen with it, its
  // first frame. A page that is wanted (its window shown or focused, or
  // waited for with when_page) loads at once, whatever else is loading.
  // With `load_last` the page waits until the pages of the windows created
  // after it have content too (the web process starts at once all the same).
  bool load_last = false;
  // Lays the page out at the window's size while the window is still hidden,
  // so that its first content is not laid out a second time at the show.
  bool size_while_hidden = false;
  // How deep inside one of the body's top elements the page's first content
  // lies: a page that draws an empty frame first and fills it later has
  // content only once the frame holds something.
  int content_depth = 1;
};

class App;

class Window {
 public:
  using CloseHandler = std::function<bool(Window&)>;  // true: the close is cancelled

  const std::string& label() const { return label_; }
  GtkWidget* gtk() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // All window operations run on the main thread. A window is mapped only
  // once its page has content to show (or a short cap ran out), so it never
  // appears blank; until then show() and focus() are remembered.
  void show();
  void hide();
  void unminimize();
  void focus();
  bool is_visible() const;
  bool is_focused() const;
  void set_size(int width, int height);
  void set_position(int x, int y);
  // The least inner size in logical pixels.
  void set_min_size(int width, int height);
  std::pair<int, int> position() const;
  std::pair<int, int> size() const;
  void set_always_on_top(bool on);
  void start_dragging();
  void start_resize_dragging(std::string_view direction);
  void set_close_handler(CloseHandler handler) { close_handler_ = std::move(handler); }

  // Geometry in physical pixels (main thread).
  double scale_factor() const;
  std::optional<Monitor> current_monitor() const;
  void set_physical_size(std::uint32_t width, std::uint32_t height);
  void set_physical_position(std::int32_t x, std::int32_t y);
  // Both at once, in one request to the X server or the window manager: a
  // shown window never stands at its new place with its old size, nor the
  // reverse (GTK moves a shown window at once, and resizes it only at its
  // next layout). On Wayland, where a window has no place, only the size.
  void set_physical_geometry(const PixelRect& rect);
  // Called on the main thread for every move and every resize of the window.
  using GeometryHandler = std::function<void(Window&, const GeometryEvent&)>;
  void set_geometry_handler(GeometryHandler handler) { geometry_handler_ = std::move(handler); }

  // Evaluates a script in the page (main thread).
  void eval(const std::string& script);

  // Starts the page's load now when it still waits for its turn (main thread).
  void want_page();

 private:
  friend class App;
  Window() = default;
  void configured(int x, int y, int width, int height);
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  CloseHandler close_handler_;
  GeometryHandler geometry_handler_;
  bool focused_ = false;
  std::uint32_t last_press_time_ = 0;  // GDK_CURRENT_TIME until a press
  bool released_for_drag_ = false;     // the view was told the button went up for a drag
  bool transparent_ = false;
  std::string url_;
  int content_depth_ = 1;
  bool load_last_ = false;
  bool page_started_ = false;
  bool queue_waits_ = false;  // the next page waits for this one's content
  bool ready_ = false;  // the page has content (or the cap ran out)
  bool show_pending_ = false;
  bool present_pending_ = false;
  bool scripts_held_ = false;
  std::vector<WebKitURISchemeRequest*> held_scripts_;
  unsigned cap_source_ = 0;
  void watch_first_content();
  void wait_for_content();
  // The page scheme: the user style sheet of the window's document, and its
  // document came with a frame: its scripts wait (held_scripts_) while the
  // window comes up with it, and while another window's page is waited for
  // (App::turn_free), until release_scripts.
  void set_page_style(const std::string& css);
  WebKitUserStyleSheet* page_style_ = nullptr;
  void framed_document();
  void release_scripts();
  void content_ready(const char* background);
  void take_background(const char* background);
  bool bring_up();
  int last_x_ = -1, last_y_ = -1, last_width_ = -1, last_height_ = -1;
};

}  // namespace sorvane::framework
