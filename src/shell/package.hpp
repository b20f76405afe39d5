#pragma once
// Whether the application runs as an operating-system store package, and
// where the command-line tools work. On Linux the application is never
// packaged that way, so the store-package paths answer "not packaged".
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sorvane::package {

// The four states of a store package's startup task, in this order.
enum class StartupState { Enabled, Disabled, DisabledByUser, DisabledByPolicy };

// Decides once whether the process runs from a store package (never on Linux).
bool detect_packaged();

// The value of `detect_packaged`, computed on first use and fixed afterwards.
bool is_packaged();

// The working folder of a command-line tool. Not packaged, that is the given folder.
std::filesystem::path tool_folder(std::string_view name, std::filesystem::path folder);

// The store package's startup task: its state, and a change of it.
std::expected<StartupState, std::string> startup_state();
std::expected<StartupState, std::string> set_startup(bool enabled);

}  // namespace sorvane::package
