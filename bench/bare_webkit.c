/* The floor of the start-up benchmark: the smallest WebKitGTK 4.1 program
 * with the engine settings the application uses — one window of the main
 * window's size, centred, hardware acceleration never, one shared web
 * context, the same renderer choice of the engine on a machine without a
 * render node (the application also keeps GDK from loading GL there; this
 * program, a stock one, leaves GDK as it is) — and
 * a page of one line of text (or the HTML file given as its argument).
 * bench/startup.py starts it beside the application and reads both windows
 * from the screen. */
#include <glob.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

/* Mirrors the application's choice (framework/renderer.cpp): without a GPU
 * render node the engine draws in shared memory and without compositing,
 * and the toolkit loads no GL. */
static void choose_renderer(void) {
  glob_t nodes;
  int found = glob("/dev/dri/renderD*", 0, NULL, &nodes) == 0 && nodes.gl_pathc > 0;
  globfree(&nodes);
  if (found || getenv("SORVANE_BENCH_BARE_DEFAULT_RENDERER")) return;
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  setenv("GDK_GL", "disable", 0);
}

/* With SORVANE_BENCH_FIRST_PAINT set, the start-up marks the application
 * prints too: milliseconds from process start to GTK being ready and to the
 * load being started, and the page's own timeline once it has drawn, so that
 * the benchmark can set the two start-ups side by side. */
static double process_age_ms(void) {
  FILE* f = fopen("/proc/self/stat", "r");
  unsigned long long ticks = 0;
  if (f) {
    char buf[4096];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    buf[n] = 0;
    fclose(f);
    const char* p = strrchr(buf, ')');
    for (int field = 2; p && field < 22; ++field) p = strchr(p + 1, ' ');
    if (p) ticks = strtoull(p + 1, NULL, 10);
  }
  struct timespec boot;
  clock_gettime(CLOCK_BOOTTIME, &boot);
  return boot.tv_sec * 1000.0 + boot.tv_nsec / 1e6 - ticks * 1000.0 / sysconf(_SC_CLK_TCK);
}

static int marks_on(void) { return getenv("SORVANE_BENCH_FIRST_PAINT") != NULL; }

static void mark(const char* name) {
  if (!marks_on()) return;
  printf("mark %s %.0f\n", name, process_age_ms());
  fflush(stdout);
}

static const char* kTimelineScript =
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
    "const rel = (t) => Math.round(t);"
    "const nav = performance.getEntriesByType('navigation')[0];"
    "return JSON.stringify({origin: performance.timeOrigin, now: rel(performance.now()),"
    " nav: nav ? {responseEnd: rel(nav.responseEnd), domInteractive: rel(nav.domInteractive),"
    " domContentLoaded: rel(nav.domContentLoadedEventEnd), load: rel(nav.loadEventEnd)} : null,"
    " files: [], paints: performance.getEntriesByType('paint').map((e) => [e.name, rel(e.startTime)])});";

static void print_timeline(GObject* source, GAsyncResult* result, gpointer data) {
  (void)data;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, NULL);
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    printf("process-start-epoch-ms %.1f\npage-timeline %s\n",
           now.tv_sec * 1000.0 + now.tv_nsec / 1e6 - process_age_ms(), text);
    fflush(stdout);
    g_free(text);
  }
  if (value) g_object_unref(value);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED || !marks_on()) return;
  mark("load-finished");
  webkit_web_view_call_async_javascript_function(view, kTimelineScript, -1, NULL, NULL, NULL, NULL, print_timeline,
                                                 NULL);
}

int main(int argc, char** argv) {
  choose_renderer();
  gtk_init(&argc, &argv);
  mark("gtk-ready");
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
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  mark("load-start");
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page ? page : "<p>Một dòng chữ — 一行の文字</p>", "about:blank");
  g_free(page);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
