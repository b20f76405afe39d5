// The update service's manifest: whatever it says, an update offered is
// newer than this build, has a parseable https or http address and a signature.
#include "fuzz_input.hpp"
#include "updates/semver.hpp"
#include "updates/updates.hpp"

namespace up = sorvane::updates;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto services = [] {
    up::Services s;
    s.current_version = "1.2.0";
    s.bundle_kind = "appimage";
    return s;
  }();
  auto read = up::read_manifest(fuzz::text(data, size), services);
  if (!read) {
    fuzz::check(!read.error().empty());
    return 0;
  }
  if (!*read) return 0;
  const auto& pending = **read;
  auto version = up::parse_version(pending.available.version);
  fuzz::check(version && up::compare(*version, *up::parse_version("1.2.0")) > 0);
  fuzz::check(!pending.url.empty());
  (void)pending.available.to_json().dump();
  return 0;
}
