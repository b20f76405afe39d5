#pragma once
// The dispatcher behind the command bridge: the program's 88 commands, their
// arguments, answers and where each runs.
#include <functional>
#include <string_view>
#include <vector>

#include "app/call.hpp"

namespace sorvane::app {

enum class RunsOn { Main, Task };

struct Command {
  std::string_view name;
  RunsOn runs_on;
  std::function<Result(Call&)> body;
  // Task commands that wait for the user (file dialogs) take a thread of the blocking pool.
  bool blocking = false;
  // Task commands whose calls must take effect in the order they arrived
  // (settings saves: the file and "settings:changed" follow the page's order)
  // run one after another.
  bool in_order = false;
};

const std::vector<Command>& commands();

// Installs the dispatcher as the application's command handler.
void install_dispatcher(framework::App& app);

// Dispatches one call; false when the name is none of the commands.
bool dispatch(framework::App& app, framework::Invocation& inv);

// {"os", "selectionTools", "hotkeyOwner", "hotkeys"} in that order.
nlohmann::ordered_json platform_info();

}  // namespace sorvane::app
