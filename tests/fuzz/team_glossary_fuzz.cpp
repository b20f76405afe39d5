// Team glossary files: a shared file that anyone on the team can edit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "history/team_glossary.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto file = sorvane::team_glossary::parse(text)) {
    nlohmann::ordered_json j = file->terms;
    (void)j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  return 0;
}
