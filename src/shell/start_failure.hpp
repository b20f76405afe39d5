#pragma once
// What the user is told when start-up cannot go on: started from the menu or
// at log-in there is no terminal, so the reason goes to a desktop dialog (or
// a notice when no display is open) as well as to the log.
#include <filesystem>
#include <string>

#include "history/lang.hpp"

namespace sorvane::framework {
class App;
}

namespace sorvane::start_failure {

// Why the history database could not be opened, as far as the user can act on it.
enum class Cause { Folder, Damaged, ReadOnly, DiskFull, InUse, Other };

// `code` is SQLite's result code of the failed open (0 when unknown).
Cause history_cause(const std::filesystem::path& db, int code);

struct Report {
  std::string primary;    // what failed
  std::string secondary;  // the file, what to do, the system's detail
};

Report history_report(lang::Lang lang, const std::filesystem::path& db, Cause cause, const std::string& detail);

// Logs the report and shows it in a dialog that waits for the user, or as a
// desktop notice when no display is open. Main thread.
void tell(framework::App& app, const Report& report);

}  // namespace sorvane::start_failure
