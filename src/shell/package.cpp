#include "shell/package.hpp"

#include <mutex>

namespace sorvane::package {
namespace {
constexpr const char* kNotPackaged = "not packaged";
}

bool detect_packaged() { return false; }

bool is_packaged() {
  static std::once_flag once;
  static bool packaged = false;
  std::call_once(once, [] { packaged = detect_packaged(); });
  return packaged;
}

std::filesystem::path tool_folder(std::string_view, std::filesystem::path folder) { return folder; }

std::expected<StartupState, std::string> startup_state() { return std::unexpected(std::string(kNotPackaged)); }

std::expected<StartupState, std::string> set_startup(bool) { return std::unexpected(std::string(kNotPackaged)); }

}  // namespace sorvane::package
