// Display-name lookup of the quick bar: the first lookup scans every desktop
// entry of the application folders (2,000 fixture files here, the match last
// by class), later ones come from the cache. Prints the figures.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quickbar/app_names.hpp"
#include "quickbar/quickbar.hpp"

namespace fs = std::filesystem;
namespace quickbar = sorvane::quickbar;
using Clock = std::chrono::steady_clock;

static double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

int main() {
  const fs::path root = fs::temp_directory_path() / ("quickbar-bench-" + std::to_string(::getpid()));
  const fs::path home = root / "home" / "applications", system = root / "system" / "applications";
  fs::create_directories(home);
  fs::create_directories(system);
  for (int i = 0; i < 2000; ++i) {
    std::ofstream(((i % 2) ? home : system) / ("app-" + std::to_string(i) + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=Application " << i << "\nName[ja]=アプリ " << i
        << "\nComment=A program installed for the benchmark\nExec=env A=1 /usr/bin/app-" << i
        << " %U\nIcon=app\nStartupWMClass=App" << i << "\nCategories=Network;Chat;\n"
        << "[Desktop Action new]\nName=New\nExec=app-" << i << " --new\n";
  }
  const std::vector<fs::path> dirs{home, system};

  std::vector<double> cold;
  for (int run = 0; run < 7; ++run) {
    const auto t = Clock::now();
    const std::string name = quickbar::find_display_name(dirs, std::string("nomatch"), "nomatch");
    cold.push_back(ms_since(t));
    if (name != "nomatch") std::fprintf(stderr, "unexpected name %s\n", name.c_str());
  }
  std::sort(cold.begin(), cold.end());
  std::printf("first name lookup, 2000 desktop files, no match: median %.1f ms, worst %.1f ms\n", cold[cold.size() / 2],
              cold.back());

  // The cache: XDG_DATA_HOME points at the fixture; the second lookup is a map read.
  ::setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root / "system").c_str(), 1);
  quickbar::QuickbarState state;
  auto t = Clock::now();
  const std::string first = state.app_name(0, "app-1999");
  const double first_ms = ms_since(t);
  t = Clock::now();
  for (int i = 0; i < 10000; ++i) (void)state.app_name(0, "app-1999");
  std::printf("app_name(\"app-1999\") = \"%s\": first %.1f ms, cached %.2f us\n", first.c_str(), first_ms,
              ms_since(t) * 1000 / 10000);
  fs::remove_all(root);
  return 0;
}
