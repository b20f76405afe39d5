#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "framework/renderer.hpp"
#include "scoped_env.hpp"

namespace fs = std::filesystem;
namespace renderer = sorvane::framework::renderer;

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = ::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

// The engine draws without a GPU stack only where there is no GPU, and a
// value the user set for either variable is kept.
TEST(Renderer, SoftwareDrawingOnlyWithoutARenderNode) {
  struct Case {
    const char* what;
    std::vector<const char*> devices;  // files in the DRM folder
    bool missing;  // no DRM folder at all
    const char* user_dmabuf;
    const char* dmabuf;
    const char* compositing;
  };
  const Case cases[] = {
      {"no DRM folder (a container, Xvfb)", {}, true, nullptr, "1", "1"},
      {"a display card but no render node", {"card0"}, false, nullptr, "1", "1"},
      {"a GPU's render node", {"card0", "renderD128"}, false, nullptr, nullptr, nullptr},
      {"the user's own value stays", {}, true, "0", "0", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dri = fs::path(::testing::TempDir()) / "renderer-dri";
    fs::remove_all(dri);
    if (!c.missing) {
      fs::create_directories(dri);
      for (const char* name : c.devices) std::ofstream(dri / name).put('\n');
    }
    sorvane::testing::ScopedEnv scoped{{"WEBKIT_DISABLE_DMABUF_RENDERER", c.user_dmabuf},
                                       {"WEBKIT_DISABLE_COMPOSITING_MODE", nullptr}};
    renderer::choose(dri);
    EXPECT_EQ(env("WEBKIT_DISABLE_DMABUF_RENDERER"), c.dmabuf ? std::optional<std::string>(c.dmabuf) : std::nullopt);
    EXPECT_EQ(env("WEBKIT_DISABLE_COMPOSITING_MODE"),
              c.compositing ? std::optional<std::string>(c.compositing) : std::nullopt);
  }
}
