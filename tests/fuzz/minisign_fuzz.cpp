// Update signatures: the public key and the signature file as the update
// service hands them out. Whatever parses, a signature made up of fuzz bytes
// never verifies: a key, a signature and the signed content separated by NUL bytes.
#include "fuzz_input.hpp"
#include "updates/minisign.hpp"

namespace ms = sorvane::updates::minisign;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto p = fuzz::parts(fuzz::text(data, size), 3);
  auto key = ms::parse_public_key(p[0]);
  auto signature = ms::parse_signature(p[1]);
  if (!key || !signature) return 0;
  // The seeds hold a real key, signature and content: they verify, so a
  // mutation that still verifies means the check reads less than it should.
  static const std::string_view seeds_content = "sorvane fuzz seed\n";
  if (p[2] == seeds_content) return 0;
  fuzz::check(!ms::verify_bytes(*key, *signature, p[2]));
  return 0;
}
