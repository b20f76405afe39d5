#pragma once
// Whether this machine has a GPU the web views can draw with.
#include <filesystem>

namespace sorvane::framework {

// True when a DRM render node of a hardware driver exists (its class entry
// under `drm_class`, e.g. /sys/class/drm/renderD128) and this user may open its
// device under `dev_dri`. Virtual drivers that only stand in for a GPU (vgem,
// vkms) do not count: Mesa would draw on the processor there. Reads a few
// sysfs entries and loads no graphics library.
bool gpu_available(const std::filesystem::path& drm_class = "/sys/class/drm",
                   const std::filesystem::path& dev_dri = "/dev/dri");

}  // namespace sorvane::framework
