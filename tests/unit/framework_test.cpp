#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/call.hpp"
#include "app/dispatcher.hpp"
#include "framework/acl.hpp"
#include "framework/app.hpp"
#include "framework/gpu.hpp"

namespace acl = sorvane::framework::acl;
using sorvane::framework::is_app_origin;

TEST(Acl, TableHoldsTheGrantedCommands) {
  EXPECT_EQ(acl::allowed().size(), 96u);
  for (std::string_view window : acl::kWindows) {
    for (const char* cmd : {"plugin:window|start_dragging", "plugin:window|hide", "plugin:dialog|open",
                            "plugin:event|listen", "plugin:event|emit", "plugin:app|version"}) {
      EXPECT_EQ(acl::check(cmd, window), std::nullopt) << cmd << " from " << window;
    }
    // The program's own commands pass from every window.
    EXPECT_EQ(acl::check("translate", window), std::nullopt);
  }
}

TEST(Acl, RefusesEverythingElse) {
  struct Case {
    const char* command;
    const char* window;
    bool own_page;
  };
  const Case cases[] = {
      {"plugin:window|show", "main", true},         {"plugin:window|set_size", "popup", true},
      {"plugin:window|close", "quickbar", true},     {"plugin:dialog|message", "main", true},
      {"plugin:dialog|save", "main", true},          {"plugin:notification|notify", "main", true},
      {"plugin:updater|check", "main", true},        {"plugin:autostart|enable", "main", true},
      {"plugin:global-shortcut|register", "main", true}, {"plugin:log|log", "subtitles", true},
      {"plugin:window|hide", "other", true},         {"plugin:window|hide", "main", false},
      {"translate", "main", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acl::check(c.command, c.window, c.own_page), std::string("Command ") + c.command + " not allowed by ACL")
        << c.command << " from " << c.window;
  }
}

TEST(Origin, OnlyTheApplicationsOwnPages) {
  EXPECT_TRUE(is_app_origin("sorvane://localhost/index.html"));
  EXPECT_TRUE(is_app_origin("sorvane://localhost"));
  EXPECT_TRUE(is_app_origin("sorvane://localhost/?x=1"));
  for (const char* uri : {"sorvane://localhost.evil.com/", "sorvane://other/", "data:text/html,x", "about:blank",
                          "http://localhost/", "file:///index.html", "SORVANE://localhost/"}) {
    EXPECT_FALSE(is_app_origin(uri)) << uri;
  }
}

TEST(Dispatcher, KnowsTheEightyEightCommandsOnce) {
  std::set<std::string_view> names;
  size_t tasks = 0;
  for (const auto& c : sorvane::app::commands()) {
    if (c.name.starts_with("__test")) continue;
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    tasks += c.runs_on == sorvane::app::RunsOn::Task;
  }
  EXPECT_EQ(names.size(), 88u);
  EXPECT_EQ(tasks, 32u);  // the key commands (ai_choices, ai_keys_status, ai_key_set) wait for the secret store off the main thread
}

TEST(Dispatcher, ArgumentErrorTexts) {
  using sorvane::framework::Invocation;
  Invocation inv;
  inv.command = "cancel_translation";
  inv.args = {{"requestId", "7"}, {"flag", 3}, {"n", -1}, {"big", 18446744073709551615ull}, {"nothing", nullptr}};
  sorvane::app::Call call(sorvane::framework::App::instance(), inv);
  EXPECT_EQ(call.arg<std::uint64_t>("missing").error(), "command cancel_translation missing required key missing");
  EXPECT_EQ(call.arg<std::uint64_t>("requestId").error(),
            "invalid args `requestId` for command `cancel_translation`: invalid type: string \"7\", expected u64");
  EXPECT_EQ(call.arg<bool>("flag").error(),
            "invalid args `flag` for command `cancel_translation`: invalid type: integer `3`, expected a boolean");
  EXPECT_FALSE(call.arg<std::uint64_t>("n").has_value());
  EXPECT_FALSE(call.arg<std::int64_t>("big").has_value()) << "a value above the i64 range must not wrap";
  EXPECT_EQ(call.arg<std::int64_t>("n").value(), -1);
  // A present null is a value: of the wrong type for a text, accepted where any JSON is.
  EXPECT_EQ(call.arg<std::string>("nothing").error(),
            "invalid args `nothing` for command `cancel_translation`: invalid type: null, expected a string");
  EXPECT_TRUE(call.arg<sorvane::app::Json>("nothing").value().is_null());
  EXPECT_EQ(call.opt<std::string>("missing").value(), std::nullopt);
  struct Unregistered {};
  EXPECT_EQ(call.state<Unregistered>("history").error(),
            "state not managed for field `history` on command `cancel_translation`. You must call `.manage()` before "
            "using this command");
}

TEST(Bridge, ALibraryExceptionBecomesTheInvalidArgumentsText) {
  using sorvane::framework::failure_text;
  try {
    (void)sorvane::framework::Json(0).get<std::string>();
    FAIL() << "the reader must throw";
  } catch (const std::exception& e) {
    EXPECT_EQ(failure_text("plugin:dialog|open", e),
              "invalid args for command `plugin:dialog|open`: type must be string, but is number");
    EXPECT_EQ(failure_text("", e), "invalid message: type must be string, but is number");
  }
  EXPECT_EQ(failure_text("data_backup", std::runtime_error("disk full")), "command `data_backup` failed: disk full");
}

// The GPU check reads render nodes the way sysfs shows them: renderD<N> with a
// device/driver link to the kernel driver, and the node itself under /dev/dri.
TEST(Gpu, OnlyARenderNodeOfAHardwareDriverThatCanBeOpenedCounts) {
  namespace fs = std::filesystem;
  struct Node {
    std::string name, driver;
    bool device = true;
  };
  struct Case {
    const char* what;
    std::vector<Node> nodes;
    bool gpu;
  };
  const Case cases[] = {
      {"no DRM at all", {}, false},
      {"a display-only card", {{"card0", "simpledrm"}}, false},
      {"a hardware render node", {{"card0", "i915"}, {"renderD128", "i915"}}, true},
      {"a virtual GEM node only", {{"renderD128", "vgem"}}, false},
      {"a virtual KMS node only", {{"renderD128", "vkms"}}, false},
      {"a virtual node beside a real one", {{"renderD128", "vgem"}, {"renderD129", "amdgpu"}}, true},
      {"a node whose device file is missing", {{"renderD128", "amdgpu", false}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = fs::temp_directory_path() / ("sorvane-gpu-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "class");
    fs::create_directories(root / "dev");
    for (const Node& n : c.nodes) {
      fs::create_directories(root / "drivers" / n.driver);
      fs::create_directories(root / "class" / n.name / "device");
      fs::create_directory_symlink(root / "drivers" / n.driver, root / "class" / n.name / "device" / "driver");
      if (n.device) std::ofstream(root / "dev" / n.name).put('\0');
    }
    EXPECT_EQ(sorvane::framework::gpu_available(root / "class", root / "dev"), c.gpu);
    fs::remove_all(root);
  }
  EXPECT_FALSE(sorvane::framework::gpu_available("/nonexistent/drm", "/nonexistent/dri"));
}
