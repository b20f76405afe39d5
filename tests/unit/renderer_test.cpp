#include <gtest/gtest.h>

#include <stdlib.h>

#include <optional>
#include <string>

#include "framework/renderer.hpp"
#include "scoped_env.hpp"

namespace renderer = sorvane::framework::renderer;

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = ::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

// The engine draws without a GPU stack only where there is no GPU, and a
// value the user set for either variable is kept.
TEST(Renderer, SoftwareDrawingOnlyWithoutAGpu) {
  struct Case {
    const char* what;
    bool gpu;
    const char* user_dmabuf;
    const char* dmabuf;
    const char* compositing;
    const char* gdk_gl;
  };
  const Case cases[] = {
      {"no GPU (a container, Xvfb)", false, nullptr, "1", "1", "disable"},
      {"a GPU", true, nullptr, nullptr, nullptr, nullptr},
      {"the user's own value stays", false, "0", "0", "1", "disable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sorvane::testing::ScopedEnv scoped{{"WEBKIT_DISABLE_DMABUF_RENDERER", c.user_dmabuf},
                                       {"WEBKIT_DISABLE_COMPOSITING_MODE", nullptr},
                                       {"GDK_GL", nullptr}};
    renderer::choose(c.gpu);
    EXPECT_EQ(env("WEBKIT_DISABLE_DMABUF_RENDERER"), c.dmabuf ? std::optional<std::string>(c.dmabuf) : std::nullopt);
    EXPECT_EQ(env("WEBKIT_DISABLE_COMPOSITING_MODE"),
              c.compositing ? std::optional<std::string>(c.compositing) : std::nullopt);
    EXPECT_EQ(env("GDK_GL"), c.gdk_gl ? std::optional<std::string>(c.gdk_gl) : std::nullopt);
  }
}
