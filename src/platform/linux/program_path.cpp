#include "platform/linux/program_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace sorvane::platform::linux::desktop {

std::expected<std::string, int> resolve(const std::filesystem::path& program, const std::optional<std::string>& path_value) {
  const std::string name = program.string();
  if (name.empty()) return std::unexpected(ENOENT);
  if (name.find('/') != std::string::npos) return name;
  const std::string path = path_value.value_or("/bin:/usr/bin");
  bool denied = false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view dir = std::string_view(path).substr(start, end - start);
    start = end + 1;
    // An empty or relative entry names the current folder or one below it:
    // whoever can put a file there would choose the program.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate(dir);
    candidate += '/';
    candidate += name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      denied = true;
    }
  }
  return std::unexpected(denied ? EACCES : ENOENT);
}

}  // namespace sorvane::platform::linux::desktop
