#include "framework/gpu.hpp"

#include <unistd.h>

#include <array>
#include <string_view>
#include <system_error>

namespace sorvane::framework {

bool gpu_available(const std::filesystem::path& drm_class, const std::filesystem::path& dev_dri) {
  constexpr std::array<std::string_view, 2> kVirtual = {"vgem", "vkms"};
  std::error_code ec;
  for (std::filesystem::directory_iterator it(drm_class, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("renderD")) continue;
    const auto driver = std::filesystem::read_symlink(it->path() / "device" / "driver", ec);
    if (ec) {
      ec.clear();
      continue;
    }
    const std::string driver_name = driver.filename().string();
    bool virtual_driver = false;
    for (std::string_view v : kVirtual) virtual_driver = virtual_driver || driver_name == v;
    if (virtual_driver) continue;
    if (::access((dev_dri / name).c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

}  // namespace sorvane::framework
