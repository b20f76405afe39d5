#pragma once
#include <string>
#include <string_view>

namespace sorvane::framework {

// The isolated world that alone can reach the native message handler.
inline constexpr const char* kBridgeWorld = "sorvane-bridge";

// Runs in the isolated world of the top frame: checks the page's origin and
// carries calls between the page and the native side.
std::string transport_script();

// Runs in the page's world: the page's interface to the bridge
// (`window.__SORVANE_IPC__`). `label` is the label of the window.
std::string page_script(std::string_view label);

}  // namespace sorvane::framework
