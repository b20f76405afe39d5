#pragma once
// The telemetry sender: loading the usage file at start, one long-lived task
// that sends the queued events and the day's summary in batches to the
// telemetry service, and the application information (version, channel,
// operating system, tool versions) that batches and problem reports carry.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "net/http.hpp"
#include "telemetry/store.hpp"

namespace sorvane::telemetry {

struct ToolVersions {
  std::optional<std::string> claude;
  std::optional<std::string> codex;
};

// What the telemetry code is handed by the application.
struct Services {
  std::string app_version;  // semantic version of the package
  std::string display_name;  // the channel is "staging" when it ends with "Staging"
  Environment env;           // settings test and clocks
  // The cloud account's token ("cloud-api-key"); none when not signed in. The
  // read gives up at once when its stop token is requested.
  std::function<std::optional<std::string>(std::stop_token)> token;
  // Probes both command-line tools (and records their versions); unset: both
  // absent. The tools' runs end at once when its stop token is requested.
  std::function<ToolVersions(std::stop_token)> tool_versions;
  std::vector<std::filesystem::path> os_release = {"/etc/os-release", "/usr/lib/os-release"};
  std::chrono::milliseconds first_wait{30'000};
  std::chrono::milliseconds period{900'000};
  std::chrono::milliseconds after_wake{5'000};
  std::chrono::milliseconds post_timeout{20'000};
};

struct AppInfo {
  std::string app, channel, os;
  std::optional<std::string> claude, codex;
  nlohmann::ordered_json to_json() const;
};

// "SORVANE_TELEMETRY_URL" as set when it holds more than white space, else the cloud URL + "/v1/telemetry".
std::string base_url();
// "staging" or "stable".
std::string channel(const std::string& display_name);

// The operating-system description, at most 40 bytes: "Fedora Linux 40 (wayland)".
std::string os_version(const std::vector<std::filesystem::path>& os_release, std::optional<std::string> session);
std::string os_version(const Services& services);

AppInfo app_info(const Services& services);

// Adds the bearer token when one is given and the address may carry it:
// https, or http to 127.0.0.1, ::1 or localhost. Otherwise the request goes
// without it (one warning per process).
void with_account(net::Request& request, const std::optional<std::string>& token);

// One JSON POST with the total time-out; the answer or the transport error.
// A `stop` requested meanwhile interrupts it.
std::expected<net::Client::Answer, net::TransportError> post(const std::string& url, const Json& body,
                                                             const std::optional<std::string>& token,
                                                             std::chrono::milliseconds timeout,
                                                             std::stop_token stop = {});

// Loads (or repairs) "telemetry.json" in `data_dir`, publishes the store and
// starts the sender; an error when the folder cannot be created.
std::expected<void, std::string> start(const std::filesystem::path& data_dir, Services services);

// Stops the sender that `start` started, at quit: its waits end, its tool
// probe, token read and request are cut short, and it is awaited, so nothing
// of it runs on while the program ends. Nothing when none was started.
void finish();

// Loads the store without publishing or starting anything (start's first steps; tests).
std::expected<std::shared_ptr<Telemetry>, std::string> load(const std::filesystem::path& data_dir,
                                                            const Services& services, std::string base);

// One sending pass over `t`; `stop` cuts its token read and request short.
void send(Telemetry& t, const Services& services, std::stop_token stop = {});

// The sender's loop (tool probe, first wait, passes); returns when `t` shuts
// down or `stop` is requested, which also cuts the probe and a pass short.
void run_sender(Telemetry& t, const Services& services, std::stop_token stop = {});

}  // namespace sorvane::telemetry
