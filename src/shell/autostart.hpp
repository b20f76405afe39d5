#pragma once
// The session autostart entry, kept in line with the settings key "autostart".
#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::framework {
class App;
}

namespace sorvane::autostart {

using Json = nlohmann::json;

// The outcome of applying the key: the entry is on, off, or was left alone / could not be changed.
enum class Outcome { On, Off, None };

// The session autostart entry: a desktop entry file in the user's
// "autostart" folder that starts `exe` with `args`.
class Launcher {
 public:
  Launcher(std::filesystem::path entry_file, std::string name, std::filesystem::path exe,
           std::vector<std::string> args);

  // "<config home>/autostart/<name>.desktop" starting the running executable
  // (the AppImage file when running from one) with `args`.
  static Launcher for_current_process(const std::string& name, std::vector<std::string> args);

  std::expected<void, std::string> enable() const;
  std::expected<void, std::string> disable() const;
  std::expected<bool, std::string> is_enabled() const;

  const std::filesystem::path& entry_file() const { return entry_file_; }
  // The content `enable` writes.
  std::string entry_text() const;

 private:
  std::filesystem::path entry_file_;
  std::string name_;
  std::filesystem::path exe_;
  std::vector<std::string> args_;
};

// The Exec value of a desktop entry for an argument list (quoted and escaped).
std::string exec_line(const std::vector<std::string>& argv);

// True when `path` lies in the build output of a source checkout: inside a
// folder whose name begins with "build" (ASCII case-insensitively) and whose
// parent holds the file "CMakeLists.txt", or inside the build folder this
// program was compiled in.
bool is_project_build(const std::filesystem::path& path);

// The path of the running executable, when it can be found.
std::optional<std::filesystem::path> current_exe();

// Makes the entry match the key "autostart" of `settings` (true or absent:
// on; false: off). `exe` is the running executable, used for the project
// build test. Blocking: callers run it as a task.
Outcome apply_autostart(const Launcher& launcher, const Json& settings, const std::optional<std::filesystem::path>& exe);

// The same with the registered launcher (`autostart::Launcher` state, or the
// default one for "--background") and the running executable.
Outcome apply_autostart(framework::App& app, const Json& settings);

// Store packages only: brings the key in line with the package's startup task.
void sync_startup_task(framework::App& app);

}  // namespace sorvane::autostart
