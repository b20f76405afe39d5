#include "platform/linux/app_dirs.hpp"

#include <cstdlib>
#include <string_view>

#include "text/utf8.hpp"

namespace sorvane::platform::linux::desktop {
namespace fs = std::filesystem;

std::vector<fs::path> application_dirs() {
  std::vector<fs::path> dirs;
  const char* home = std::getenv("HOME");
  if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home && *data_home) {
    dirs.push_back(fs::path(data_home) / "applications");
  } else if (home) {
    dirs.push_back(fs::path(home) / ".local/share" / "applications");
  }
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view list = "/usr/local/share:/usr/share";
  if (data_dirs && *data_dirs && text::is_valid_utf8(data_dirs)) list = data_dirs;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) dirs.push_back(fs::path(list.substr(start, end - start)) / "applications");
    start = end + 1;
  }
  dirs.push_back(fs::path("/var/lib/snapd/desktop") / "applications");
  dirs.push_back(fs::path("/var/lib/flatpak/exports/share") / "applications");
  if (home) dirs.push_back(fs::path(home) / ".local/share/flatpak/exports/share" / "applications");
  return dirs;
}

}  // namespace sorvane::platform::linux::desktop
