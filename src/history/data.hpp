#pragma once
// Page commands and background work over the whole history: backup to a
// file, restore from one, wipe, and retention by age.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history/history.hpp"

namespace sorvane::framework {
class App;
}
namespace sorvane::settings {
class SettingsStore;
}

namespace sorvane::history {

// What a file dialog shows.
struct FileDialog {
  std::string title;
  std::string default_name;  // empty for an open dialog
  std::string filter_name;
  std::vector<std::string> extensions;  // without the dot
};

// Asks the user for a path: the chosen path, nullopt when cancelled, or an
// error text when the choice cannot be turned into a file path.
using PathDialog =
    std::function<std::expected<std::optional<std::filesystem::path>, std::string>(const FileDialog&)>;

// Tells the pages that stored history changed.
using ChangedSignal = std::function<void()>;

// Removes the scratch files of restores beside the database at `db`
// ("history.db.restore-*", and "history.db.before-restore-*" of older builds).
void remove_restore_leftovers(const std::filesystem::path& db);

// "sorvane-YYYY-MM-DD.db" with the date at UTC+7 of `now_ms`.
std::string backup_file_name(std::int64_t now_ms);

// Command `data_backup`: the saved path as text, or null when cancelled.
std::expected<Json, std::string> data_backup(History& history, const settings::SettingsStore& settings,
                                             const PathDialog& save_dialog);
// Command `data_restore`: true when restored, false when cancelled.
std::expected<Json, std::string> data_restore(History& history, const settings::SettingsStore& settings,
                                              const PathDialog& open_dialog, const ChangedSignal& changed);
// Command `data_wipe`: null; refused, in the interface language, while a meeting is being recorded.
std::expected<Json, std::string> data_wipe(History& history, const settings::SettingsStore& settings,
                                           const ChangedSignal& changed);

// The months of "retentionMonths": 3 when absent or not a whole number in range.
std::int64_t retention_months(const settings::SettingsStore& settings);
// Deletes what is older than the retention setting; never fails (problems are logged).
void apply_retention(const settings::SettingsStore& settings, History& history, const ChangedSignal& changed);
void apply_retention(framework::App& app);

}  // namespace sorvane::history
