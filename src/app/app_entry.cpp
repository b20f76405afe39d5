// The entry point of libsorvane-app.so, called by the launcher (app/launch.cpp).
#include "app/run.hpp"

extern "C" __attribute__((visibility("default"))) int sorvane_app_run(int argc, char** argv) {
  return sorvane::run(argc, argv);
}
