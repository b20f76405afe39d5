#include "app/context.hpp"

#include <cstdio>
#include <stdexcept>

#include "framework/bundle.hpp"
#include "framework/identity.hpp"

namespace sorvane::app {

Context inner() {
  Context c;
  c.product_name = std::string(identity::kProductName);
  c.version = std::string(identity::kVersion);
  if (std::sscanf(c.version.c_str(), "%d.%d.%d", &c.version_major, &c.version_minor, &c.version_patch) != 3) {
    throw std::runtime_error("the version " + c.version + " is not a semantic version");
  }
  c.identifier = std::string(identity::kIdentifier);
  if (framework::bundle::files().empty()) throw std::runtime_error("the page bundle is empty");

  auto& w = c.main_window;
  w.label = "main";
  w.url = "index.html";
  w.title = "Sorvane";
  w.width = 1040;
  w.height = 700;
  w.min_width = 800;
  w.min_height = 560;
  w.center = true;
  w.visible = false;
  w.resizable = true;
  w.decorations = true;
  w.focus = true;
  // The window's shell draws an empty frame first and the page inside it once
  // the page's module has loaded: the frame alone is no content.
  w.content_depth = 2;
  w.size_while_hidden = true;
  return c;
}

}  // namespace sorvane::app
