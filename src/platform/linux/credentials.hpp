#pragma once
// The secret store: keys and tokens in the desktop's Secret Service, one
// entry per secret under the service named like the application.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::platform::linux::credentials {

// The handle of one entry: the service (the display name) and the entry name.
struct Entry {
  std::string service;
  std::string name;
};

std::expected<Entry, std::string> entry(std::string_view name);

// The stored value; absent when missing, empty, unreadable or the store is unreachable.
std::optional<std::string> get(std::string_view name);

// Stores the value, replacing an earlier one. The error is the store's text.
std::expected<void, std::string> set(std::string_view name, std::string_view value);

// Removes the entry; removing a missing entry succeeds. (`delete` in other words.)
std::expected<void, std::string> remove(std::string_view name);

}  // namespace sorvane::platform::linux::credentials
