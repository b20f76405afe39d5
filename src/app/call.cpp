#include "app/call.hpp"

namespace sorvane::app {

std::expected<framework::Channel, std::string> Call::channel(std::string_view key) const {
  auto it = inv_.args.find(key);
  if (it == inv_.args.end()) return std::unexpected(framework::missing_key_text(inv_.command, key));
  auto ch = framework::Channel::from_arg(inv_.window, *it);
  if (!ch) return std::unexpected(framework::invalid_args_text(key, inv_.command, type_reason(*it, "a channel")));
  return *ch;
}

}  // namespace sorvane::app
