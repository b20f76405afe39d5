#pragma once
// Page command bodies of the history store, in one place for the dispatcher.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>

#include "history/data.hpp"
#include "history/glossary.hpp"
#include "history/history.hpp"
#include "history/writing.hpp"

namespace sorvane::history {

// Command `conversation_keigo_set`: null. `generation`: the history the id
// belongs to (see History::generation); no id: the conversation could not be filed.
std::expected<Json, std::string> conversation_keigo_set(History& history, std::optional<std::int64_t> conversation_id,
                                                        prompt::Keigo keigo,
                                                        std::optional<std::uint64_t> generation = std::nullopt);
// Command `conversation_target_set`: null; as above.
std::expected<Json, std::string> conversation_target_set(History& history, std::optional<std::int64_t> conversation_id,
                                                         lang::TextLang source, lang::TextLang target,
                                                         std::optional<std::uint64_t> generation = std::nullopt);

}  // namespace sorvane::history
