// The main window's page while the window is still hidden (the application
// shows it only once the page has content): it is laid out at the window's
// size (WindowConfig::size_while_hidden).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "framework/app.hpp"
#include "framework/windows.hpp"
#include "shell_support.hpp"

namespace {

using sorvane::framework::App;
using sorvane::framework::WindowConfig;

// Laid out at 0 by 0, the page would be laid out all over again when the
// window is shown, before its first content could appear.
TEST(MainWindowPage, IsLaidOutAtTheWindowsSizeBeforeTheWindowIsShown) {
  shell_test::init_gtk();
  App& app = App::instance();
  app.init("com.sorvane.desktop", "Sorvane", "0.9.0");
  WindowConfig config;
  config.label = "main";
  config.width = 1040;
  config.height = 700;
  config.visible = false;
  config.size_while_hidden = true;
  auto created = app.create_window(config);
  ASSERT_TRUE(created) << created.error();
  WebKitWebView* view = (*created)->view();

  ASSERT_TRUE(shell_test::pump_until([&] { return !webkit_web_view_is_loading(view); }, std::chrono::seconds(20)));
  const std::string size = shell_test::page_value(view, "`${innerWidth}x${innerHeight}`");
  EXPECT_FALSE(gtk_widget_get_visible(gtk_widget_get_toplevel(GTK_WIDGET(view))));
  EXPECT_EQ(size, "1040x700");
}

}  // namespace
