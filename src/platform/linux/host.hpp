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

namespace sorvane::platform::linux::desktop {

// One change of the child's environment: a value sets the variable, absent removes it.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const EnvChange&) const = default;
};

// Why a program could not be started: the errno of the failure.
struct StartError {
  int code = 0;
  std::string text() const;  // the system's description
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
std::expected<pid_t, StartError> start_command(const HostCommand& cmd, const StartIo& io);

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
