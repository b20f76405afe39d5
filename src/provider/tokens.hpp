#pragma once
// Token counts of one answer as the AI reported them.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace sorvane::history {

struct Tokens {
  std::optional<std::uint64_t> input;
  std::optional<std::uint64_t> cached;
  std::optional<std::uint64_t> output;
  bool operator==(const Tokens&) const = default;
};

// {"input", "cached", "output"}, absent counts as null.
inline nlohmann::ordered_json tokens_json(const Tokens& t) {
  nlohmann::ordered_json j;
  j["input"] = t.input ? nlohmann::ordered_json(*t.input) : nlohmann::ordered_json(nullptr);
  j["cached"] = t.cached ? nlohmann::ordered_json(*t.cached) : nlohmann::ordered_json(nullptr);
  j["output"] = t.output ? nlohmann::ordered_json(*t.output) : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace sorvane::history
