#pragma once
// Writing statistics and writing advice: the page commands.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "history/history.hpp"

namespace sorvane::settings {
class SettingsStore;
}

namespace sorvane::history {

// The start of the statistics window for "days" (absent: all time).
// A window too long to compute counts as all time.
std::int64_t stats_since(std::optional<std::int64_t> days, std::int64_t now);

// Command `writing_stats`: {"languages": [ja, vi]}.
std::expected<Json, std::string> writing_stats(History& history, std::optional<std::int64_t> days);

// Command `writing_advice_get`: the stored advice of a language, or null.
std::expected<Json, std::string> writing_advice_get(History& history, lang::Lang lang);

// What one advice request asks the AI: the problem lines (request text), the
// user's language and the language whose mistakes are analysed.
struct AdviceRequest {
  std::string text;
  lang::Lang user_lang = lang::Lang::Vi;
  lang::Lang advice_lang = lang::Lang::Vi;
};

// Runs one completion over the provider routes: the advice section of the
// answer; nullopt when the routes produced no outcome at all; or the failure
// message of the request.
using AdviceCompletion =
    std::function<std::expected<std::optional<std::string>, std::string>(const AdviceRequest& request)>;

// The problem lines sent to the AI: "kind || wrong || fix", newest first.
std::string advice_lines(const std::vector<review::Issue>& issues);

// Command `writing_advice_make`: asks the AI for advice on the newest
// problems of `lang`, stores it and returns it. Holds no lock while the AI answers.
std::expected<Json, std::string> writing_advice_make(History& history, const settings::SettingsStore& settings,
                                                     lang::Lang lang, const AdviceCompletion& complete);

}  // namespace sorvane::history
