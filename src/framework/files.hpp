#pragma once
// Files are written whole: a temporary file beside the target, fsync, rename.
// The user's files are private: folders 0700 and files 0600, whatever the umask.
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sorvane::framework::files {

constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kPrivateFile = 0600;

// Writes `content` to `path` whole: a temporary file beside it (the name with
// `tmp_suffix` added, or a random suffix when empty), fsync, rename over it.
// The file is created 0600 whatever the umask. When `path` is a symbolic link
// the file it points to is replaced (the temporary file goes beside that
// file), so the link stays a link. Errors are the system's text.
std::expected<void, std::string> write_whole(const std::filesystem::path& path, std::string_view content,
                                             std::string_view tmp_suffix = {});

// Reads a file (opened close-on-exec, so no program started meanwhile holds
// it): the whole of it, at most its first `limit` bytes, or at most its last
// `count` bytes. Errors are the system's text (a missing file, a folder...).
std::expected<std::string, std::string> read_all(const std::filesystem::path& path);
std::expected<std::string, std::string> read_head(const std::filesystem::path& path, std::size_t limit);
std::expected<std::string, std::string> read_tail(const std::filesystem::path& path, std::size_t count);

// Creates `dir` and its missing ancestors, each new folder 0700 whatever the
// umask. `dir` itself, when it already exists, is the caller's own folder
// (under the application's data or configuration folder) and is tightened to
// 0700 if it is a real folder of this user; existing ancestors are left alone.
std::expected<void, std::string> private_dir(const std::filesystem::path& dir);
// The same with another mode for `dir` itself (missing ancestors are still
// 0700): an existing real folder of this user loses the bits `mode` lacks.
// For folders shared with other programs, such as the autostart folder (0755).
std::expected<void, std::string> dir_with_mode(const std::filesystem::path& dir, mode_t mode);

// Opens (creating it 0600 whatever the umask) a file for appending or
// writing; the descriptor or the system's text. For files written in place,
// such as databases and logs.
std::expected<int, std::string> open_private(const std::filesystem::path& path, int flags);

// Sets an open file to 0600 (files created by a library, such as a log file).
void make_private(int fd);

// Where a write to `path` lands: `path` itself, or the file a symbolic link
// (or a chain of them) points to.
std::filesystem::path write_target(const std::filesystem::path& path);

}  // namespace sorvane::framework::files
