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
