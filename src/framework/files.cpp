#include "framework/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace sorvane::framework::files {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Links are followed at most this many times, as the kernel does.
constexpr int kMaxLinks = 40;

}  // namespace

std::filesystem::path write_target(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  for (int i = 0; i < kMaxLinks; ++i) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(target, ec)) return target;
    auto next = std::filesystem::read_symlink(target, ec);
    if (ec) return target;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

void make_private(int fd) { (void)::fchmod(fd, kPrivateFile); }

std::expected<int, std::string> open_private(const std::filesystem::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC, kPrivateFile);
  if (fd < 0) return std::unexpected(errno_text(errno));
  // The umask may have taken bits from the mode of a new file; an existing
  // file of ours becomes private too.
  make_private(fd);
  return fd;
}

std::expected<void, std::string> write_whole(const std::filesystem::path& path, std::string_view content,
                                             std::string_view tmp_suffix) {
  const std::filesystem::path target = write_target(path);
  auto tmp = target;
  if (tmp_suffix.empty()) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    tmp += ".tmp" + std::to_string(rng() % 1000000);
  } else {
    tmp += std::string(tmp_suffix);
  }
  auto opened = open_private(tmp, O_WRONLY | O_TRUNC | O_NOFOLLOW);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  const auto fail = [&](int err) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(errno_text(err));
  };
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(errno_text(err));
  }
  return {};
}

namespace {

enum class From { Start, End };

// At most `limit` bytes of the file: its first ones, or from the point
// `limit` bytes before its end (the start of a shorter file).
std::expected<std::string, std::string> read_part(const std::filesystem::path& path, std::size_t limit, From from) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  const auto fail = [fd](int err) -> std::expected<std::string, std::string> {
    ::close(fd);
    return std::unexpected(errno_text(err));
  };
  if (from == From::End) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(errno);
    const auto size = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
    if (size > limit && ::lseek(fd, static_cast<off_t>(size - limit), SEEK_SET) < 0) return fail(errno);
  }
  std::string data;
  char buf[16384];
  while (data.size() < limit) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - data.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);  // a directory, for one
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

std::expected<std::string, std::string> read_all(const std::filesystem::path& path) {
  return read_part(path, std::numeric_limits<std::size_t>::max(), From::Start);
}

std::expected<std::string, std::string> read_head(const std::filesystem::path& path, std::size_t limit) {
  return read_part(path, limit, From::Start);
}

std::expected<std::string, std::string> read_tail(const std::filesystem::path& path, std::size_t count) {
  return read_part(path, count, From::End);
}

std::expected<void, std::string> private_dir(const std::filesystem::path& dir) { return dir_with_mode(dir, kPrivateDir); }

std::expected<void, std::string> dir_with_mode(const std::filesystem::path& dir, mode_t mode) {
  if (dir.empty()) return {};
  // The folders that are missing, outermost first.
  std::vector<std::filesystem::path> missing;
  for (auto p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) break;
    if (errno != ENOENT) return std::unexpected(errno_text(errno));
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const mode_t made = *it == dir ? mode : kPrivateDir;
    if (::mkdir(it->c_str(), made) != 0 && errno != EEXIST) {
      return std::unexpected(errno_text(errno));
    }
    // mkdir's mode passes through the umask.
    (void)::chmod(it->c_str(), made);
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
  if (S_ISLNK(st.st_mode)) {
    // A folder the user put somewhere else on purpose: used as it is.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return std::unexpected(errno_text(ENOTDIR));
    }
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(errno_text(ENOTDIR));
  // Only group and other lose rights; the owner's stay as they are.
  const mode_t kept = st.st_mode & (07700 | (mode & 077));
  if (st.st_uid == ::geteuid() && kept != (st.st_mode & 07777)) (void)::chmod(dir.c_str(), kept);
  return {};
}

}  // namespace sorvane::framework::files
