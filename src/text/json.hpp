#pragma once
// The one reader of JSON that comes from outside the program (page messages,
// the settings file, answers of tools and servers): a document nested deeper
// than any real value needs is refused before a value is built, so no later
// copy, walk or write of it can run out of stack.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace sorvane::text {

// Deepest nesting of arrays and objects accepted (the outermost one counts 1).
inline constexpr int kJsonMaxDepth = 64;

enum class JsonError { Malformed, TooDeep };

// "not valid JSON" / "nested deeper than 64 levels".
std::string json_error_text(JsonError error);

// Sees each parse event before the value is kept, as nlohmann's parser
// callback does (depth, event, value); answering false drops that value.
template <class J>
using JsonEvents = std::function<bool(int depth, nlohmann::json::parse_event_t event, J& parsed)>;

// Parses `text` as one JSON document. Never throws; invalid UTF-8 is malformed.
template <class J>
std::expected<J, JsonError> parse_json(std::string_view text, const JsonEvents<J>& events = nullptr,
                                       int max_depth = kJsonMaxDepth);

extern template std::expected<nlohmann::json, JsonError> parse_json(std::string_view,
                                                                     const JsonEvents<nlohmann::json>&, int);
extern template std::expected<nlohmann::ordered_json, JsonError> parse_json(
    std::string_view, const JsonEvents<nlohmann::ordered_json>&, int);

}  // namespace sorvane::text
