#pragma once
// Where the desktop's application entries (".desktop" files) live.
#include <filesystem>
#include <vector>

namespace sorvane::platform::linux::desktop {

// The folders in which desktop entry files are looked up, in order: the
// user's data folder, each XDG_DATA_DIRS folder, then Snap's and Flatpak's
// exported entries.
std::vector<std::filesystem::path> application_dirs();

}  // namespace sorvane::platform::linux::desktop
