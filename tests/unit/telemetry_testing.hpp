#pragma once
// Small helpers shared by the telemetry suites.
#include <string>
#include <utility>

#include "telemetry/counting.hpp"

namespace sorvane::testing {

// An error event with only a kind and a message.
inline telemetry::ErrorEvent event(std::string kind, std::string message) {
  telemetry::ErrorEvent e;
  e.kind = std::move(kind);
  e.message = std::move(message);
  return e;
}

}  // namespace sorvane::testing
