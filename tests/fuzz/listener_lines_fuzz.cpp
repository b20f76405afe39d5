// The lines the meeting listener writes, and the command lines written to it:
// a command written as a line is one line that reads back as the same object.
#include <nlohmann/json.hpp>

#include "fuzz_input.hpp"
#include "meetings/protocol.hpp"

namespace mt = sorvane::meeting;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text(data, size);
  auto heard = mt::decode(input);
  if (heard) {
    // Decoding is a function of the line alone.
    auto again = mt::decode(input);
    fuzz::check(again && *again == *heard);
    fuzz::check(!mt::kind_name(heard->kind).empty());
  } else {
    fuzz::check(!heard.error().empty());
  }
  auto value = nlohmann::json::parse(input, nullptr, false);
  if (value.is_object()) {
    const std::string line = mt::command_line(value);
    fuzz::check(line.ends_with('\n') && line.find('\n') == line.size() - 1);
    fuzz::check(nlohmann::json::parse(line, nullptr, false) == value);
  }
  return 0;
}
