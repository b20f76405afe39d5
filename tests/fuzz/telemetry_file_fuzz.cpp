// telemetry.json as found on disk: whatever reads, written back reads again
// the same, and writing that gives the same text.
#include "fuzz_input.hpp"
#include "telemetry/store.hpp"

namespace tl = sorvane::telemetry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto saved = tl::read_saved(fuzz::text(data, size));
  if (!saved) return 0;
  const std::string written = tl::write_saved(*saved);
  auto again = tl::read_saved(written);
  fuzz::check(again && *again == *saved);
  fuzz::check(tl::write_saved(*again) == written);
  return 0;
}
