#include "framework/paths.hpp"

#include <cstdlib>

namespace sorvane::framework::paths {
namespace {

std::expected<std::filesystem::path, std::string> xdg(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && *v == '/') return std::filesystem::path(v);
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / fallback;
}

}  // namespace

std::expected<std::filesystem::path, std::string> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  return std::unexpected(std::string("could not find the home directory"));
}

std::expected<std::filesystem::path, std::string> user_data_home() { return xdg("XDG_DATA_HOME", ".local/share"); }

std::expected<std::filesystem::path, std::string> config_dir(std::string_view identifier) {
  auto base = xdg("XDG_CONFIG_HOME", ".config");
  if (!base) return base;
  return *base / identifier;
}

std::expected<std::filesystem::path, std::string> data_dir(std::string_view identifier) {
  auto base = user_data_home();
  if (!base) return base;
  return *base / identifier;
}

std::expected<std::filesystem::path, std::string> local_data_dir(std::string_view identifier) {
  return data_dir(identifier);
}

std::expected<std::filesystem::path, std::string> log_dir(std::string_view identifier) {
  auto base = data_dir(identifier);
  if (!base) return base;
  return *base / "logs";
}

}  // namespace sorvane::framework::paths

namespace sorvane::framework::paths {

std::filesystem::path resource_dir_for(const std::filesystem::path& executable) {
  const auto dir = executable.parent_path();
  if (dir.filename() == "bin") return dir.parent_path() / "lib" / "sorvane";
  return dir / "resources";
}

std::optional<std::filesystem::path> resource_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return resource_dir_for(exe);
}

}  // namespace sorvane::framework::paths
