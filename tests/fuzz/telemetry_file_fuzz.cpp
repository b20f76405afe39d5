// telemetry.json as found on disk: whatever reads, written back reads again
// the same, and writing that gives the same text.
#include "fuzz_input.hpp"
#include "telemetry/store.hpp"

namespace tm = sorvane::telemetry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto saved = tm::read_saved(fuzz::text(data, size));
  if (!saved) return 0;
  const std::string written = tm::write_saved(*saved);
  auto again = tm::read_saved(written);
  fuzz::check(again && *again == *saved);
  fuzz::check(tm::write_saved(*again) == written);
  return 0;
}
