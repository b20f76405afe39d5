#pragma once
#include <string>
#include <string_view>

namespace sorvane::framework {

// The page side of the command bridge, injected before any page script runs.
// `label` is the label of the window the page lives in.
std::string bridge_script(std::string_view label);

}  // namespace sorvane::framework
