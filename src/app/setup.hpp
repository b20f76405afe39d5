#pragma once
// Turns the registered framework into the running application, in a fixed order.
#include <expected>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "shell/settings_commands.hpp"

namespace sorvane::app {

// Runs once on the main thread before the event loop; an error ends start-up.
std::expected<void, std::string> setup(framework::App& app, const Context& context,
                                       const std::vector<std::string>& args);

// At quit, once the main loop has ended: the program's quit is said, which
// cuts short what waits on the network, a tool, the secret store or the
// portal; every thread of set-up that would outlive the application's
// objects (the usage sender, the update watcher, the retention thread, the
// selection watch, the hotkey readers, a sign-in, the subtitle bar) is
// stopped and awaited, and then the pools' tasks, for at most a second: a
// task still running then ends the process at once, without the statics'
// destruction it would run into.
void finish(framework::App& app);

// What a later launch of the executable does to this instance.
void on_later_launch(framework::App& app, const std::vector<std::string>& args);

// The reactions of `settings_set` to changed keys, wired to the running subsystems.
const settings_commands::Reactions& reactions(framework::App& app);

}  // namespace sorvane::app
