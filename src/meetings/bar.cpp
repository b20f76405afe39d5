#include "meetings/bar.hpp"

#include <cstdio>

namespace sorvane::subtitles::bar {

int run_bar() {
  std::fputs("Sorvane: the subtitle bar is not available in this build\n", stderr);
  return 1;
}

}  // namespace sorvane::subtitles::bar
