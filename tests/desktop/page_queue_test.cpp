// The order in which the windows' pages load: a page that is waited for loads
// at once, whatever page is loading before it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/page_start.hpp"
#include "framework/page_wait.hpp"
#include "framework/windows.hpp"
#include "popup/values.hpp"
#include "shell_support.hpp"

namespace {

using sorvane::framework::App;
using sorvane::framework::Window;
using sorvane::framework::WindowConfig;

// A server on this computer that takes connections and never answers: a
// page with an image from it stays loading.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Pixels of the window on the screen that differ from its most common colour.
int drawn_pixels(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (!gdk || !gdk_window_is_viewable(gdk)) return 0;
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
  if (!shot) return 0;
  const int rows = gdk_pixbuf_get_height(shot), columns = gdk_pixbuf_get_width(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  auto at = [&](int x, int y) {
    const guchar* p = pixels + y * stride + x * channels;
    return (p[0] << 16) | (p[1] << 8) | p[2];
  };
  const int background = at(columns - 1, rows - 1);
  int differing = 0;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x) differing += at(x, y) != background;
  g_object_unref(shot);
  return differing;
}

// A hidden window of the application, its page in the queue; null when it
// could not be made.
Window* hidden_window(const char* label) {
  WindowConfig config;
  config.label = label;
  config.visible = false;
  auto window = App::instance().create_window(config);
  return window ? *window : nullptr;
}

// The main window's page still loads (here: forever) when a hotkey asks for
// the popup. The popup's page must not wait for it: the popup is drawn, with
// its content, while the main page has not finished.
TEST(PageQueue, APageWaitedForLoadsAndDrawsWhileThePageBeforeItStillLoads) {
  shell_test::init_gtk();
  App& app = App::instance();
  app.init("com.sorvane.desktop", "Sorvane", "0.9.0");
  SilentServer server;
  ASSERT_NE(server.port(), 0);

  WindowConfig first;
  first.label = "main";
  first.visible = false;
  auto main = app.create_window(first);
  ASSERT_TRUE(main) << main.error();
  const std::string stuck = "<p>loading</p><img src=\"http://127.0.0.1:" + std::to_string(server.port()) + "/x.png\">";
  webkit_web_view_load_html((*main)->view(), stuck.c_str(), "about:blank");

  WindowConfig second;
  second.label = "popup";
  second.width = 440;
  second.height = 300;
  second.visible = false;
  auto popup = app.create_window(second);
  ASSERT_TRUE(popup) << popup.error();

  std::optional<bool> listening;
  sorvane::framework::when_page(**popup, "document.querySelector('[data-page=PopupWindow][data-listening]')",
                                static_cast<unsigned>(sorvane::testing::scaled(std::chrono::seconds(15)).count()),
                                [&](bool met) { listening = met; });
  ASSERT_TRUE(shell_test::pump_until([&] { return listening.has_value(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(*listening) << "the popup's page did not load while the main page was loading";

  // A popup for a selection with nothing selected: the page shows its notice.
  sorvane::popup::OpenPayload payload;
  payload.id = 1;
  payload.error = "no_selection";
  app.emit_to("popup", "popup:open", sorvane::popup::to_json(payload));
  std::optional<bool> taken;
  sorvane::framework::when_page(**popup, "document.querySelector('[data-page=PopupWindow][data-shown=\"1\"]')",
                                static_cast<unsigned>(sorvane::testing::scaled(std::chrono::seconds(5)).count()),
                                [&](bool met) { taken = met; });
  ASSERT_TRUE(shell_test::pump_until([&] { return taken.has_value(); }, std::chrono::seconds(10)));
  sorvane::framework::present_drawn(**popup, 150);
  EXPECT_TRUE(shell_test::pump_until([&] { return drawn_pixels((*popup)->gtk()) >= 60; }, std::chrono::seconds(10)))
      << "the popup did not draw its page";
  EXPECT_TRUE(webkit_web_view_is_loading((*main)->view()));
}

}  // namespace

using shell_test::page_value;

// While the popup's page is waited for (a hotkey right at start), another
// page's scripts and first render, which hold the one web process for a
// while, wait for their turn until that wait is over; the waited page's own
// scripts come at once, also one both pages ask for beside their entry script
// (the engine takes a single request for an address two pages ask for).
TEST(PageQueue, AnotherPagesTurnWaitsWhileAPageIsWaitedFor) {
  shell_test::init_gtk();
  App::instance().init("com.sorvane.desktop", "Sorvane", "0.9.0");
  Window* main = hidden_window("main");
  Window* popup = hidden_window("popup");
  ASSERT_TRUE(main && popup);
  WebKitWebView* main_view = main->view();
  ASSERT_TRUE(shell_test::pump_until([&] { return !webkit_web_view_is_loading(main_view); }, std::chrono::seconds(20)));

  std::optional<bool> waited;
  sorvane::framework::when_page(*popup, "document.body && document.body.dataset.ready === '1'",
                                static_cast<unsigned>(sorvane::testing::scaled(std::chrono::seconds(15)).count()),
                                [&](bool met) { waited = met; });
  page_value(main_view,
             "window.__turn = 'waiting';"
             "window.__SORVANE_IPC__.invoke('plugin:webview|turn').then(() => window.__turn = 'given', e => window.__turn = String(e));"
             // A command asked after it is answered before the wait is over: the turn was asked by then.
             "window.__SORVANE_IPC__.invoke('plugin:app|name').then(() => window.__asked = true); 1");
  ASSERT_TRUE(shell_test::pump_until([&] { return page_value(main_view, "window.__asked === true") == "true"; },
                                     std::chrono::seconds(20)));
  EXPECT_EQ(page_value(main_view, "window.__turn"), "waiting");

  // Each answered, here with the bundle's "not found".
  const std::string load_script =
      "import(new URL('later.js', document.querySelector('script[src]').src).href)"
      ".then(() => window.__script = 'arrived', e => window.__script = 'arrived: ' + e); 1";
  const std::string arrived = "String(window.__script).startsWith('arrived')";
  ASSERT_TRUE(shell_test::pump_until(
      [&] { return page_value(popup->view(), "location.protocol + document.readyState") == "sorvane:complete"; },
      std::chrono::seconds(20)));
  page_value(main_view, load_script);
  page_value(popup->view(), load_script);
  ASSERT_TRUE(shell_test::pump_until([&] { return page_value(popup->view(), arrived) == "true"; },
                                     std::chrono::seconds(20)))
      << page_value(popup->view(), "String(window.__script)");
  EXPECT_NE(page_value(main_view, arrived), "true") << page_value(main_view, "String(window.__script)");

  page_value(popup->view(), "document.body.dataset.ready = '1'; 1");
  ASSERT_TRUE(shell_test::pump_until([&] { return waited.has_value(); }, std::chrono::seconds(20)));
  EXPECT_TRUE(*waited);
  EXPECT_TRUE(shell_test::pump_until([&] { return page_value(main_view, "window.__turn") == "given"; },
                                     std::chrono::seconds(20)));
  EXPECT_TRUE(shell_test::pump_until([&] { return page_value(main_view, arrived) == "true"; }, std::chrono::seconds(20)));
}

// The popup's page is waited for while it loads (a hotkey right at start): its
// document gives it its turn, so its first render does not ask for it; the
// quick bar's page, next in turn, starts loading only once that wait is over,
// not as soon as the popup's page has its first content, so that its parsing
// does not hold up the popup's first frame, and asks for its turn.
TEST(PageQueue, TheNextPageStartsLoadingOnlyOnceNoPageIsWaitedFor) {
  shell_test::init_gtk();
  App::instance().init("com.sorvane.desktop", "Sorvane", "0.9.0");
  App::instance().set_page_starter([](const std::string&) { return sorvane::framework::PageStart{}; });
  Window* popup = hidden_window("popup");
  Window* quickbar = hidden_window("quickbar");
  ASSERT_TRUE(popup && quickbar);
  auto started = [&] {
    const char* uri = webkit_web_view_get_uri(quickbar->view());
    return uri != nullptr && *uri != '\0';
  };

  std::optional<bool> waited;
  sorvane::framework::when_page(*popup, "document.body && document.body.dataset.go === '1'",
                                static_cast<unsigned>(sorvane::testing::scaled(std::chrono::seconds(15)).count()),
                                [&](bool met) { waited = met; });
  // The page listens once it has rendered, after its first content.
  ASSERT_TRUE(shell_test::pump_until(
      [&] {
        return page_value(popup->view(), "!!document.querySelector('[data-page=PopupWindow][data-listening]')") ==
               "true";
      },
      std::chrono::seconds(20)));
  EXPECT_FALSE(started()) << "the quick bar's page started loading while the popup's page was waited for";
  const std::string turn = "String(document.documentElement.dataset.turn)";
  EXPECT_EQ(page_value(popup->view(), turn), "given");

  page_value(popup->view(), "document.body.dataset.go = '1'; 1");
  ASSERT_TRUE(shell_test::pump_until([&] { return waited.has_value(); }, std::chrono::seconds(20)));
  EXPECT_TRUE(*waited);
  ASSERT_TRUE(shell_test::pump_until(started, std::chrono::seconds(20)));
  ASSERT_TRUE(shell_test::pump_until(
      [&] { return page_value(quickbar->view(), "!!document.querySelector('[data-page]')") == "true"; },
      std::chrono::seconds(20)));
  EXPECT_EQ(page_value(quickbar->view(), turn), "undefined");
}
