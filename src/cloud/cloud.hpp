#pragma once
// The maker's cloud service: one signed JSON POST per call with the stored
// account token, the two identities the sign-in sends, and what follows a
// sign-in or sign-out.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::framework {
class App;
}

namespace sorvane::cloud {

// The secret-store entries of the account token and the device id.
inline constexpr std::string_view kTokenEntry = "cloud-api-key";
inline constexpr std::string_view kDeviceIdEntry = "device-id";

struct CloudError {
  std::uint16_t status = 0;         // 0: not reachable; 401 also when no token is stored
  std::optional<std::string> kind;  // the answer's `error.type`
  std::string message;              // for the user
  bool operator==(const CloudError&) const = default;
};
// `CloudError { status: 500, kind: Some("x"), message: "..." }`, for log lines.
std::string debug(const CloudError& error);

// The quota a 429 names.
enum class UsedUp { Day, Month };
std::string_view name(UsedUp used_up);
// Day for a 429 of kind "daily_limit", Month for "monthly_limit".
std::optional<UsedUp> used_up(const CloudError& error);

// Where the token comes from and goes on a 401; the secret store by default.
struct TokenStore {
  std::function<std::optional<std::string>()> get;
  std::function<void()> remove;
};
// The store's reads and removals give up at once when `stop` is requested.
TokenStore secret_store_token(std::stop_token stop = {});

struct PostLimits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds exchange{20'000};
};

// POSTs `body` to cloud_url() + `path` and gives the answer's JSON (null when
// a 2xx body is empty or not JSON). Blocks the calling thread for at most the
// exchange limit; run it on the blocking pool. A 401 deletes the token. A
// `stop` requested meanwhile ends the exchange at once, as a failure to reach
// the service.
std::expected<nlohmann::json, CloudError> post(std::string_view path, const nlohmann::json& body);
std::expected<nlohmann::json, CloudError> post(std::string_view path, const nlohmann::json& body,
                                               const TokenStore& token, const PostLimits& limits = {},
                                               std::stop_token stop = {});

// SHA-256 of "sorvane-machine:" and the trimmed, lower-case id, as 64 hex digits; none when blank.
std::optional<std::string> machine_hash(std::string_view machine_id);
// The hash of the computer's machine id; none when it has no usable one.
std::optional<std::string> machine_id(const std::vector<std::filesystem::path>& files = {"/etc/machine-id",
                                                                                           "/var/lib/dbus/machine-id"});

// The stored device id (16 bytes or more), else the legacy file's, else a new
// one; stored in the secret store and the legacy file removed.
std::expected<std::string, std::string> device_id(
    const std::expected<std::filesystem::path, std::string>& local_data_dir);
std::expected<std::string, std::string> device_id(framework::App& app);
// A new random (version 4) id as 32 lower-case hex digits.
std::string new_device_id();

// Rebuilds the tray's AI menu and tells every window "ai:keys-changed".
void signed_in_or_out(framework::App& app);

}  // namespace sorvane::cloud
