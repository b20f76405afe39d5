#pragma once
// The application context: identity, the configuration of the one window the
// framework creates by itself, and the page bundle. Fixed at build time.
#include <string>

#include "framework/app.hpp"

namespace sorvane::app {

struct Context {
  std::string product_name;
  std::string version;
  int version_major = 0, version_minor = 0, version_patch = 0;
  std::string identifier;
  framework::WindowConfig main_window;
};

// Builds the generated context (`run::inner`).
Context inner();

}  // namespace sorvane::app
