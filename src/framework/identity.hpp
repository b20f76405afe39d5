#pragma once
// The display name of the application, fixed once per process.
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::identity {

inline constexpr std::string_view kProductName = "Sorvane";
inline constexpr std::string_view kIdentifier = "com.sorvane.desktop";
inline constexpr std::string_view kVersion = SORVANE_VERSION;

// Stores the product name (or "Sorvane" when none is given); later calls change nothing.
void init(std::optional<std::string> product_name);

// The display name; "Sorvane" before `init`.
std::string name();

}  // namespace sorvane::identity
