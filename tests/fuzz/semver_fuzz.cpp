// Semantic versions from the update service: what reads is written back the
// same, and the order is a total order (antisymmetric, reflexive equality).
#include <tuple>

#include "fuzz_input.hpp"
#include "updates/semver.hpp"

namespace up = sorvane::updates;

namespace {
bool same(const up::Version& a, const up::Version& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre && a.build == b.build;
}
int sign(int v) { return (v > 0) - (v < 0); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto texts = fuzz::parts(fuzz::text(data, size), 3);
  std::vector<up::Version> read;
  for (auto t : texts) {
    auto v = up::parse_version(t);
    if (!v) continue;
    auto again = up::parse_version(v->text());
    fuzz::check(again && same(*again, *v));
    fuzz::check(up::compare(*v, *v) == 0);
    read.push_back(*v);
  }
  for (const auto& a : read) {
    for (const auto& b : read) fuzz::check(sign(up::compare(a, b)) == -sign(up::compare(b, a)));
  }
  if (read.size() == 3) {
    // Transitive: a <= b and b <= c give a <= c.
    const auto& [a, b, c] = std::tie(read[0], read[1], read[2]);
    if (up::compare(a, b) <= 0 && up::compare(b, c) <= 0) fuzz::check(up::compare(a, c) <= 0);
  }
  return 0;
}
