#pragma once
// The secret store: keys and tokens in the desktop's Secret Service, one
// entry per secret under the service named like the application.
#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace sorvane::platform::linux::credentials {

// Every call gives up after its limit: a store that never answers (a hung
// keyring daemon) would otherwise hold the calling thread for minutes. A
// write may wait for the user to unlock the keyring, so it is given longer.
// A read or removal also gives up at once when its `stop` is requested (the
// program quitting while a thread waits on the store).
inline constexpr std::chrono::milliseconds kReadLimit{10'000};
inline constexpr std::chrono::milliseconds kWriteLimit{60'000};

// The handle of one entry: the service (the display name) and the entry name.
struct Entry {
  std::string service;
  std::string name;
};

std::expected<Entry, std::string> entry(std::string_view name);

// The stored value; absent when missing, empty, unreadable, the store is
// unreachable or did not answer within `limit`.
std::optional<std::string> get(std::string_view name, std::chrono::milliseconds limit = kReadLimit,
                               std::stop_token stop = {});

// Stores the value, replacing an earlier one. The error is the store's text.
std::expected<void, std::string> set(std::string_view name, std::string_view value,
                                     std::chrono::milliseconds limit = kWriteLimit);

// Removes the entry; removing a missing entry succeeds. (`delete` in other words.)
std::expected<void, std::string> remove(std::string_view name, std::chrono::milliseconds limit = kWriteLimit,
                                        std::stop_token stop = {});

// What this process last learned of an entry through the three calls above,
// without asking the store: true when it holds a non-empty value, false when
// it holds none; absent while nothing is known (never read or written, or the
// store did not answer). A read that began before a write of the same entry
// does not overwrite what the write taught.
std::optional<bool> known(std::string_view name);

}  // namespace sorvane::platform::linux::credentials
