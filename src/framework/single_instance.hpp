#pragma once
// One application instance per session: the first owns a well-known name on
// the session bus; a later launch hands its arguments to it and exits.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvane::framework::single_instance {

// The service's interface and its one method, (args: as, cwd: s).
inline constexpr const char* kInterface = "org.SingleInstance.DBus";
inline constexpr const char* kMethod = "ExecuteCallback";

// (bus name, object path) of the service of `identifier`.
std::pair<std::string, std::string> names(std::string_view identifier);

// The argument list sent to the running instance: the process arguments, then
// "--activation-token=" + XDG_ACTIVATION_TOKEN when that is set and no argument carries a token.
std::vector<std::string> forwarded_args(const std::vector<std::string>& args);

// True when the running instance accepted this process's arguments.
bool forward_to_running(std::string_view identifier, const std::vector<std::string>& args);

using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

enum class Outcome { Primary, Forwarded, NoBus };

// Owns the name for `identifier` and serves kMethod with `handler` (called on
// the main loop). When another process owns it, hands `args` over and answers
// Forwarded.
Outcome acquire(const std::string& identifier, const std::vector<std::string>& args, Handler handler);

}  // namespace sorvane::framework::single_instance
