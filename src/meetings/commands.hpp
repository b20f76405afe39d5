#pragma once
// The meeting commands of the pages and the application's wiring of a meeting
// (tray item, hotkey, settings reaction).
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "meetings/meeting.hpp"

namespace sorvane::framework {
class App;
}

namespace sorvane::meeting {

// Creates the application's `Meetings` and manages it.
void manage(framework::App& app);

// Tray item and "subtitles" hotkey (run as a detached task by the callers).
void toggle(framework::App& app);
void stop(framework::App& app);
bool running(framework::App& app);
// When the main loop has ended: a running meeting stops and its readers are
// done before the application's states go away.
void finish(framework::App& app);

// The speech service's temporary-key endpoint (the fixed https origin; test
// builds take "soniox=" of SORVANE_TEST_API_ORIGINS when it is a loopback address).
std::string key_check_url();
// Checks a key with the speech service: "invalid_key", "Soniox answered {}", "could not reach Soniox: {}".
std::expected<void, std::string> check_key(const std::string& url, const std::string& key,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(15));
// `meeting_key_set`: a trimmed empty key deletes the stored one.
std::expected<void, std::string> meeting_key_set(
    std::string_view key, const std::function<std::expected<void, std::string>(const std::string&)>& check);

// `meeting_export`: asks where to save and writes the text whole; null when cancelled.
std::expected<nlohmann::ordered_json, std::string> meeting_export(framework::App& app, const std::string& name,
                                                                  const std::string& markdown);
void meeting_open_record(framework::App& app);
void meeting_open_settings(framework::App& app);

}  // namespace sorvane::meeting
