#pragma once
// The personal glossary: page commands and the choice of entries that go
// with a translation request.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "history/history.hpp"
#include "pipeline/prompt_types.hpp"

namespace sorvane::settings {
class SettingsStore;
}
namespace sorvane::team_glossary {
class TeamGlossaryCache;
}

namespace sorvane::history {

// Command `glossary_list`.
std::expected<Json, std::string> glossary_list(History& history);
// The answer of `glossary_list` for one snapshot of the personal glossary.
Json glossary_json(const History::GlossarySnapshot& snapshot);
// Command `glossary_add`: the entry's id.
std::expected<Json, std::string> glossary_add(History& history, const settings::SettingsStore& settings,
                                              std::string_view ja, std::string_view vi, std::string_view note,
                                              TermKind kind);
// Command `glossary_update`: null.
std::expected<Json, std::string> glossary_update(History& history, const settings::SettingsStore& settings,
                                                 std::int64_t id, std::string_view ja, std::string_view vi,
                                                 std::string_view note);
// Command `glossary_delete`: null.
std::expected<Json, std::string> glossary_delete(History& history, std::int64_t id);

// The entries chosen for one request.
struct GlossaryChoice {
  std::vector<std::pair<std::string, std::string>> terms;  // (Japanese, Vietnamese)
  std::vector<prompt::Person> people;
};

// Terms that occur in `text` and people that occur in the text, the
// conversation name or the thread; personal entries first (newest first),
// then the team file's. Never fails.
GlossaryChoice glossary_for(const settings::SettingsStore& settings, team_glossary::TeamGlossaryCache& team,
                            History& history, std::string_view text, std::span<const prompt::ThreadMessage> thread,
                            std::string_view conversation);

}  // namespace sorvane::history
