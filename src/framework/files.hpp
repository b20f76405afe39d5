#pragma once
// Files are written whole: a temporary file beside the target, fsync, rename.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sorvane::framework::files {

std::expected<void, std::string> write_whole(const std::filesystem::path& path, std::string_view content);

std::expected<std::string, std::string> read_all(const std::filesystem::path& path);

}  // namespace sorvane::framework::files
