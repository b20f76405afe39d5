#pragma once
// The cloud account: sign-in through the browser with polling, cancel,
// sign-out, the signed-in profile and the plans.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "history/lang.hpp"

namespace sorvane::framework {
class App;
}
namespace sorvane::settings {
class SettingsStore;
}

namespace sorvane::cloud {

// The generation of the newest sign-in; a waiting sign-in whose generation
// is no longer the counter's value ends as cancelled.
struct CloudLogin {
  std::mutex mutex;
  std::uint64_t counter = 0;
};

struct Started {
  std::string id;
  std::string secret;
  std::string url;
};
// The three members, all text; the error is the reader's reason.
std::expected<Started, std::string> read_started(std::string_view body);

// Whether the service's sign-in address may be opened: absolute https (http
// only to this computer), no user name, on the cloud's host, the product
// site's host or a subdomain of it (www., auth., ...).
bool allowed_sign_in_address(const std::string& url, const std::string& cloud_url);
// The address opened: with `via` "google", the first "/login?" becomes "/auth/google?".
std::string sign_in_address(std::string url, const std::optional<std::string>& via);

struct Limits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds exchange{20'000};
  std::chrono::milliseconds pass{1'000};
  std::chrono::milliseconds limit{900'000};
};

// What a sign-in uses around it; the application's by `login_hooks`.
struct LoginHooks {
  std::function<std::expected<std::string, std::string>()> device_id;
  std::function<std::optional<std::string>()> machine_id;
  std::function<std::expected<void, std::string>(const std::string& url)> open;
  std::function<std::expected<void, std::string>(const std::string& token)> store_token;
  std::function<void()> signed_in;  // tray, "ai:keys-changed", the main window in front
};

std::expected<void, std::string> cloud_login(CloudLogin& login, lang::Lang language,
                                             const std::optional<std::string>& via, const LoginHooks& hooks,
                                             const Limits& limits = {});
std::expected<void, std::string> cloud_login(framework::App& app, settings::SettingsStore& store, CloudLogin& login,
                                             const std::optional<std::string>& via);
void cloud_login_cancel(CloudLogin& login);

// Opens the address in the browser; the error names the failure in the interface language.
std::expected<void, std::string> open_window(const std::string& url, lang::Lang language);

// The stored token and what follows a sign-in or sign-out; the application's by `account_hooks`.
struct AccountHooks {
  std::function<std::optional<std::string>()> token;
  std::function<std::expected<void, std::string>()> remove_token;
  std::function<void()> changed;
};
AccountHooks account_hooks(framework::App& app);

std::expected<void, std::string> cloud_logout(const AccountHooks& hooks, const Limits& limits = {});
std::expected<nlohmann::json, std::string> cloud_me(const AccountHooks& hooks, const Limits& limits = {});
std::expected<nlohmann::json, std::string> cloud_plan(const Limits& limits = {});

}  // namespace sorvane::cloud
