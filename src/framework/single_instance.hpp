#pragma once
// One application instance per session: the first owns a well-known name on
// the session bus; a later launch hands its arguments to it and exits.
#include <functional>
#include <string>
#include <vector>

namespace sorvane::framework::single_instance {

using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

enum class Outcome { Primary, Forwarded, NoBus };

// Owns the name for `identifier` and serves "ExecuteCallback" with `handler`
// (called on the main loop). When another process owns it, hands `args` over
// and answers Forwarded.
Outcome acquire(const std::string& identifier, const std::vector<std::string>& args, Handler handler);

}  // namespace sorvane::framework::single_instance
