#pragma once
// Programs of the host system, started with a clean environment when this
// application runs from an AppImage. Everything blocks the calling thread;
// the caller chooses the thread.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/program_path.hpp"

namespace sorvane::platform::linux::desktop {

// One change of the child's environment: a value sets the variable, absent removes it.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const EnvChange&) const = default;
};

// Why a program could not be started: the errno of the failure, and for a
// tool refused because others can change it, the reason.
struct StartError {
  StartError() = default;
  explicit StartError(int c, std::string why = {}) : code(c), reason(std::move(why)) {}
  int code = 0;
  std::string reason;
  std::string text() const;  // the reason, else the system's description
  bool not_found() const;
};

// The exit status and standard output of a finished program.
struct Output {
  int status = -1;  // exit status, -1 when the program did not exit normally
  std::string out;
};

// A program of the host, not started yet: arguments and environment changes.
class HostCommand {
 public:
  explicit HostCommand(std::filesystem::path program) : program_(std::move(program)) {}
  HostCommand& arg(std::string value) {
    args_.push_back(std::move(value));
    return *this;
  }
  HostCommand& env(EnvChange change) {
    env_.push_back(std::move(change));
    return *this;
  }
  // Marks the program as a tool this application runs on the user's behalf
  // (the AI command-line tools): it is refused when another user could
  // change it (`check_tool`).
  HostCommand& tool() {
    tool_ = true;
    return *this;
  }
  bool is_tool() const { return tool_; }
  const std::filesystem::path& program() const { return program_; }
  const std::vector<std::string>& args() const { return args_; }
  const std::vector<EnvChange>& env_changes() const { return env_; }

  // Starts the program with the inherited standard streams and does not wait
  // for it (it is reaped in the background).
  std::expected<pid_t, StartError> spawn() const;
  // Runs the program to its end with standard input and error on /dev/null,
  // capturing its standard output.
  std::expected<Output, StartError> output() const;

 private:
  std::filesystem::path program_;
  std::vector<std::string> args_;
  std::vector<EnvChange> env_;
  bool tool_ = false;
};

// How `start_command` connects the child: a descriptor of -1 leaves that
// standard stream inherited; a non-empty `cwd` is the child's working folder;
// `own_group` puts the child at the head of a process group of its own.
struct StartIo {
  int in = -1;
  int out = -1;
  int err = -1;
  std::filesystem::path cwd;
  bool own_group = false;
};

// Starts the command and does not wait for it; the caller reaps the child.
// The child holds its three standard streams and no other descriptor of
// this process, whether marked close-on-exec or not; when that (or its
// folder) cannot be set up, no child is started.
std::expected<pid_t, StartError> start_command(const HostCommand& cmd, const StartIo& io);

// `resolve` (program_path.hpp) over this process's PATH, with the tool
// check: the path a tool runs from, or why it cannot run.
std::expected<std::filesystem::path, StartError> find_tool(const std::filesystem::path& program);

// Whether a tool may run from `path`: refused (with the reason) when the
// file, or any folder above it or above the file a link leads to, belongs to
// another user than this one or root, or can be written by others (group
// write counts unless the group is the user's own private group; a folder
// with the sticky bit protects what is ours inside it).
std::expected<void, std::string> check_tool(const std::filesystem::path& path);

// A host command for `program` (a name looked up in PATH, or a path). Inside
// an AppImage ("APPDIR" and "APPIMAGE" set) the environment is cleaned with
// `host_env`; otherwise the child inherits it unchanged.
HostCommand host_command(const std::filesystem::path& program);

// The changes that remove the AppImage's own variables and folders: the six
// variables of the image are removed; in every variable whose value holds the
// "APPDIR" value, the ':' separated entries inside the image folder (whole
// path components) and the empty entries are dropped. An empty `appdir`
// strips no folders.
std::vector<EnvChange> host_env(const std::vector<std::pair<std::string, std::string>>& vars, std::string_view appdir);

// The process environment as name/value pairs.
std::vector<std::pair<std::string, std::string>> current_env();

}  // namespace sorvane::platform::linux::desktop
