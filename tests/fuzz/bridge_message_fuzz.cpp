// Bridge messages as a page (or a script injected into one) could send them.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "framework/bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::map<std::string, std::string, std::less<>> duplicates;
  if (auto parsed = sorvane::framework::parse_message(text, duplicates)) {
    (void)parsed->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return 0;
}
