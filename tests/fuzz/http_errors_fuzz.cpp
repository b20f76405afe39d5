// Failed answers of the HTTP APIs and the cloud: any status and body give an
// error kind and a message a person can be shown (valid UTF-8, not empty).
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
    fuzz::check(!failure.message.empty() && sorvane::text::is_valid_utf8(failure.message));
  }
  if (auto type = ha::error_type(body)) fuzz::check(ha::parse_json(body).has_value());
  return 0;
}
