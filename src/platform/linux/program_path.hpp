#pragma once
// Where a program given by name is started from. Every program this
// application starts is found this one way, the launcher's too: it needs
// nothing but the C library.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace sorvane::platform::linux::desktop {

// Where `program` is started from: a path as it is; a bare name looked up in
// the absolute folders of the PATH value (`path_value`, or "/bin:/usr/bin"
// when absent) as the first executable regular file. Empty and relative
// entries, which would mean the current folder, are passed over. The error is
// an errno value (ENOENT, or EACCES when only files that may not be run were found).
std::expected<std::string, int> resolve(const std::filesystem::path& program,
                                        const std::optional<std::string>& path_value);

}  // namespace sorvane::platform::linux::desktop
