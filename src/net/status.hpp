#pragma once
// The standard reason phrases of HTTP status codes, for messages and logs.
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvane::net {

// "Internal Server Error" for 500; empty for a code without a standard phrase.
std::string_view reason_phrase(std::uint16_t status);
// The code and its phrase: "500 Internal Server Error" (the code alone without a phrase).
std::string status_text(std::uint16_t status);

}  // namespace sorvane::net
