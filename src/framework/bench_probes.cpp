// Benchmark-only probes (see bench_probes.hpp); nothing here is built into a
// release build.
#include "framework/bench_probes.hpp"

#ifdef SORVANE_TEST_HOOKS

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "framework/app_internal.hpp"

namespace sorvane::framework {
namespace {

bool on() {
  static const bool set = std::getenv("SORVANE_BENCH_FIRST_PAINT") != nullptr;
  return set;
}

double monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

double process_age_ms() {
  // Process start from /proc/self/stat (field 22, clock ticks since boot).
  FILE* f = std::fopen("/proc/self/stat", "re");
  unsigned long long ticks = 0;
  if (f) {
    char buf[4096];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    buf[n] = 0;
    std::fclose(f);
    const char* p = std::strrchr(buf, ')');
    for (int field = 2; p && field < 22; ++field) p = std::strchr(p + 1, ' ');
    if (p) ticks = std::strtoull(p + 1, nullptr, 10);
  }
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const double since_boot_ms = boot.tv_sec * 1000.0 + boot.tv_nsec / 1e6;
  return since_boot_ms - ticks * 1000.0 / sysconf(_SC_CLK_TCK);
}

double epoch_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

struct PaintProbe {
  WebKitWebView* view;
  double mapped_ms = 0;
  bool loaded = false;
  bool started = false;
};

constexpr const char* kTimelineScript = R"JS(
const rel = (t) => Math.round(t);
const nav = performance.getEntriesByType("navigation")[0];
return JSON.stringify({
  origin: performance.timeOrigin,
  now: rel(performance.now()),
  nav: nav ? { responseEnd: rel(nav.responseEnd), domInteractive: rel(nav.domInteractive),
               domContentLoaded: rel(nav.domContentLoadedEventEnd), load: rel(nav.loadEventEnd) } : null,
  files: performance.getEntriesByType("resource").map((e) => [e.name.split("/").pop(), rel(e.startTime), rel(e.responseEnd)]),
  paints: performance.getEntriesByType("paint").map((e) => [e.name, rel(e.startTime)]),
  marks: performance.getEntriesByType("mark").map((e) => [e.name, rel(e.startTime)]),
});
)JS";

void print_timeline(WebKitWebView* view) {
  webkit_web_view_call_async_javascript_function(
      view, kTimelineScript, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value && jsc_value_is_string(value)) {
          char* text = jsc_value_to_string(value);
          std::printf("process-start-epoch-ms %.1f\npage-timeline %s\n", epoch_ms() - process_age_ms(), text);
          std::fflush(stdout);
          g_free(text);
        }
        if (value) g_object_unref(value);
      },
      nullptr);
}

void start_paint_probe(PaintProbe* p) {
  if (p->started || !p->loaded || p->mapped_ms == 0) return;
  p->started = true;
  webkit_web_view_call_async_javascript_function(
      p->view, kNextFrameScript, -1,
      nullptr, nullptr, nullptr, nullptr,
      +[](GObject*, GAsyncResult*, gpointer data) {
        auto* p = static_cast<PaintProbe*>(data);
        std::printf("first-paint-ms %.0f\nmap-to-content-ms %.0f\n", process_age_ms(), monotonic_ms() - p->mapped_ms);
        std::fflush(stdout);
        print_timeline(p->view);
      },
      p);
}

}  // namespace

void App::bench_mark(std::string_view name) {
  if (!on()) return;
  std::printf("mark %.*s %.0f\n", static_cast<int>(name.size()), name.data(), process_age_ms());
  std::fflush(stdout);
}

void bench::report_first_paint(Window& window) {
  if (!on()) return;
  auto* probe = new PaintProbe{window.view()};  // lives as long as the process
  g_signal_connect(window.gtk(), "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* p = static_cast<PaintProbe*>(data);
                     if (p->mapped_ms == 0) p->mapped_ms = monotonic_ms();
                     start_paint_probe(p);
                     return FALSE;
                   }),
                   probe);
  g_signal_connect(window.view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     auto* p = static_cast<PaintProbe*>(data);
                     p->loaded = true;
                     start_paint_probe(p);
                   }),
                   probe);
}

void bench::report_listening(App& app, std::string label, std::string event, std::string line) {
  if (!on()) return;
  app.set_listen_observer([label = std::move(label), event = std::move(event), line = std::move(line),
                           done = false](const std::string& window, const std::string& name) mutable {
    if (done || window != label || name != event) return;
    done = true;
    std::printf("%s %.0f\n", line.c_str(), process_age_ms());
    std::fflush(stdout);
  });
}

namespace {

long long thread_cpu_ns() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

std::FILE* bridge_times() {
  static std::FILE* file = [] {
    const char* path = std::getenv("SORVANE_BRIDGE_TIMES");
    return path && *path ? std::fopen(path, "ae") : nullptr;
  }();
  return file;
}

}  // namespace

void bench::CallProbe::start() {
  on_ = bridge_times() != nullptr;
  if (on_) started_ = thread_cpu_ns();
}

void bench::CallProbe::handled(std::string_view message) {
  if (!on_) return;
  // An answer given while the call was handled is counted as the answer's alone.
  call_ns_ = thread_cpu_ns() - started_ - std::max(answer_ns_, 0LL);
  auto parsed = nlohmann::json::parse(message, nullptr, false);
  if (parsed.is_object() && parsed.contains("cmd") && parsed["cmd"].is_string()) command_ = parsed["cmd"];
  write();
}

void bench::CallProbe::start_answer() {
  if (on_) started_answer_ = thread_cpu_ns();
}

void bench::CallProbe::answered(std::size_t bytes) {
  if (!on_) return;
  answer_ns_ = thread_cpu_ns() - started_answer_;
  bytes_ = bytes;
  write();
}

void bench::CallProbe::write() {
  if (call_ns_ < 0 || answer_ns_ < 0) return;
  std::fprintf(bridge_times(), "%s %lld %lld %zu\n", command_.empty() ? "?" : command_.c_str(), call_ns_ / 1000,
               answer_ns_ / 1000, bytes_);
  std::fflush(bridge_times());
}

}  // namespace sorvane::framework

#endif
