#include "text/json.hpp"

namespace sorvane::text {

std::string json_error_text(JsonError error) {
  if (error == JsonError::TooDeep) return "nested deeper than " + std::to_string(kJsonMaxDepth) + " levels";
  return "not valid JSON";
}

template <class J>
std::expected<J, JsonError> parse_json(std::string_view text, const JsonEvents<J>& events, int max_depth) {
  // nlohmann's parser keeps its own stack on the heap; the callback sees the
  // depth of every array and object as it opens (0 for the outermost). A
  // container too deep is dropped together with everything inside it, so
  // the deep part is only scanned, never built.
  bool too_deep = false;
  auto callback = [&](int depth, nlohmann::json::parse_event_t event, J& parsed) -> bool {
    using E = nlohmann::json::parse_event_t;
    if ((event == E::object_start || event == E::array_start) && depth >= max_depth) too_deep = true;
    if (too_deep) return false;
    return events ? events(depth, event, parsed) : true;
  };
  J value;
  try {
    value = J::parse(text.data(), text.data() + text.size(), callback, false);
  } catch (const std::exception&) {
    // The parser itself reports errors as a discarded value; only the
    // caller's own event handler can throw here.
    return std::unexpected(JsonError::Malformed);
  }
  if (too_deep) return std::unexpected(JsonError::TooDeep);
  if (value.is_discarded()) return std::unexpected(JsonError::Malformed);
  return value;
}

template std::expected<nlohmann::json, JsonError> parse_json(std::string_view, const JsonEvents<nlohmann::json>&, int);
template std::expected<nlohmann::ordered_json, JsonError> parse_json(std::string_view,
                                                                     const JsonEvents<nlohmann::ordered_json>&, int);

}  // namespace sorvane::text
