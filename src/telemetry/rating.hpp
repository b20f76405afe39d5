#pragma once
// The store-rating prompt: whether a page should ask for a rating now, and
// opening the store's review page. Only a store package asks, so on Linux
// `rating_due` answers false; the rule itself is kept whole.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "history/history.hpp"
#include "history/lang.hpp"

namespace sorvane::rating {

inline constexpr std::string_view kReviewUri = "appstream://com.sorvane.desktop";

// The record under "storeRating".
struct Asked {
  std::uint32_t times = 0;
  std::int64_t last_ms = 0;
  bool done = false;
  bool operator==(const Asked&) const = default;
};

// An object or an array of at most three (times, lastMs, done); wrong types,
// ranges or anything else give none.
std::optional<Asked> read_asked(const nlohmann::json& value);

// The rule: store package, not done, asked fewer than twice, at least 15
// messages, the first one at least 7 days old, 30 days since the last prompt.
bool due(bool packaged, const nlohmann::json& settings,
         const std::expected<history::Usage, std::string>& usage, std::int64_t now_ms);

// Command "rating_open": the opener's localized error text on failure.
using Opener = std::function<std::expected<void, std::string>(std::string_view uri, lang::Lang language)>;
std::expected<void, std::string> rating_open(lang::Lang language, const Opener& open);

}  // namespace sorvane::rating
