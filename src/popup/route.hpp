#pragma once
// The direction of a translation chosen from the captured text, and the
// conversation and thread of the history the text belongs to.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "history/lang.hpp"
#include "pipeline/context.hpp"
#include "popup/values.hpp"

namespace sorvane::history {
class History;
}

namespace sorvane::popup {

// At least one Japanese character, and no fewer of them than Latin words.
bool is_mostly_japanese(std::string_view text);
// No Japanese or accented Latin letter, and at least one word in three is an English stop word.
bool is_english(std::string_view text);

// `in_message_box`: the focus probe's verdict; anything but false counts as in the box.
std::pair<Direction, Origin> route(Action action, std::string_view text, lang::Lang language,
                                   std::optional<bool> in_message_box);

// Files the conversation of `context` and guesses the thread of `text`:
// (conversation id, thread id); none when the conversation could not be filed.
std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>> detect_thread(
    history::History& history, const context::Context& context, std::string_view text, lang::Lang language);

}  // namespace sorvane::popup
