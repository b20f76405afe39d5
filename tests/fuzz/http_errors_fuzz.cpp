// Failed answers of the HTTP APIs and the cloud: any status and body give an
// error kind and a message; a body that is not JSON gives its first 300
// characters, invalid UTF-8 replaced.
#include "fuzz_input.hpp"
#include "provider/http_api/errors.hpp"
#include "text/utf8.hpp"

namespace ha = sorvane::provider::http_api;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // Two bytes of status (400 to 655), the rest is the body.
  const auto status = static_cast<std::uint16_t>(400 + ((data[0] << 8 | data[1]) % 256));
  const auto body = fuzz::text(data + 2, size - 2);
  for (const ha::Api api : ha::kApis) {
    const auto failure = ha::classify(api, status, body);
    if (status != 404 && !ha::parse_json(body)) {
      fuzz::check(sorvane::text::sanitize_utf8(body).starts_with(failure.message) &&
                  sorvane::text::char_count(failure.message) <= 300);
    }
  }
  if (auto type = ha::error_type(body)) fuzz::check(ha::parse_json(body).has_value());
  return 0;
}
