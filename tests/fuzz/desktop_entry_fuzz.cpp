// Desktop entries of installed programs (any package may ship one) and their
// Exec lines: the program named is one bare, non-empty name.
#include "fuzz_input.hpp"
#include "quickbar/app_names.hpp"
#include "text/utf8.hpp"

namespace qb = sorvane::quickbar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text(data, size);
  auto entry = qb::parse_desktop_entry(input);
  const auto check_program = [](std::string_view exec) {
    auto program = qb::exec_program(exec);
    if (program) fuzz::check(!program->empty() && program->find('/') == std::string::npos);
  };
  check_program(input);
  if (entry && entry->exec) check_program(*entry->exec);
  return 0;
}
