#include "app/launch.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "accounts/opened_page.hpp"
#include "framework/identity.hpp"
#include "framework/single_instance.hpp"
#include "hotkeys/request.hpp"

namespace sorvane::app {
namespace {

// Where the application library sits for an executable (the real file,
// symlinks resolved): beside it, or in ../lib/sorvane when it is installed in a
// "bin" folder (where its resources are too).
std::filesystem::path library_for(const std::filesystem::path& executable) {
  const auto dir = executable.parent_path();
  if (dir.filename() == "bin") return dir.parent_path() / "lib" / "sorvane" / kAppLibrary;
  return dir / kAppLibrary;
}

// Loads the application library and runs it.
int run_application(int argc, char** argv) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "error while loading Sorvane: cannot find the running executable: %s\n", ec.message().c_str());
    return 1;
  }
  const auto library = library_for(exe);
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!handle) {
    std::fprintf(stderr, "error while loading Sorvane: %s\n", dlerror());
    return 1;
  }
  auto entry = reinterpret_cast<AppEntry>(dlsym(handle, kAppEntry));
  if (!entry) {
    std::fprintf(stderr, "error while loading Sorvane: %s has no entry point\n", library.c_str());
    return 1;
  }
  return entry(argc, argv);
}

}  // namespace

int launch(int argc, char** argv) {
  // Called by a tool's sign-in in place of the browser.
  if (auto status = accounts::opened_page::from_browser_call(argc, argv)) return *status;
  const std::vector<std::string> args(argv, argv + argc);
  // A subtitle-bar child never forwards. A hotkey launch is handed to the
  // running instance when one answers; otherwise this process becomes the
  // application (which owns the instance name, or forwards when another
  // launch won the race).
  const bool bar = std::ranges::find(args, "--subtitles-bar") != args.end();
  if (!bar && hotkeys::from_args(args) && framework::single_instance::forward_to_running(identity::kIdentifier, args)) {
    return 0;
  }
  return run_application(argc, argv);
}

}  // namespace sorvane::app
