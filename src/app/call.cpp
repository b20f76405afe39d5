#include "app/call.hpp"

namespace sorvane::app {

std::string type_reason(const Json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case Json::value_t::string: found = "string " + value.dump(); break;
    case Json::value_t::boolean: found = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`"; break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: found = "integer `" + value.dump() + "`"; break;
    case Json::value_t::number_float: found = "floating point `" + value.dump() + "`"; break;
    case Json::value_t::array: found = "sequence"; break;
    case Json::value_t::object: found = "map"; break;
    case Json::value_t::null: found = "null"; break;
    default: found = "value"; break;
  }
  return "invalid type: " + found + ", expected " + std::string(expected);
}

std::string Call::reader_reason(std::string_view what) {
  // nlohmann prefixes "[json.exception.type_error.302] "; the page needs only the reason.
  auto pos = what.find("] ");
  return std::string(pos == std::string_view::npos ? what : what.substr(pos + 2));
}

std::expected<framework::Channel, std::string> Call::channel(std::string_view key) const {
  auto it = inv_.args.find(key);
  if (it == inv_.args.end()) return std::unexpected(framework::missing_key_text(inv_.command, key));
  auto ch = framework::Channel::from_arg(inv_.window, *it);
  if (!ch) return std::unexpected(framework::invalid_args_text(key, inv_.command, type_reason(*it, "a channel")));
  return *ch;
}

}  // namespace sorvane::app
