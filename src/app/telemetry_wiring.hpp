#pragma once
// Wiring of the usage numbers, problem reports, updates and the rating prompt:
// the services they are handed, their start at set-up, and their commands.
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "pipeline/translate.hpp"
#include "telemetry/sender.hpp"
#include "updates/updates.hpp"

namespace sorvane::app {

// The command-line tools' version probe (`accounts::tool_versions`); unset until
// the accounts code provides it, and then both versions are absent.
void set_tool_versions_probe(std::function<telemetry::ToolVersions(std::stop_token)> probe);

telemetry::Services telemetry_services(framework::App& app);
updates::Services update_services(framework::App& app);
translate::Telemetry translate_telemetry();

// Remembers the launch arguments for the restart after an update.
void remember_launch(std::vector<std::string> args);

// Set-up: the usage numbers (a failure is logged) and, at the end, the update watcher.
void start_telemetry(framework::App& app, const std::filesystem::path& data_dir);
void start_update_watch(framework::App& app);
// At quit: the update watcher stopped and awaited.
void stop_update_watch(framework::App& app);
// The tray's install item.
std::expected<void, std::string> install_from_tray(framework::App& app);

// The nine commands of usage numbers, reports, app info, updates and the rating prompt.
std::vector<Command> telemetry_commands();

}  // namespace sorvane::app
