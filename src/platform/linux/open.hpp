#pragma once
// Opening addresses with the user's default handler, and programs in a
// terminal emulator. Everything blocks the calling thread.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/host.hpp"

namespace sorvane::platform::linux::desktop {

// Opens the URI with the user's default handler ("xdg-open"); the error is
// why "xdg-open" could not be started. The words shown to the user are the
// caller's.
std::expected<void, StartError> open_uri(std::string_view uri);

// True when the URI scheme has a default handler ("xdg-mime query default").
bool protocol_registered(std::string_view scheme);

// Opens the first terminal emulator that starts, running `program`.
std::expected<void, std::string> open_in_terminal(std::string_view title, const std::filesystem::path& program);

// The terminals tried, in order, with the arguments placed before the program ("{title}" is the title).
struct Terminal {
  std::string_view program;
  std::vector<std::string_view> args;
};
const std::vector<Terminal>& terminals();

}  // namespace sorvane::platform::linux::desktop
