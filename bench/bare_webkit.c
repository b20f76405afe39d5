/* The floor of the start-up benchmark: the smallest WebKitGTK 4.1 program
 * with the engine settings the application uses — one window of the main
 * window's size, centred, hardware acceleration never, one shared web
 * context, the same renderer choice on a machine without a render node — and
 * a page of one line of text (or the HTML file given as its argument).
 * bench/startup.py starts it beside the application and reads both windows
 * from the screen. */
#include <glob.h>
#include <stdlib.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

/* Mirrors the application's choice (framework/renderer.cpp): without a GPU
 * render node the engine draws in shared memory and without compositing. */
static void choose_renderer(void) {
  glob_t nodes;
  int found = glob("/dev/dri/renderD*", 0, NULL, &nodes) == 0 && nodes.gl_pathc > 0;
  globfree(&nodes);
  if (found || getenv("SORVANE_BENCH_BARE_DEFAULT_RENDERER")) return;
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

int main(int argc, char** argv) {
  choose_renderer();
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, NULL));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1040, 700);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gchar* page = NULL;
  if (argc > 1 && !g_file_get_contents(argv[1], &page, NULL, NULL)) return 1;
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page ? page : "<p>Một dòng chữ — 一行の文字</p>", "about:blank");
  g_free(page);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
