#pragma once
// Deadlines of the desktop tests, for this run: each is what a quiet machine
// needs, multiplied by SORVANE_TEST_SLOWDOWN (default 1), which a run on a
// slow or loaded machine raises.
#include <chrono>
#include <cstdlib>

namespace desktop_test {

inline double slowdown() {
  static const double factor = [] {
    const char* v = std::getenv("SORVANE_TEST_SLOWDOWN");
    const double f = v ? std::strtod(v, nullptr) : 1.0;
    return f >= 1.0 ? f : 1.0;
  }();
  return factor;
}

inline std::chrono::milliseconds scaled(std::chrono::milliseconds d) {
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(static_cast<double>(d.count()) * slowdown()));
}

}  // namespace desktop_test
