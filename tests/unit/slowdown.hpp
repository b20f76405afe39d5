#pragma once
// Deadlines of the tests that wait on the desktop, real processes or threads,
// for this run: each is what a quiet machine needs, multiplied by
// SORVANE_TEST_SLOWDOWN (default 1), which a run on a slow or loaded machine
// raises. The unit and the desktop tests both use it.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace sorvane::testing {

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

// Waits for `check` to hold (work on threads or in processes of its own), at
// most `limit`, scaled for this run.
inline bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + scaled(limit);
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return check();
}

}  // namespace sorvane::testing
