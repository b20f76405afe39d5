#pragma once
// The machine identifier files.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::platform::linux::machine {

// The trimmed content of the first file that can be read and is not blank.
std::optional<std::string> first_id(const std::vector<std::filesystem::path>& paths);

}  // namespace sorvane::platform::linux::machine
