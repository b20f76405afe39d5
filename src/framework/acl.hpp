#pragma once
// Which window may call which framework ("plugin:") command.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::framework::acl {

// The four window labels every grant names.
inline constexpr std::string_view kWindows[] = {"main", "popup", "quickbar", "subtitles"};

// All allowed framework commands, full names ("plugin:window|hide"), sorted.
const std::vector<std::string>& allowed();

// Nothing when the call may go on; otherwise the refusal text.
// `own_page` is false for a page that is not one of the application's own.
std::optional<std::string> check(std::string_view command, std::string_view window_label, bool own_page = true);

}  // namespace sorvane::framework::acl
