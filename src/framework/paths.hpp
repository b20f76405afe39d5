#pragma once
// Per-user directories of the application, derived from its identifier.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::framework::paths {

// $XDG_CONFIG_HOME (or ~/.config) / identifier
std::expected<std::filesystem::path, std::string> config_dir(std::string_view identifier);
// $XDG_DATA_HOME (or ~/.local/share) / identifier; the local data directory is the same on Linux.
std::expected<std::filesystem::path, std::string> data_dir(std::string_view identifier);
std::expected<std::filesystem::path, std::string> local_data_dir(std::string_view identifier);
// data directory / "logs"
std::expected<std::filesystem::path, std::string> log_dir(std::string_view identifier);
// The user's data directory itself ($XDG_DATA_HOME or ~/.local/share).
std::expected<std::filesystem::path, std::string> user_data_home();
std::expected<std::filesystem::path, std::string> home_dir();
// Files shipped beside the program, fixed by the executable's own path:
// "../lib/sorvane" for an executable installed in a "bin" folder, "resources"
// beside any other (a build tree). Absent when the executable cannot be found.
std::optional<std::filesystem::path> resource_dir();
std::filesystem::path resource_dir_for(const std::filesystem::path& executable);

}  // namespace sorvane::framework::paths
