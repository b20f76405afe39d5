#pragma once
// Helpers of the fuzz targets: the input as text, split into parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The parts of `input` between NUL bytes (the seeds' separator); the last part may be empty.
inline std::vector<std::string_view> parts(std::string_view input, std::size_t most) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < most) {
    const auto nul = input.find('\0');
    if (nul == std::string_view::npos) break;
    out.push_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  out.push_back(input);
  while (out.size() < most) out.emplace_back();
  return out;
}

// Stops the run as a finding: a property of the parser did not hold.
[[noreturn]] inline void fail() { std::abort(); }
inline void check(bool holds) {
  if (!holds) fail();
}

}  // namespace fuzz
