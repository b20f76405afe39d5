#pragma once
// File dialogs of the desktop (open, save, folder).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::framework::dialog {

struct Filter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct Options {
  enum class Kind { Open, Save, Folder } kind = Kind::Open;
  std::string title;
  std::string default_name;  // save dialogs
  bool multiple = false;
  std::vector<Filter> filters;
  std::string parent;  // label of the window the dialog belongs to
};

// Shows the dialog; `done` gets the chosen paths (empty when cancelled). Main thread only.
void show(const Options& options, std::function<void(std::vector<std::string>)> done);

// Shows the dialog from another thread and waits for the user's choice.
std::optional<std::filesystem::path> choose(const Options& options);

}  // namespace sorvane::framework::dialog
