#pragma once
// Problem reports: the application information, the failure's area, kind and
// scrubbed message, and the scrubbed newest part of the log files, posted to
// the telemetry service, which answers with the report's id.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "history/lang.hpp"
#include "telemetry/sender.hpp"
#include "telemetry/store.hpp"

namespace sorvane::telemetry {

inline constexpr std::size_t kLogBudget = 196'608;

// The newest `budget` bytes of the ".log" files in `dir`, oldest file first;
// invalid UTF-8 (a character cut at the start too) becomes U+FFFD. Never fails.
std::string log_tail(const std::filesystem::path& dir, std::size_t budget);

// What a report needs besides its arguments.
struct ReportContext {
  lang::Lang language = lang::Lang::Vi;
  std::expected<std::filesystem::path, std::string> log_dir;
  std::chrono::milliseconds timeout{30'000};
};

// The body of a report (keys in ascending order), with the message and the log scrubbed.
Json report_body(const AppInfo& info, std::string_view install_id, Stage stage, std::string_view kind,
                 std::string_view message, std::string_view log);

// Command "report_send": the report's id, or the text for the page.
std::expected<std::string, std::string> report_send(const Services& services, const ReportContext& context,
                                                    Stage stage, std::string_view kind, std::string_view message);

}  // namespace sorvane::telemetry
