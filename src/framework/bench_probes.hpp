#pragma once
// Benchmark-only probes. They exist in test-hook builds alone and print only
// while SORVANE_BENCH_FIRST_PAINT is set; the start-up benchmarks under bench/
// read their lines from standard output. The program chooses what they watch.
#include <string>

#include "framework/app.hpp"

namespace sorvane::framework::bench {

#ifdef SORVANE_TEST_HOOKS
// Once the window is mapped and its page has loaded, waits for the next drawn
// frame and prints the milliseconds from process start to it
// ("first-paint-ms") and from the window's map to it ("map-to-content-ms",
// how long the window stood without its content); then the page's own
// timeline: its navigation, each file it fetched, its paints and its own
// marks, in milliseconds from process start. Call before the main loop runs.
void report_first_paint(Window& window);

// Prints "LINE MS", the milliseconds from process start, once the page of the
// window `label` listens for `event`.
void report_listening(App& app, std::string label, std::string event, std::string line);

// The main thread's processor time for one bridge call: its handling (with
// the body of a command that runs there) and the handoff of its answer to the
// engine. While SORVANE_BRIDGE_TIMES names a file, each call answered appends
// "COMMAND CALL_US ANSWER_US ANSWER_BYTES" to it; otherwise nothing is timed.
class CallProbe {
 public:
  // Around the call's handling, and around its answer's handoff; either may come first.
  void start();
  void handled(std::string_view message);
  void start_answer();
  void answered(std::size_t bytes);

 private:
  void write();
  bool on_ = false;
  std::string command_;
  long long started_ = 0, started_answer_ = 0, call_ns_ = -1, answer_ns_ = -1;
  std::size_t bytes_ = 0;
};
#endif

}  // namespace sorvane::framework::bench
