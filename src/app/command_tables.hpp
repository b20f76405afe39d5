#pragma once
// The command table by area, joined into one by the dispatcher, and what the
// areas' bodies share: plain answers and the taking of arguments and states.
#include <expected>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"

namespace sorvane::app {

// Bodies of other modules answer plain JSON; the bridge keeps declared key order.
template <class T>
Result plain(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return Json(*r);
}
inline Result plain(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return nullptr;
}

// Takes a state or ends the body with the bridge's text.
#define TAKE_STATE(var, Type, field)           \
  auto var##_state = c.state<Type>(field);     \
  if (!var##_state) return std::unexpected(var##_state.error()); \
  Type& var = var##_state->get()

// Takes an argument or ends the body with the bridge's text.
#define TAKE(var, expr)                          \
  auto var##_arg = (expr);                       \
  if (!var##_arg) return std::unexpected(var##_arg.error()); \
  auto& var = *var##_arg

// Glossary, conversations, readings, backup, restore and wipe, writing advice.
std::vector<Command> history_commands();
// The subtitles window, meetings and their stored sentences.
std::vector<Command> meeting_commands();
// The quick bar and the popup.
std::vector<Command> window_commands();
// AI routes, keys, model lists and the route test; tool accounts; the cloud account.
std::vector<Command> ai_commands();

}  // namespace sorvane::app
