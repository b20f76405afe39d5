#include "accounts/opened_page.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/files.hpp"
#include "platform/linux/program_path.hpp"

namespace sorvane::accounts::opened_page {
namespace {

constexpr std::size_t kMaxAddress = 8192;

std::string_view after_scheme(std::string_view address) {
  for (std::string_view scheme : {"https://", "http://"}) {
    if (address.starts_with(scheme)) return address.substr(scheme.size());
  }
  return {};
}

// Writes the address beside the file and moves it in place, so a reader sees all of it or none.
bool keep(const char* file, std::string_view address) {
  const std::string part = std::string(file) + ".part";
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < address.size()) {
    const ssize_t n = ::write(fd, address.data() + done, address.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool written = ::close(fd) == 0 && done == address.size();
  return written && ::rename(part.c_str(), file) == 0;
}

}  // namespace

bool openable(std::string_view address) {
  if (address.size() > kMaxAddress) return false;
  const std::string_view rest = after_scheme(address);
  if (rest.empty() || rest.front() == '/') return false;
  for (unsigned char c : address) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string host_of(std::string_view address) {
  std::string_view rest = after_scheme(address);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(rest);
}

std::optional<int> from_browser_call(int argc, char** argv) {
  const char* file = std::getenv(kFileVar);
  if (!file || file[0] != '/' || argc != 2) return std::nullopt;
  const std::string address = argv[1];
  if (openable(address) && !keep(file, address)) {
    std::fprintf(stderr, "sorvane: could not keep the sign-in page: %s\n", std::strerror(errno));
  }
  // The page opens as it would have without us: the user's BROWSER back, our marks gone.
  if (const char* user = std::getenv(kUserBrowserVar)) {
    ::setenv("BROWSER", user, 1);
  } else {
    ::unsetenv("BROWSER");
  }
  ::unsetenv(kUserBrowserVar);
  ::unsetenv(kFileVar);
  // Found the way every program we start is: never through an empty or relative PATH entry.
  const char* path = std::getenv("PATH");
  const auto program = platform::linux::desktop::resolve("xdg-open", path ? std::optional<std::string>(path) : std::nullopt);
  if (program) ::execl(program->c_str(), "xdg-open", address.c_str(), static_cast<char*>(nullptr));
  std::fprintf(stderr, "sorvane: could not start xdg-open: %s\n", std::strerror(program ? errno : program.error()));
  return 127;
}

std::optional<std::string> read(const std::filesystem::path& file) {
  // A missing or unreadable file holds no address.
  const std::string address = framework::files::read_head(file, kMaxAddress + 1).value_or("");
  if (!openable(address)) return std::nullopt;
  return address;
}

}  // namespace sorvane::accounts::opened_page
