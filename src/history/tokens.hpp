#pragma once
// The token counts of one answer: kept apart from the store so the providers
// that report them need nothing else of the history.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace sorvane::history {

// Token counts of one answer as the AI reported them.
struct Tokens {
  std::optional<std::uint64_t> input;
  std::optional<std::uint64_t> cached;
  std::optional<std::uint64_t> output;
  bool operator==(const Tokens&) const = default;
};
// {"input", "cached", "output"} in that order, absent counts as null.
void to_json(nlohmann::ordered_json& j, const Tokens& t);
void to_json(nlohmann::json& j, const Tokens& t);

}  // namespace sorvane::history
