#include "platform/linux/machine.hpp"

#include "framework/files.hpp"
#include "text/utf8.hpp"

namespace sorvane::platform::linux::machine {

std::optional<std::string> first_id(const std::vector<std::filesystem::path>& paths) {
  for (const auto& path : paths) {
    auto content = framework::files::read_all(path);
    if (!content || !text::is_valid_utf8(*content)) continue;
    const std::string_view trimmed = text::trim(*content);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace sorvane::platform::linux::machine
