#include "app/run.hpp"

#include <cstdio>

namespace sorvane {

int run(int, char**) {
  std::puts("Sorvane");
  return 0;
}

}  // namespace sorvane
